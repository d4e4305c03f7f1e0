#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/json/json.hpp"

namespace orvia {

// One row of the Controls app lists (`apps` and `audioSources`).
struct UtilityApp {
    // Longest display name the constructor keeps, in characters.
    static constexpr std::size_t maximumNameCharacters = 128;

    std::string id;  // UUID text, passed back by the phone
    std::string name;
    std::optional<std::string> bundleIdentifier;
    std::optional<bool> iconAvailable;
    std::optional<bool> audioActive;

    UtilityApp() = default;
    // Keeps the first 128 characters of `name`; decoding keeps names whole.
    UtilityApp(std::string id, std::string_view name,
               std::optional<std::string> bundleIdentifier = std::nullopt,
               std::optional<bool> iconAvailable = std::nullopt,
               std::optional<bool> audioActive = std::nullopt);

    bool operator==(const UtilityApp&) const = default;

    static constexpr auto jsonFields() {
        return std::tuple{
            json::field("id", &UtilityApp::id),
            json::field("name", &UtilityApp::name),
            json::field("bundleIdentifier", &UtilityApp::bundleIdentifier),
            json::field("iconAvailable", &UtilityApp::iconAvailable),
            json::field("audioActive", &UtilityApp::audioActive),
        };
    }
};

}  // namespace orvia
