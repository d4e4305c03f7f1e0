/*
 * Decides which windows the catalog may list, testing the numbers before trimming the title.
 */
#include "core/records/screen_window_rules.hpp"

#include <cmath>

#include "base/unicode.hpp"

namespace orvia::SourceWindowRules {

bool isEligible(std::int64_t layer, std::optional<std::string_view> title, double width, double height) {
    if (layer != 0) return false;
    // Positive infinity would pass the greater-than-zero test below, so it is refused here.
    if (!std::isfinite(width) || !std::isfinite(height)) return false;
    if (!(width > 0) || !(height > 0)) return false;
    return !unicode::trimWhitespace(title.value_or(std::string_view())).empty();
}

}  // namespace orvia::SourceWindowRules
