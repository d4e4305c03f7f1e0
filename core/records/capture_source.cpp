/*
 * Decides whether a shared window belongs to a given app, preferring bundle identifiers to names.
 */
#include "core/records/capture_source.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "core/records/utility_app.hpp"

namespace orvia {
namespace {

// Equal after full Unicode case folding.
bool equalIgnoringCase(const std::string& a, const std::string& b) {
    // Full folding can change the length, so "STRASSE" equals "straße".
    const auto left = icu::UnicodeString::fromUTF8(a);
    const auto right = icu::UnicodeString::fromUTF8(b);
    return left.caseCompare(right, U_FOLD_CASE_DEFAULT) == 0;
}

}  // namespace

bool CaptureSource::matches(const UtilityApp& app) const {
    if (!window) return false;
    // This comparison is final: two different identifiers give false even when the names agree.
    if (applicationBundleIdentifier && app.bundleIdentifier)
        return *applicationBundleIdentifier == *app.bundleIdentifier;
    if (applicationName) return equalIgnoringCase(app.name, *applicationName);
    return false;
}

}  // namespace orvia
