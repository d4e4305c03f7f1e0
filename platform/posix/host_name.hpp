#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace orvia {

// The PRETTY_HOSTNAME of /etc/machine-info text (shell-style quotes removed);
// absent when missing or empty.
std::optional<std::string> prettyHostName(std::string_view machineInfo);

// The kernel's host name (gethostname); absent when unavailable or empty.
std::optional<std::string> systemHostName();

// The name the user gave the machine: the pretty host name, else the host
// name; absent when neither is set or valid UTF-8.
std::optional<std::string> localizedHostName();

}  // namespace orvia
