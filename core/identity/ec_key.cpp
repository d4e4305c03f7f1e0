/*
 * Creates P-256 key pairs and converts them to and from a fixed byte layout. Export builds on
 * publicPoint: the curve is checked, X and Y are appended to the 0x04 prefix, then the scalar
 * follows, giving 1 + 32 + 32 + 32 = 97 bytes. Import splits the same layout, rebuilds the key
 * through OpenSSL's parameter builder and has OpenSSL check the pair before handing it out.
 * Failures come back as null or absent values instead of exceptions.
 */
#include "core/identity/ec_key.hpp"

#include <cstring>
#include <string>

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/param_build.h>
#include <openssl/params.h>

namespace orvia::ec_key {

namespace {

constexpr const char* curveName = "prime256v1";
constexpr std::size_t coordinateSize = 32;

// Checks the key type first, since only an EC key has a group name to compare. A null key counts
// as not P-256, so the callers need no null check of their own.
bool isP256(const EVP_PKEY* key) {
    if (!key || !EVP_PKEY_is_a(key, "EC")) return false;
    char group[64] = {};
    std::size_t length = 0;
    if (!EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length))
        return false;
    return std::string(group, length) == curveName;
}

// Appends the number as exactly 32 big-endian bytes. Small values get leading zeros, so 5 becomes
// 31 zero bytes and then 0x05; without the padding the fixed offsets used on import would shift. A
// number that needs more than 32 bytes fails and leaves `out` unchanged.
bool appendPadded(Bytes& out, const BIGNUM* number) {
    std::uint8_t buffer[coordinateSize];
    if (BN_bn2binpad(number, buffer, coordinateSize) != static_cast<int>(coordinateSize)) return false;
    out.insert(out.end(), buffer, buffer + coordinateSize);
    // The buffer may have held the private scalar, so it is wiped before the stack space is
    // reused.
    OPENSSL_cleanse(buffer, sizeof buffer);
    return true;
}

// OpenSSL allocates the number because the pointer starts out null, and the caller owns it. The
// handle frees it with BN_clear_free, which also wipes a private scalar.
BignumHandle bignumParam(const EVP_PKEY* key, const char* name) {
    BIGNUM* number = nullptr;
    if (!EVP_PKEY_get_bn_param(key, name, &number)) return nullptr;
    return BignumHandle(number);
}

}  // namespace

PrivateKeyHandle generate() {
    return PrivateKeyHandle(EVP_EC_gen(curveName));
}

std::optional<Bytes> publicPoint(const EVP_PKEY* key) {
    if (!isP256(key)) return std::nullopt;
    const auto x = bignumParam(key, OSSL_PKEY_PARAM_EC_PUB_X);
    const auto y = bignumParam(key, OSSL_PKEY_PARAM_EC_PUB_Y);
    if (!x || !y) return std::nullopt;
    Bytes point{0x04};
    if (!appendPadded(point, x.get()) || !appendPadded(point, y.get())) return std::nullopt;
    return point;
}

std::optional<Bytes> exportPrivate(const EVP_PKEY* key) {
    // The curve check happens inside publicPoint, so another kind of key ends here.
    auto point = publicPoint(key);
    if (!point) return std::nullopt;
    const auto scalar = bignumParam(key, OSSL_PKEY_PARAM_PRIV_KEY);
    // A key that holds only its public half has no scalar and gives no result, never a bare point.
    if (!scalar || !appendPadded(*point, scalar.get())) return std::nullopt;
    return point;
}

PrivateKeyHandle importPrivate(const Bytes& external) {
    // The size test comes first, so reading byte 0 is valid even for empty input.
    if (external.size() != privateKeySize || external[0] != 0x04) return nullptr;
    // The scalar is what follows the point: bytes 65 to 96.
    BignumHandle scalar(BN_bin2bn(external.data() + publicPointSize, coordinateSize, nullptr));
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> builder(OSSL_PARAM_BLD_new(),
                                                                           &OSSL_PARAM_BLD_free);
    if (!scalar || !builder ||
        !OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, curveName, 0) ||
        !OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, external.data(),
                                          publicPointSize) ||
        !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar.get()))
        return nullptr;
    std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(builder.get()),
                                                                   &OSSL_PARAM_free);
    KeyContextHandle context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* raw = nullptr;
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) <= 0 ||
        EVP_PKEY_fromdata(context.get(), &raw, EVP_PKEY_KEYPAIR, params.get()) <= 0)
        return nullptr;
    // Owned before the check below, so that a rejected key is freed on return.
    PrivateKeyHandle key(raw);
    // The point must lie on the curve and belong to the scalar.
    KeyContextHandle check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!check || EVP_PKEY_check(check.get()) != 1) return nullptr;
    return key;
}

}  // namespace orvia::ec_key
