/*
 * Puts the status into the exception's text and keeps the number for callers.
 */
#include "core/identity/keychain.hpp"

namespace orvia {

KeychainError::KeychainError(int status)
    : std::runtime_error("keychain status " + std::to_string(status)), status_(status) {}

}  // namespace orvia
