/*
 * Loads or creates the device's TLS identity and computes certificate pins. The public constructor
 * obtains the stored form from loadOrCreate and delegates to the private one, so a freshly created
 * identity passes the same checks as one read back. The pin overload for DER bytes parses them and
 * passes the certificate to the other overload, which hashes its public point.
 */
#include "core/identity/local_identity.hpp"

#include <system_error>

#include <openssl/sha.h>

#include "base/base64.hpp"
#include "base/random.hpp"
#include "core/identity/ec_key.hpp"
#include "core/orvia_error.hpp"

namespace orvia {

namespace {

const char* const invalidStoredIdentity = "Cannot load TLS identity. Keychain data is invalid.";

// A new key pair and its certificate, in the stored form.
LocalIdentity::Stored createStored(const Clocks& clocks) {
    const auto key = ec_key::generate();
    if (!key) throw OrviaError::invalid("Could not generate TLS key.");
    auto external = ec_key::exportPrivate(key.get());
    // Exporting fails with the same message as generating, since the caller gets no usable key
    // either way.
    if (!external) throw OrviaError::invalid("Could not generate TLS key.");
    return LocalIdentity::Stored{std::move(*external), LocalIdentity::makeCertificate(key.get(), clocks)};
}

// The stored identity; a new one is created and stored when none exists.
LocalIdentity::Stored loadOrCreate(const Vault& vault, const Clocks& clocks) {
    // The common case reads without the lock; only a missing item leads to the locked path. An
    // item that cannot be decoded throws here and is not replaced.
    if (auto item = vault.read(Vault::identityAccount)) return json::decode<LocalIdentity::Stored>(*item);
    std::optional<LocalIdentity::Stored> stored;
    // The item must be read again under the lock. Otherwise two processes that both found nothing
    // would each write an identity, and the second would overwrite the one the first already uses.
    vault.exclusively([&] {
        // Another process may have created it while this one waited.
        if (auto item = vault.read(Vault::identityAccount)) {
            stored = json::decode<LocalIdentity::Stored>(*item);
            return;
        }
        stored = createStored(clocks);
        vault.write(json::encodeBytes(*stored), Vault::identityAccount);
    });
    // Both branches of the work fill `stored`, so this relies on the lock call having run the work
    // before it returned.
    return std::move(*stored);
}

}  // namespace

LocalIdentity::LocalIdentity(const Vault& vault, const Clocks& clocks) : LocalIdentity(loadOrCreate(vault, clocks)) {}

LocalIdentity::LocalIdentity(const Stored& stored) : certificateDer_(stored.certificate) {
    key_ = ec_key::importPrivate(stored.key);
    // d2i_X509 advances the cursor past what it parsed, so a copy of the pointer is passed.
    const unsigned char* cursor = certificateDer_.data();
    certificate_.reset(d2i_X509(nullptr, &cursor, static_cast<long>(certificateDer_.size())));
    // The cursor must stop exactly at the end: a 500-byte certificate followed by one stray byte
    // leaves it at 500 of 501 and is refused.
    const bool wholeCertificate = certificate_ && cursor == certificateDer_.data() + certificateDer_.size();
    auto certificatePin = wholeCertificate ? pin(certificate_.get()) : std::nullopt;
    // Each half can be valid alone, so the private key must also match the certificate's public
    // key.
    if (!key_ || !certificatePin || X509_check_private_key(certificate_.get(), key_.get()) != 1)
        throw OrviaError::invalid(invalidStoredIdentity);
    pin_ = std::move(*certificatePin);
}

std::optional<std::string> LocalIdentity::pin(const X509* certificate) {
    if (!certificate) return std::nullopt;
    // The key is borrowed from the certificate and must not be freed here.
    const auto point = ec_key::publicPoint(X509_get0_pubkey(certificate));
    if (!point) return std::nullopt;
    std::uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(point->data(), point->size(), digest);
    // Two characters per byte turn the 32-byte digest into 64.
    return hexLower(digest, sizeof digest);
}

std::optional<std::string> LocalIdentity::pin(const Bytes& certificateDer) {
    const unsigned char* cursor = certificateDer.data();
    const CertificateHandle certificate(d2i_X509(nullptr, &cursor, static_cast<long>(certificateDer.size())));
    if (!certificate || cursor != certificateDer.data() + certificateDer.size()) return std::nullopt;
    return pin(certificate.get());
}

std::string LocalIdentity::randomToken() {
    try {
        return base64::encode(randomBytes(32));
    } catch (const std::system_error&) {
        throw OrviaError::invalid("System random generator failed.");
    }
}

}  // namespace orvia
