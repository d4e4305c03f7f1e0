#pragma once
#include <optional>

#include "base/bytes.hpp"
#include "core/identity/openssl_handles.hpp"

namespace orvia::ec_key {

// Size of a P-256 public point in its external form (0x04, X, Y).
inline constexpr std::size_t publicPointSize = 65;
// Size of an exported P-256 private key: the public point, then the scalar.
inline constexpr std::size_t privateKeySize = 97;

// A new random P-256 key pair; null on failure.
PrivateKeyHandle generate();

// The uncompressed public point of a P-256 key; absent for any other key or
// when it cannot be read.
std::optional<Bytes> publicPoint(const EVP_PKEY* key);

// The private key's external form (public point followed by the 32-byte
// scalar); absent when it cannot be exported.
std::optional<Bytes> exportPrivate(const EVP_PKEY* key);

// A P-256 key pair from its external form; null unless the point and the
// scalar form a valid pair.
PrivateKeyHandle importPrivate(const Bytes& external);

}  // namespace orvia::ec_key
