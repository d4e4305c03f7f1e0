#pragma once
#include <memory>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace orvia {

// Owning handles for libcrypto objects.
struct OpensslFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(BIGNUM* p) const { BN_clear_free(p); }
};

using PrivateKeyHandle = std::unique_ptr<EVP_PKEY, OpensslFree>;
using CertificateHandle = std::unique_ptr<X509, OpensslFree>;
using KeyContextHandle = std::unique_ptr<EVP_PKEY_CTX, OpensslFree>;
using DigestContextHandle = std::unique_ptr<EVP_MD_CTX, OpensslFree>;
using BignumHandle = std::unique_ptr<BIGNUM, OpensslFree>;

}  // namespace orvia
