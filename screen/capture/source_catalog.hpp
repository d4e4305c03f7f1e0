#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/capture_source.hpp"
#include "screen/capture/capture_rules.hpp"
#include "screen/capture/capture_system.hpp"

namespace orvia {

// The icon id of an application, by where it is described; absent when it has
// none. Main executor only.
using SourceIconLookup = std::function<std::optional<std::string>(const std::string& bundleURL)>;

// The catalog of what the phone may share: every display ("Desktop" when it is
// the only one, else its screen's name, or "Display"), then at most the first
// 100 eligible windows in the system's order, each named "<application> —
// <title>" with the application name cut to 80 characters and the trimmed
// title to 160.
std::vector<CaptureSource> captureCatalog(const ShareableContent& content, const SourceIconLookup& iconLookup,
                                          std::string_view ownIdentifier = capture_rules::ownBundleIdentifier);

inline constexpr std::size_t maximumCatalogWindows = 100;
inline constexpr std::size_t catalogApplicationNameLimit = 80;
inline constexpr std::size_t catalogWindowTitleLimit = 160;

}  // namespace orvia
