#pragma once
#include <memory>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace orvia {

// Owning handles for OpenSSL's objects (libcrypto, and libssl's contexts for
// the TLS adapters, which alone create them). Every use of OpenSSL holds its
// objects through these.
struct OpensslFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(BIGNUM* p) const { BN_clear_free(p); }
    void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
    void operator()(SSL* p) const { SSL_free(p); }
};

using PrivateKeyHandle = std::unique_ptr<EVP_PKEY, OpensslFree>;
using CertificateHandle = std::unique_ptr<X509, OpensslFree>;
using KeyContextHandle = std::unique_ptr<EVP_PKEY_CTX, OpensslFree>;
using DigestContextHandle = std::unique_ptr<EVP_MD_CTX, OpensslFree>;
using BignumHandle = std::unique_ptr<BIGNUM, OpensslFree>;
using TlsContext = std::unique_ptr<SSL_CTX, OpensslFree>;
using TlsSessionHandle = std::unique_ptr<SSL, OpensslFree>;  // one connection's TLS state

}  // namespace orvia
