#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "base/uuid.hpp"
#include "core/json/json.hpp"

namespace orvia {

// The body of `failure` (Mac to phone): why a request was refused or a session
// ended. A `code` text that names no case makes the whole body fail to decode.
struct Failure {
    // The machine-readable reason, written as the case name.
    enum class Code { revoked, stopped, busy, sourceUnavailable };

    std::string message;
    std::optional<Code> code;
    std::optional<Uuid> requestID;

    Failure() = default;
    explicit Failure(std::string message, std::optional<Code> code = std::nullopt,
                     std::optional<Uuid> requestID = std::nullopt)
        : message(std::move(message)), code(code), requestID(requestID) {}

    bool operator==(const Failure&) const = default;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("message", &Failure::message), json::field("code", &Failure::code),
                          json::field("requestID", &Failure::requestID)};
    }
};

}  // namespace orvia

template <>
struct orvia::json::EnumNames<orvia::Failure::Code> {
    static constexpr std::array cases{
        std::pair{orvia::Failure::Code::revoked, std::string_view("revoked")},
        std::pair{orvia::Failure::Code::stopped, std::string_view("stopped")},
        std::pair{orvia::Failure::Code::busy, std::string_view("busy")},
        std::pair{orvia::Failure::Code::sourceUnavailable, std::string_view("sourceUnavailable")}};
};
