// A library BIO that moves a TLS object's bytes through the socket layer's
// own recv and send, so that its read and write notifications re-arm
// exactly as they do for clear-text transfers.
//
// The method is made by ROpenSSL::Init and freed by ROpenSSL::Unload, after
// every BIO made from it is gone. Used on the thread that owns the socket.
#pragma once

#include "common/net/openssl_library.h"
#include "platform/socket.h"

// The method, or nullptr when the library refused to make it.
BIO_METHOD* NewSocketBioMethod();

// A BIO on `socket` that never closes it; nullptr on failure.
BIO* NewSocketBio(BIO_METHOD* method, plat::SOCKET socket);
