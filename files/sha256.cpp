/*
 * Wraps a libcrypto digest context so that a running SHA-256 can be copied and read midway, and
 * turns the library's failures into exceptions.
 */
#include "files/sha256.hpp"

#include <stdexcept>

#include "base/bytes.hpp"

namespace orvia {
namespace {

DigestContextHandle newContext() {
    DigestContextHandle context(EVP_MD_CTX_new());
    if (!context) throw std::bad_alloc();
    return context;
}

}  // namespace

Sha256::Sha256() : context_(newContext()) {
    if (EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available.");
}

Sha256::Sha256(const Sha256& other) : context_(newContext()) {
    if (EVP_MD_CTX_copy_ex(context_.get(), other.context_.get()) != 1)
        throw std::runtime_error("The SHA-256 state could not be copied.");
}

Sha256& Sha256::operator=(const Sha256& other) {
    // The copy is finished before it is moved in, so a failed copy leaves this object as it was.
    if (this != &other) *this = Sha256(other);
    return *this;
}

void Sha256::update(const std::uint8_t* data, std::size_t size) {
    // An empty piece changes nothing, and its data pointer may be null.
    if (size == 0) return;
    if (EVP_DigestUpdate(context_.get(), data, size) != 1) throw std::runtime_error("SHA-256 update failed.");
}

Sha256Digest Sha256::digest() const {
    // Finishing ends a context, so it is done on a copy and `update` can go on afterwards.
    Sha256 copy(*this);
    Sha256Digest result{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(copy.context_.get(), result.data(), &length) != 1 || length != result.size())
        throw std::runtime_error("SHA-256 could not be finished.");
    return result;
}

std::string hexString(const Sha256Digest& digest) { return hexLower(digest.data(), digest.size()); }

}  // namespace orvia
