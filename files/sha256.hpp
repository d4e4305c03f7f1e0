#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/identity/openssl_handles.hpp"

namespace orvia {

using Sha256Digest = std::array<std::uint8_t, 32>;

// A running SHA-256 over libcrypto. Copyable: a copy continues from the same
// state, so a digest can be taken without ending the original.
class Sha256 {
public:
    Sha256();
    Sha256(const Sha256& other);
    Sha256& operator=(const Sha256& other);
    Sha256(Sha256&&) noexcept = default;
    Sha256& operator=(Sha256&&) noexcept = default;

    void update(const std::uint8_t* data, std::size_t size);
    // The digest of everything fed so far; the state itself goes on unchanged.
    Sha256Digest digest() const;

private:
    DigestContextHandle context_;
};

// The text of a digest: each byte as two lower-case hexadecimal digits, in
// order, without separators (64 characters).
std::string hexString(const Sha256Digest& digest);

}  // namespace orvia
