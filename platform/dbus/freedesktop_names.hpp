#pragma once
#include <string>

// Bus names, paths and interfaces of the desktop services that more than one
// adapter of this folder talks to.
namespace orvia::freedesktop {

inline const std::string propertiesInterface = "org.freedesktop.DBus.Properties";

inline const std::string loginService = "org.freedesktop.login1";
inline const std::string loginManagerPath = "/org/freedesktop/login1";
inline const std::string loginManagerInterface = "org.freedesktop.login1.Manager";
inline const std::string loginSessionInterface = "org.freedesktop.login1.Session";

}  // namespace orvia::freedesktop
