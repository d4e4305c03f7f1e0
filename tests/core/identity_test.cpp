/*
 * Checks how the device's TLS identity is created, stored, reloaded and refused, and how pins are
 * derived from certificates. Most identity tests build it from a vault over a fake keychain and a
 * virtual clock, then look at the stored item and the write count to tell a load from a creation.
 * OpenSSL acts as an independent reader of the certificates and of the key bytes behind the pin.
 * The last tests cover random tokens and the DER helpers at their length and date limits.
 */
#include "core/identity/local_identity.hpp"

#include <gtest/gtest.h>

#include <openssl/asn1.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <memory>
#include <thread>

#include "base/manual_executor.hpp"
#include "core/identity/der.hpp"
#include "core/identity/ec_key.hpp"
#include "core/identity/peer_pin.hpp"
#include "core/orvia_error.hpp"
#include "testing/fake_keychain.hpp"

namespace orvia {
namespace {

constexpr const char* service = "dev.lantrevo.orvia.mac";

// 2026-03-15 09:30:00 UTC.
constexpr double march2026 = 1773567000;

// Gives a null handle when the bytes are not a certificate, so callers assert before use. d2i_X509
// moves the pointer it is given, hence the separate cursor. Bytes after the certificate are not
// reported here.
CertificateHandle parse(const Bytes& der) {
    const unsigned char* cursor = der.data();
    return CertificateHandle(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
}

// A self-signed certificate for a key of another curve, made by the library.
Bytes foreignCertificate(const char* curve) {
    PrivateKeyHandle key(EVP_EC_gen(curve));
    CertificateHandle certificate(X509_new());
    X509_set_version(certificate.get(), X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 7);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600);
    X509_set_pubkey(certificate.get(), key.get());
    // Signing comes last because the signature covers the fields set above; changing one
    // afterwards would invalidate it.
    X509_sign(certificate.get(), key.get(), EVP_sha256());
    unsigned char* out = nullptr;
    // With a null output pointer OpenSSL allocates the buffer itself, so it must be copied and
    // then released with OPENSSL_free.
    const int length = i2d_X509(certificate.get(), &out);
    Bytes der(out, out + length);
    OPENSSL_free(out);
    return der;
}

class IdentityTest : public ::testing::Test {
protected:
    // Reads the raw item straight from the fake keychain, so a test sees what was stored and not
    // what the vault makes of it.
    std::optional<Bytes> storedItem() const { return keychain->item(service, Vault::identityAccount); }

