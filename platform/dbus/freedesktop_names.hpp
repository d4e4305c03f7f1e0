#pragma once
#include <chrono>
#include <cstdint>
#include <string>

// Bus names, paths and interfaces of the desktop services that more than one
// adapter of this folder talks to.
namespace orvia::freedesktop {

inline const std::string propertiesInterface = "org.freedesktop.DBus.Properties";

inline const std::string loginService = "org.freedesktop.login1";
inline const std::string loginManagerPath = "/org/freedesktop/login1";
inline const std::string loginManagerInterface = "org.freedesktop.login1.Manager";
inline const std::string loginSessionInterface = "org.freedesktop.login1.Session";

// `seconds` as a method call's time limit.
constexpr std::chrono::microseconds callTimeout(double seconds) {
    return std::chrono::microseconds(static_cast<std::int64_t>(seconds * 1'000'000));
}

}  // namespace orvia::freedesktop
