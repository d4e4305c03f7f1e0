/*
 * Builds the list of shareable sources from one snapshot of the window system: displays first,
 * then eligible windows, in the order the snapshot holds them. It keeps no state, so a new
 * snapshot needs a new call.
 */
#include "screen/capture/source_catalog.hpp"

#include "base/unicode.hpp"

namespace orvia {

std::vector<CaptureSource> captureCatalog(const ShareableContent& content, const SourceIconLookup& iconLookup,
                                          std::string_view ownIdentifier) {
    std::vector<CaptureSource> sources;
    const bool single = content.displays.size() == 1;
    for (const auto& display : content.displays) {
        const std::string name = single ? "Desktop" : display.screenName.value_or("Display");
        sources.emplace_back("display:" + std::to_string(display.displayID), name, false);
    }
    std::size_t windows = 0;
    for (const auto& window : content.windows) {
        // Counts accepted windows only, so ineligible ones ahead in the order don't use up the
        // limit.
        if (windows == maximumCatalogWindows) break;
        if (!capture_rules::isEligibleWindow(window, ownIdentifier)) continue;
        ++windows;
        // The dereference relies on isEligibleWindow having refused a window without an owning
        // application.
        const auto& application = *window.owningApplication;
        std::string applicationName =
            unicode::prefixCharacters(application.applicationName, catalogApplicationNameLimit);
        // Trimming comes before the cut, so leading blanks don't use up the title's characters.
        std::string title = unicode::prefixCharacters(unicode::trimWhitespace(window.title.value_or("")),
                                                      catalogWindowTitleLimit);
        std::optional<std::string> iconID;
        // An empty lookup is allowed and leaves iconID unset.
        if (application.bundleURL && iconLookup) iconID = iconLookup(*application.bundleURL);
        std::string name = applicationName + " \u2014 " + title;
        sources.emplace_back("window:" + std::to_string(window.windowID), std::move(name), true,
                             std::move(applicationName), std::move(title), std::move(iconID),
                             application.bundleIdentifier);
    }
    return sources;
}

}  // namespace orvia
