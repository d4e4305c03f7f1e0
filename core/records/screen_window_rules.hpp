#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvia::SourceWindowRules {

// Whether an on-screen window may appear in the catalog: layer 0, a finite
// size greater than zero in both directions, and a title that is not empty
// once white space and line breaks are trimmed from both ends (an absent title
// counts as empty).
bool isEligible(std::int64_t layer, std::optional<std::string_view> title, double width, double height);

}  // namespace orvia::SourceWindowRules
