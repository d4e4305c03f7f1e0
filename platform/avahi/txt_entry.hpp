#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace orvia {

// The longest string of a DNS-SD TXT record, in bytes.
inline constexpr std::size_t maximumTxtEntryBytes = 255;

// "key=value", with the value cut by whole characters until the entry fits
// `maximumTxtEntryBytes`.
std::string txtEntry(std::string_view key, std::string_view value);

}  // namespace orvia