    VirtualClocks clocks{Date::fromUnixSeconds(march2026)};
    // Must stay declared before the vault, whose initialiser uses it; members are initialised in
    // declaration order.
    std::shared_ptr<testing::FakeKeychain> keychain = std::make_shared<testing::FakeKeychain>();
    Vault vault{keychain, service};
};

TEST_F(IdentityTest, FirstStartCreatesAndStoresAnIdentityThatLaterStartsLoad) {
    const LocalIdentity first(vault, clocks);
    const auto item = storedItem();
    ASSERT_TRUE(item);
    const auto stored = json::decode<LocalIdentity::Stored>(*item);
    // 97 bytes are an uncompressed P-256 point, 1 + 32 + 32 = 65 with the leading 0x04, followed
    // by the 32-byte private number.
    EXPECT_EQ(stored.key.size(), 97u);
    EXPECT_EQ(stored.key[0], 0x04);
    EXPECT_EQ(stored.certificate, first.certificate());
    EXPECT_EQ(first.pin().size(), 64u);

    const LocalIdentity second(vault, clocks);
    EXPECT_EQ(second.pin(), first.pin());
    EXPECT_EQ(second.certificate(), first.certificate());
    // Still one write after two starts: the second identity was loaded, not made again.
    EXPECT_EQ(keychain->writeCount(), 1);
}

TEST_F(IdentityTest, ConcurrentFirstStartsCreateOneIdentity) {
    std::string pins[2];
    // Each thread writes its own array element, and the strings are read after both joins, so the
    // test itself needs no lock. Without mutual exclusion across load and create, both threads
    // could find nothing stored and make different keys.
    std::thread a([&] { pins[0] = LocalIdentity(vault, clocks).pin(); });
    std::thread b([&] { pins[1] = LocalIdentity(vault, clocks).pin(); });
    a.join();
    b.join();
    EXPECT_EQ(pins[0], pins[1]);
    EXPECT_EQ(keychain->writeCount(), 1);
}

TEST_F(IdentityTest, InvalidStoredIdentityFailsAndIsLeftUntouched) {
    const LocalIdentity original(vault, clocks);
    // A real identity supplies the good halves, so each case below spoils just one part of the
    // pair.
    const auto good = json::decode<LocalIdentity::Stored>(*storedItem());
    PrivateKeyHandle otherKey = ec_key::generate();
    const Bytes otherKeyBytes = *ec_key::exportPrivate(otherKey.get());
    Bytes trailing = good.certificate;
    trailing.push_back(0);
    Bytes offCurve = good.key;
    // Index 64 is the last byte of the 65-byte point, so flipping one bit there changes y and
    // leaves the length and the leading 0x04 intact.
    offCurve[64] ^= 1;
    const std::vector<std::pair<const char*, LocalIdentity::Stored>> cases{
        {"certificate not DER", {good.key, toBytes("not a certificate")}},
        {"bytes after the certificate", {good.key, trailing}},
        {"certificate of another curve", {good.key, foreignCertificate("P-384")}},
        {"key too short", {Bytes(good.key.begin(), good.key.end() - 1), good.certificate}},
        {"point off the curve", {offCurve, good.certificate}},
        {"key of another certificate", {otherKeyBytes, good.certificate}},
    };
    for (const auto& [label, stored] : cases) {
        SCOPED_TRACE(label);
        const Bytes item = json::encodeBytes(stored);
        keychain->write(service, Vault::identityAccount, item);
        // Taken after the test's own write, so any further write would come from the constructor.
        const int writes = keychain->writeCount();
        try {
            LocalIdentity identity(vault, clocks);
            ADD_FAILURE() << "loaded";
        } catch (const OrviaError& e) {
            EXPECT_STREQ(e.what(), "Cannot load TLS identity. Keychain data is invalid.");
        }
        // The broken item must survive. Replacing it would give the device a new key and with it a
        // new pin, which peers that stored the old one would not recognise.
        EXPECT_EQ(storedItem(), item);
        EXPECT_EQ(keychain->writeCount(), writes);
    }
}

TEST_F(IdentityTest, UndecodableItemFailsWithTheDecoderError) {
    keychain->write(service, Vault::identityAccount, toBytes(R"({"key":"AA=="})"));
    // The body has no certificate. The decoder's own exception comes through as it is, unlike the
    // OrviaError used for parts that decode but do not fit together.
    EXPECT_THROW(LocalIdentity(vault, clocks), json::JsonError);
    EXPECT_EQ(storedItem(), toBytes(R"({"key":"AA=="})"));
}

TEST_F(IdentityTest, KeychainFailuresReachTheCaller) {
    keychain->failReads(-25291);
    try {
        LocalIdentity identity(vault, clocks);
        ADD_FAILURE() << "loaded";
    } catch (const OrviaError& e) {
        EXPECT_STREQ(e.what(), "Keychain read failed (-25291).");
    }
    // Zero switches the read failure off again, so the next start finds no item, creates an
    // identity and gets as far as the write.
    keychain->failReads(0);
    keychain->failWrites(28);
    try {
        LocalIdentity identity(vault, clocks);
        ADD_FAILURE() << "created";
    } catch (const OrviaError& e) {
        EXPECT_STREQ(e.what(), "Keychain write failed (28).");
    }
    EXPECT_FALSE(storedItem());
}

TEST_F(IdentityTest, CertificateHasTheDeviceLayout) {
    const LocalIdentity identity(vault, clocks);
    const Bytes& der = identity.certificate();
    const auto certificate = parse(der);
    ASSERT_TRUE(certificate);

    // Strict DER: the library encodes it back to the same bytes.
    unsigned char* out = nullptr;
    const int length = i2d_X509(certificate.get(), &out);
    EXPECT_EQ(Bytes(out, out + length), der);
    OPENSSL_free(out);

    EXPECT_EQ(X509_get_version(certificate.get()), X509_VERSION_3);
    const ASN1_INTEGER* serial = X509_get0_serialNumber(certificate.get());
    ASSERT_EQ(serial->length, 16);
    EXPECT_EQ(serial->type, V_ASN1_INTEGER);  // positive
    // The mask keeps the top and the lowest bit. A first byte that is nonzero and below 0x80 keeps
    // the DER integer at exactly 16 bytes: a leading zero would be dropped, and a set top bit
    // would need a padding byte.
    EXPECT_EQ(serial->data[0] & 0x81, 0x01);  // odd, below 0x80

    // Issuer and subject are equal, as a self-signed certificate requires; the signature is
    // checked with the certificate's own key further down.
    EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(certificate.get()), X509_get_subject_name(certificate.get())), 0);
    char common[64] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(certificate.get()), NID_commonName, common, sizeof common);
    EXPECT_STREQ(common, "Orvia Device");
    EXPECT_EQ(X509_NAME_entry_count(X509_get_subject_name(certificate.get())), 1);
    EXPECT_EQ(X509_get_ext_count(certificate.get()), 0);

    EVP_PKEY* publicKey = X509_get0_pubkey(certificate.get());
    ASSERT_TRUE(publicKey);
    char group[32] = {};
    EVP_PKEY_get_group_name(publicKey, group, sizeof group, nullptr);
    EXPECT_STREQ(group, "prime256v1");
    EXPECT_EQ(X509_get_signature_nid(certificate.get()), NID_ecdsa_with_SHA256);
    EXPECT_EQ(X509_verify(certificate.get(), publicKey), 1);

    const auto now = static_cast<time_t>(march2026);
    // Validity starts one day before the clock's time and ends 3650 days after it. The comparison
    // gives 0 for equal times, but -2 on error, so testing for exactly 0 covers both.
    EXPECT_EQ(ASN1_TIME_cmp_time_t(X509_get0_notBefore(certificate.get()), now - 86'400), 0);
    EXPECT_EQ(ASN1_TIME_cmp_time_t(X509_get0_notAfter(certificate.get()), now + 3650 * 86'400), 0);
    EXPECT_EQ(X509_get0_notAfter(certificate.get())->type, V_ASN1_UTCTIME);

    // The whole TBS byte layout: version, serial, algorithm, name, validity.
    const Bytes name = {0x30, 0x17, 0x31, 0x15, 0x30, 0x13, 0x06, 0x03, 0x55, 0x04, 0x03, 0x0C, 0x0C,
                        'O',  'r',  'v',  'i',  'a',  ' ',  'D',  'e',  'v',  'i',  'c',  'e'};
    const auto has = [&](const Bytes& part) {
        return std::search(der.begin(), der.end(), part.begin(), part.end()) != der.end();
    };
    EXPECT_TRUE(has(Bytes{0xA0, 0x03, 0x02, 0x01, 0x02, 0x02, 0x10}));
    EXPECT_TRUE(has(name));
}

TEST_F(IdentityTest, ValidityEndingIn2050OrLaterIsGeneralizedTime) {
    // The step is a difference, so the start value cancels out. Validity then runs from the last
    // day of 2044 to the end of 2054, with one end on each side of the change of time format in
    // 2050.
    clocks.stepWall(2'366'841'600 - march2026);  // to 2045-01-01
    const auto key = ec_key::generate();
    const auto certificate = parse(LocalIdentity::makeCertificate(key.get(), clocks));
    ASSERT_TRUE(certificate);
    EXPECT_EQ(X509_get0_notBefore(certificate.get())->type, V_ASN1_UTCTIME);
    EXPECT_EQ(X509_get0_notAfter(certificate.get())->type, V_ASN1_GENERALIZEDTIME);
    EXPECT_EQ(ASN1_TIME_cmp_time_t(X509_get0_notAfter(certificate.get()), 2'366'841'600 + 315'360'000), 0);
}

TEST_F(IdentityTest, CertificateNeedsAP256Key) {
    PrivateKeyHandle key(EVP_EC_gen("P-384"));
    try {
        LocalIdentity::makeCertificate(key.get(), clocks);
        ADD_FAILURE() << "made";
    } catch (const OrviaError& e) {
        // A key of another curve is refused before any certificate comes back.
        EXPECT_STREQ(e.what(), "Missing public key.");
    }
}

TEST(Pin, IsSha256OfTheUncompressedPublicPoint) {
    const auto key = ec_key::generate();
    VirtualClocks clocks{Date::fromUnixSeconds(march2026)};
    const Bytes der = LocalIdentity::makeCertificate(key.get(), clocks);

    // The point as the library encodes the certificate's public key.
    const auto certificate = parse(der);
    const ASN1_BIT_STRING* bits = X509_get0_pubkey_bitstr(certificate.get());
    // 0x04 plus two 32-byte coordinates. The hash covers these 65 bytes alone, not the algorithm
    // fields around them, so a new certificate for the same key keeps its pin.
    ASSERT_EQ(bits->length, 65);
    std::uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(bits->data, 65, digest);

    const auto pin = LocalIdentity::pin(der);
    ASSERT_TRUE(pin);
    EXPECT_EQ(*pin, hexLower(digest, sizeof digest));
    EXPECT_EQ(pin->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(LocalIdentity::pin(certificate.get()), pin);
}

TEST(Pin, AbsentWithoutAReadableP256Key) {
    EXPECT_FALSE(LocalIdentity::pin(Bytes{}));
    EXPECT_FALSE(LocalIdentity::pin(toBytes("garbage")));
    EXPECT_FALSE(LocalIdentity::pin(foreignCertificate("P-384")));
    // The cast picks the pointer overload; a null certificate gives no pin instead of a crash.
    EXPECT_FALSE(LocalIdentity::pin(static_cast<const X509*>(nullptr)));
}

TEST(PeerPin, OnlyThePeersOwnCertificateCounts) {
    VirtualClocks clocks{Date::fromUnixSeconds(march2026)};
    // The temporary key handle lives until the end of the full expression, long enough for the
    // certificate to be signed.
    const auto first = parse(LocalIdentity::makeCertificate(ec_key::generate().get(), clocks));
    const auto second = parse(LocalIdentity::makeCertificate(ec_key::generate().get(), clocks));
    const auto foreign = parse(foreignCertificate("P-384"));
    const auto chainOf = [](std::initializer_list<X509*> certificates) {
        // Frees the stack but not the certificates in it, which still belong to the handles above.
        // Freeing the elements too would release them twice.
        const auto freeChain = [](STACK_OF(X509) * stack) { sk_X509_free(stack); };
        std::unique_ptr<STACK_OF(X509), decltype(freeChain)> chain(sk_X509_new_null(), freeChain);
        for (X509* certificate : certificates) sk_X509_push(chain.get(), certificate);
        return chain;
    };
    // The pin comes from the first certificate in the chain; the second one has no influence.
    EXPECT_EQ(peerPin(chainOf({first.get(), second.get()}).get()), LocalIdentity::pin(first.get()));
    // A leaf without a P-256 key is refused even when a later certificate has one.
    EXPECT_FALSE(peerPin(chainOf({foreign.get(), second.get()}).get()));
    EXPECT_FALSE(peerPin(chainOf({}).get()));
    EXPECT_FALSE(peerPin(nullptr));
}

TEST(RandomToken, Is44CharactersOfPaddedBase64AndFresh) {
    const auto a = LocalIdentity::randomToken();
    const auto b = LocalIdentity::randomToken();
    EXPECT_NE(a, b);
    // 32 bytes are ten groups of three plus two left over: 40 + 4 = 44 characters, the last group
    // ending in a single '='.
    for (const auto& token : {a, b}) {
        EXPECT_EQ(token.size(), 44u);
        EXPECT_EQ(token.back(), '=');
        EXPECT_NE(token[42], '=');
        EXPECT_EQ(base64::decode(token)->size(), 32u);
    }
}

TEST(Der, LengthFieldsAtTheFormBoundaries) {
    // Lengths up to 127 fit in one byte. From 128 a prefix gives the number of length bytes: 0x81
    // for one, 0x82 for two. Two bytes end at 65,535, so one more byte of content must throw
    // instead of being written with a cut length.
    const std::vector<std::pair<std::size_t, Bytes>> cases{
        {0, {0x04, 0x00}},          {127, {0x04, 0x7F}},       {128, {0x04, 0x81, 0x80}},
        {255, {0x04, 0x81, 0xFF}},  {256, {0x04, 0x82, 0x01, 0x00}}, {65'535, {0x04, 0x82, 0xFF, 0xFF}},
    };
    for (const auto& [size, header] : cases) {
        const Bytes element = derElement(0x04, Bytes(size, 0xAB));
        EXPECT_EQ(Bytes(element.begin(), element.begin() + header.size()), header) << size;
        EXPECT_EQ(element.size(), header.size() + size);
    }
    EXPECT_THROW(derElement(0x04, Bytes(65'536)), std::length_error);
}

TEST(Der, TimeFormByYear) {
    // Skips the tag and the one-byte length to leave the characters.
    const auto text = [](const Bytes& element) { return std::string(element.begin() + 2, element.end()); };
    // The extra 0.75 seconds must be dropped, not rounded up: the text still ends in 00 seconds.
    const Bytes march = derTime(Date::fromUnixSeconds(march2026 + 0.75));
    EXPECT_EQ((Bytes{march[0], march[1]}), (Bytes{0x17, 0x0D}));
    EXPECT_EQ(text(march), "260315093000Z");
    const Bytes lastUtc = derTime(Date::fromUnixSeconds(2'524'607'999));  // 2049-12-31 23:59:59
    EXPECT_EQ(lastUtc[0], 0x17);
    EXPECT_EQ(text(lastUtc), "491231235959Z");
    const Bytes general = derTime(Date::fromUnixSeconds(2'524'608'000));  // 2050-01-01 00:00:00
    // Four digits for the year make the text 15 characters long, against 13 in the short form used
    // through 2049.
    EXPECT_EQ((Bytes{general[0], general[1]}), (Bytes{0x18, 0x0F}));
    EXPECT_EQ(text(general), "20500101000000Z");
}

}  // namespace
}  // namespace orvia
