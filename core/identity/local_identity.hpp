#pragma once
#include <optional>
#include <string>
#include <tuple>

#include <openssl/types.h>

#include "base/bytes.hpp"
#include "base/clock.hpp"
#include "core/identity/openssl_handles.hpp"
#include "core/identity/vault.hpp"
#include "core/json/json.hpp"

namespace orvia {

// The device's long-lived TLS identity: a P-256 key pair and a self-signed
// certificate, kept in the vault under "tls-identity-v1". Immutable after
// creation; may be read from any thread.
class LocalIdentity {
public:
    // The stored form: the private key's external form (public point then
    // scalar, 97 bytes) and the certificate in DER.
    struct Stored {
        Bytes key;
        Bytes certificate;

        static constexpr auto jsonFields() {
            return std::tuple{json::field("key", &Stored::key), json::field("certificate", &Stored::certificate)};
        }
    };

    // Loads the stored identity, or creates, stores and loads a new one.
    // Creation runs under the vault's lock and never overwrites an item that
    // exists. Fails with OrviaError (vault errors, "Could not generate TLS
    // key.", "Cannot load TLS identity. Keychain data is invalid.", the
    // certificate's errors) or json::JsonError for an undecodable item.
    LocalIdentity(const Vault& vault, const Clocks& clocks);

    LocalIdentity(const LocalIdentity&) = delete;
    LocalIdentity& operator=(const LocalIdentity&) = delete;

    // 64 lowercase hexadecimal characters.
    const std::string& pin() const { return pin_; }
    // The certificate in DER.
    const Bytes& certificate() const { return certificateDer_; }
    // The TLS identity: the certificate and its private key.
    X509* x509() const { return certificate_.get(); }
    EVP_PKEY* privateKey() const { return key_.get(); }

    // SHA-256 of the certificate's P-256 public point (0x04, X, Y) in lowercase
    // hexadecimal; absent when the key is not a readable P-256 key.
    static std::optional<std::string> pin(const X509* certificate);
    static std::optional<std::string> pin(const Bytes& certificateDer);

    // 32 random bytes in padded standard base64 (44 characters). Fails with
    // "System random generator failed.".
    static std::string randomToken();

    // A self-signed certificate for the key ("Orvia Device", valid from one
    // day ago for 3,650 days), in DER. Fails with "Missing public key.",
    // "System random generator failed." or "Certificate signing failed.".
    static Bytes makeCertificate(EVP_PKEY* privateKey, const Clocks& clocks);

private:
    explicit LocalIdentity(const Stored& stored);

    PrivateKeyHandle key_;
    CertificateHandle certificate_;
    Bytes certificateDer_;
    std::string pin_;
};

}  // namespace orvia
