// The table of TLS library entry points that the server binds at run time.
//
// The libraries are never linked: ROpenSSL::BindLibraries loads them by name
// and fills one process-wide table, ROpenSSL::Api. OpenSSL's headers give
// only the types of the entries. Each entry keeps the library's own name.
//
// Thread rule: the table is written by the server thread while nothing uses
// TLS, and read from the server thread afterwards.
#pragma once

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

// The entry points bound from each library, in binding order.
#define VELTO_CRYPTO_ENTRY_POINTS(X) \
  X(BIO_new)                         \
  X(BIO_s_mem)                       \
  X(BIO_new_file)                    \
  X(BIO_ctrl)                        \
  X(BIO_free)                        \
  X(BIO_get_new_index)               \
  X(BIO_meth_new)                    \
  X(BIO_meth_free)                   \
  X(BIO_meth_set_read)               \
  X(BIO_meth_set_write)              \
  X(BIO_meth_set_ctrl)               \
  X(BIO_set_data)                    \
  X(BIO_get_data)                    \
  X(BIO_set_init)                    \
  X(BIO_set_flags)                   \
  X(BIO_clear_flags)                 \
  X(RAND_seed)                       \
  X(RAND_bytes)                      \
  X(X509_new)                        \
  X(X509_free)                       \
  X(X509_set_version)                \
  X(X509_get_serialNumber)           \
  X(ASN1_INTEGER_set_uint64)         \
  X(X509_get_subject_name)           \
  X(X509_NAME_add_entry_by_NID)      \
  X(X509_NAME_get_text_by_NID)       \
  X(X509_set_issuer_name)            \
  X(X509_getm_notBefore)             \
  X(X509_getm_notAfter)              \
  X(X509_time_adj)                   \
  X(X509_set_pubkey)                 \
  X(X509_sign)                       \
  X(PEM_write_bio_X509)              \
  X(PEM_read_bio_X509)               \
  X(PEM_write_bio_PrivateKey)        \
  X(EVP_PKEY_Q_keygen)               \
  X(EVP_PKEY_free)                   \
  X(EVP_aes_256_cbc)                 \
  X(EVP_sha256)                      \
  X(ERR_peek_error)                  \
  X(ERR_clear_error)                 \
  X(ERR_reason_error_string)

#define VELTO_SSL_ENTRY_POINTS(X)            \
  X(OPENSSL_init_ssl)                        \
  X(TLS_method)                              \
  X(SSL_CTX_new)                             \
  X(SSL_CTX_free)                            \
  X(SSL_CTX_set_options)                     \
  X(SSL_CTX_set_cipher_list)                 \
  X(SSL_CTX_use_certificate_file)            \
  X(SSL_CTX_set_default_passwd_cb)           \
  X(SSL_CTX_set_default_passwd_cb_userdata)  \
  X(SSL_CTX_use_PrivateKey_file)             \
  X(SSL_CTX_check_private_key)               \
  X(SSL_CTX_set_session_id_context)          \
  X(SSL_CTX_set_verify_depth)                \
  X(SSL_new)                                 \
  X(SSL_free)                                \
  X(SSL_set_bio)                             \
  X(SSL_set_read_ahead)                      \
  X(SSL_set_accept_state)                    \
  X(SSL_set_connect_state)                   \
  X(SSL_accept)                              \
  X(SSL_connect)                             \
  X(SSL_read)                                \
  X(SSL_write)                               \
  X(SSL_peek)                                \
  X(SSL_has_pending)                         \
  X(SSL_set_num_tickets)                     \
  X(SSL_shutdown)                            \
  X(SSL_get_error)                           \
  X(SSL_get_current_cipher)                  \
  X(SSL_CIPHER_get_name)                     \
  X(SSL_CIPHER_get_bits)                     \
  X(SSL_CIPHER_get_version)                  \
  X(SSL_session_reused)

// One pointer per bound entry point, typed from the library's declaration.
// decltype never names the symbol at link time.
struct RSSLApi {
#define VELTO_SSL_API_MEMBER(name) decltype(&::name) name = nullptr;
  VELTO_CRYPTO_ENTRY_POINTS(VELTO_SSL_API_MEMBER)
  VELTO_SSL_ENTRY_POINTS(VELTO_SSL_API_MEMBER)
#undef VELTO_SSL_API_MEMBER
};
