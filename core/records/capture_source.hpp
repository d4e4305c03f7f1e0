#pragma once
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "core/json/json.hpp"

namespace orvia {

struct UtilityApp;

// One entry of the `catalog` body: a display or a window that can be shared.
// `id` is "display:<n>" or "window:<n>" with an unsigned 32-bit decimal number.
struct CaptureSource {
    std::string id;
    std::string name;
    bool window = false;
    std::optional<std::string> applicationName;
    std::optional<std::string> windowTitle;
    std::optional<std::string> applicationIconID;
    std::optional<std::string> applicationBundleIdentifier;

    CaptureSource() = default;
    CaptureSource(std::string id, std::string name, bool window,
                  std::optional<std::string> applicationName = std::nullopt,
                  std::optional<std::string> windowTitle = std::nullopt,
                  std::optional<std::string> applicationIconID = std::nullopt,
                  std::optional<std::string> applicationBundleIdentifier = std::nullopt)
        : id(std::move(id)),
          name(std::move(name)),
          window(window),
          applicationName(std::move(applicationName)),
          windowTitle(std::move(windowTitle)),
          applicationIconID(std::move(applicationIconID)),
          applicationBundleIdentifier(std::move(applicationBundleIdentifier)) {}

    // Whether this source is a window of `app`: by bundle identifier when both
    // sides have one, else by application name compared without regard to
    // letter case. A display matches no app.
    bool matches(const UtilityApp& app) const;

    bool operator==(const CaptureSource&) const = default;

    static constexpr auto jsonFields() {
        return std::tuple{
            json::field("id", &CaptureSource::id),
            json::field("name", &CaptureSource::name),
            json::field("window", &CaptureSource::window),
            json::field("applicationName", &CaptureSource::applicationName),
            json::field("windowTitle", &CaptureSource::windowTitle),
            json::field("applicationIconID", &CaptureSource::applicationIconID),
            json::field("applicationBundleIdentifier", &CaptureSource::applicationBundleIdentifier),
        };
    }
};

}  // namespace orvia
