#pragma once
#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvia {

// A 128-bit identifier. Written in the 36-character hyphenated form in upper
// case; either case is read.
struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    static Uuid random();  // version 4
    static std::optional<Uuid> parse(std::string_view text);
    std::string string() const;
    bool isNil() const;

    auto operator<=>(const Uuid&) const = default;
};

inline constexpr Uuid nilUuid{};

}  // namespace orvia

template <>
struct std::hash<orvia::Uuid> {
    std::size_t operator()(const orvia::Uuid& id) const noexcept {
        std::size_t h = 0;
        for (auto b : id.bytes) h = h * 131 + b;
        return h;
    }
};
