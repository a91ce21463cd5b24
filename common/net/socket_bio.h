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

// What a socket BIO sends through. `moreFollows` is set while the bytes
// being written are followed at once by more of the same stream: the
// kernel may then fill a segment with the next record too, rather than
// send each record in segments of its own (the TLS socket has Nagle's
// delay off).
struct RSocketBioTarget {
  plat::SOCKET socket = plat::INVALID_SOCKET;
  bool moreFollows = false;
};

// A BIO on the target's socket that never closes it; nullptr on failure.
// The target outlives the BIO.
BIO* NewSocketBio(BIO_METHOD* method, RSocketBioTarget* target);
