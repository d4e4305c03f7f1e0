/*
 * Builds an app row, moving the id and bundle identifier in and shortening only the name; the id
 * is stored as given, without a UUID check.
 */
#include "core/records/utility_app.hpp"

#include <utility>

#include "base/unicode.hpp"

namespace orvia {

UtilityApp::UtilityApp(std::string id, std::string_view name, std::optional<std::string> bundleIdentifier,
                       std::optional<bool> iconAvailable, std::optional<bool> audioActive)
    : id(std::move(id)),
      name(unicode::prefixCharacters(name, maximumNameCharacters)),
      bundleIdentifier(std::move(bundleIdentifier)),
      iconAvailable(iconAvailable),
      audioActive(audioActive) {}

}  // namespace orvia
