#pragma once
#include <stdexcept>
#include <string>
#include <string_view>

namespace orvia {

// The user-facing error of the protocol layer and of the host's services. It
// has one case, `invalid`, whose text is shown to the user, sent to the phone
// in refusals and used as the reason of a closed channel, unchanged.
class OrviaError : public std::runtime_error {
public:
    explicit OrviaError(const std::string& text) : std::runtime_error(text) {}
    static OrviaError invalid(const std::string& text) { return OrviaError(text); }
    std::string text() const { return what(); }
};

// Throws OrviaError::invalid with the text.
[[noreturn]] inline void failInvalid(std::string_view text) { throw OrviaError::invalid(std::string(text)); }

}  // namespace orvia
