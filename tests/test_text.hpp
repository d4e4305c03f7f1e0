#pragma once
#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

// Texts that the tests of every folder build or read.
namespace orvia {

// `piece` written `count` times.
inline std::string repeated(std::string_view piece, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
}

// The text of the exception that `operation` throws, or "no error".
template <class F>
std::string errorText(F&& operation) {
    try {
        operation();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

}  // namespace orvia
