// The self-signed certificate of the local identity, encoded by hand so that
// its layout is exactly the one peers expect.
#include <system_error>

#include <openssl/evp.h>

#include "base/random.hpp"
#include "core/identity/der.hpp"
#include "core/identity/ec_key.hpp"
#include "core/identity/local_identity.hpp"
#include "core/orvia_error.hpp"

namespace orvia {

namespace {

constexpr std::uint8_t sequenceTag = 0x30;
constexpr std::uint8_t integerTag = 0x02;
constexpr std::uint8_t bitStringTag = 0x03;

// Both are in seconds. The start lies a day back so that a peer whose clock runs a few hours
// behind still finds the certificate valid.
constexpr double validBefore = 86'400;          // one day
constexpr double validAfter = 315'360'000;      // 3,650 days

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// SEQUENCE { SET { SEQUENCE { OID commonName, UTF8String "Orvia Device" } } }
Bytes deviceName() {
    // The header's lengths fit exactly these 12 bytes of text: 0x0C, then 5 + 2 + 12 = 19 (0x13),
    // 21 (0x15) and 23 (0x17) going outwards. Text of another length changes all four.
    const std::string common = "Orvia Device";
    return concat({{0x30, 0x17, 0x31, 0x15, 0x30, 0x13, 0x06, 0x03, 0x55, 0x04, 0x03, 0x0C, 0x0C},
                   Bytes(common.begin(), common.end())});
}

// SEQUENCE { OID ecdsa-with-SHA256 }
Bytes signatureAlgorithm() {
    return {0x30, 0x0A, 0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02};
}

// SEQUENCE { SEQUENCE { OID id-ecPublicKey, OID prime256v1 }, BIT STRING { 00, point } }
Bytes subjectPublicKeyInfo(const Bytes& point) {
    // Fits only a 65-byte uncompressed point: the bit string holds 1 + 65 = 66 bytes (0x42), the
    // whole 21 + 68 = 89 (0x59).
    return concat({{0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01, 0x06, 0x08, 0x2A,
                    0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00},
                   point});
}

// 16 random bytes, the first forced positive and non-zero.
Bytes serialNumber() {
    Bytes random;
    try {
        random = randomBytes(32);
    } catch (const std::system_error&) {
        throw OrviaError::invalid("System random generator failed.");
    }
    Bytes serial(random.begin(), random.begin() + 16);
    // 0x80 becomes 0x01 and 0xFF becomes 0x7F. The clear top bit keeps the DER integer positive
    // without a padding byte; the set low bit rules out a redundant leading zero.
    serial[0] = static_cast<std::uint8_t>((serial[0] & 0x7E) | 0x01);
    return serial;
}

Bytes sign(EVP_PKEY* key, const Bytes& message) {
    DigestContextHandle context(EVP_MD_CTX_new());
    std::size_t length = 0;
    if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &length, message.data(), message.size()) != 1)
        throw OrviaError::invalid("Certificate signing failed.");
    Bytes signature(length);
    if (EVP_DigestSign(context.get(), signature.data(), &length, message.data(), message.size()) != 1)
        throw OrviaError::invalid("Certificate signing failed.");
    // The first EVP_DigestSign call gave only the largest possible size. An ECDSA signature in DER
    // varies in length, so the buffer is cut to what was written.
    signature.resize(length);
    return signature;
}

}  // namespace

Bytes LocalIdentity::makeCertificate(EVP_PKEY* privateKey, const Clocks& clocks) {
    const auto point = ec_key::publicPoint(privateKey);
    if (!point) throw OrviaError::invalid("Missing public key.");
    const Bytes name = deviceName();
    // Used both inside the signed part and beside the signature, where X.509 requires identical
    // values; it must also name the hash that sign uses.
    const Bytes algorithm = signatureAlgorithm();
    const Bytes validity = derElement(sequenceTag, concat({derTime(clocks.now().adding(-validBefore)),
                                                           derTime(clocks.now().adding(validAfter))}));
    // X.509 fixes the order of these fields. The name appears twice, as issuer and as subject,
    // because the certificate is self-signed.
    const Bytes toBeSigned = derElement(
        sequenceTag, concat({{0xA0, 0x03, 0x02, 0x01, 0x02}, derElement(integerTag, serialNumber()), algorithm, name,
                             validity, name, subjectPublicKeyInfo(*point)}));
    // A DER bit string begins with its count of unused bits, zero here since a signature is whole
    // bytes.
    Bytes signatureBits{0x00};
    const Bytes signature = sign(privateKey, toBeSigned);
    signatureBits.insert(signatureBits.end(), signature.begin(), signature.end());
    return derElement(sequenceTag, concat({toBeSigned, algorithm, derElement(bitStringTag, signatureBits)}));
}

}  // namespace orvia
