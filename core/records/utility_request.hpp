#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "base/uuid.hpp"
#include "core/json/json.hpp"

namespace orvia {

// The body of `utility`: one Controls request from the phone. Every request is
// answered by a `UtilityResult` with the same id.
struct UtilityRequest {
    // What the request asks for; the wire text is the case name.
    enum class Action {
        status,
        clipboardRead,
        clipboardWrite,
        apps,
        appIcon,
        launchApp,
        volume,
        mute,
        shortcut,
        startScreen,
        stopScreen,
        outputDevice,
        inputDevice,
        mediaSelect,
        mediaCommand,
        audioSources,
        audioStart,
        audioStop,
        microphoneStart,
        microphoneStop,
        offeredFiles,
        fileAccess,
        filePin,
        fileList,
        filePreview,
        finderSelection,
        downloadStart,
        downloadNext,
        downloadCancel,
        lock,
    };
    // How many actions there are: `lock` is the last.
    static constexpr std::size_t actionCount = static_cast<std::size_t>(Action::lock) + 1;

    // Largest `text` of any action, in UTF-8 bytes.
    static constexpr std::size_t maximumTextBytes = 65'536;
    // Largest device id of `outputDevice` and `inputDevice`, in UTF-8 bytes.
    static constexpr std::size_t maximumDeviceIDBytes = 256;
    // Largest search text of `fileList`, in UTF-8 bytes.
    static constexpr std::size_t maximumSearchBytes = 200;
    // Largest item offset of `fileList`.
    static constexpr double maximumListOffset = 20'000;
    // Largest byte offset of `downloadNext` (2^30).
    static constexpr double maximumDownloadOffset = 1'073'741'824;
    // Largest virtual key code of `shortcut`.
    static constexpr std::uint16_t maximumKeyCode = 126;
    // Modifier bits `shortcut` may carry: Shift, Control, Option, Command.
    static constexpr std::uint64_t allowedModifiers = 0x1E0000;

    Uuid id;
    Action action = Action::status;
    std::optional<std::string> text;
    std::optional<std::string> fileLocation;  // `fileList`: record id of the folder
    std::optional<double> value;
    std::optional<bool> flag;
    std::optional<std::uint16_t> key;
    std::optional<std::uint64_t> modifiers;

    UtilityRequest() = default;
    // Leaves `fileLocation` absent.
    UtilityRequest(Action action, Uuid id, std::optional<std::string> text = std::nullopt,
                   std::optional<double> value = std::nullopt, std::optional<bool> flag = std::nullopt,
                   std::optional<std::uint16_t> key = std::nullopt,
                   std::optional<std::uint64_t> modifiers = std::nullopt)
        : id(id),
          action(action),
          text(std::move(text)),
          value(value),
          flag(flag),
          key(key),
          modifiers(modifiers) {}

    // Returns when the request may run; otherwise throws `OrviaError` with the
    // text the phone is shown. Each action's own check is its row of the
    // Controls action table. Changes nothing.
    void validate() const;

    // The action named exactly `name`, or none.
    static std::optional<Action> actionFromName(std::string_view name);
    static std::string_view actionName(Action action);

    bool operator==(const UtilityRequest&) const = default;

    static constexpr auto jsonFields() {
        return std::tuple{
            json::field("id", &UtilityRequest::id),
            json::field("action", &UtilityRequest::action),
            json::field("text", &UtilityRequest::text),
            json::field("fileLocation", &UtilityRequest::fileLocation),
            json::field("value", &UtilityRequest::value),
            json::field("flag", &UtilityRequest::flag),
            json::field("key", &UtilityRequest::key),
            json::field("modifiers", &UtilityRequest::modifiers),
        };
    }
};

}  // namespace orvia

template <>
struct orvia::json::EnumNames<orvia::UtilityRequest::Action> {
    using A = orvia::UtilityRequest::Action;
    static constexpr std::array cases{
        std::pair{A::status, std::string_view("status")},
        std::pair{A::clipboardRead, std::string_view("clipboardRead")},
        std::pair{A::clipboardWrite, std::string_view("clipboardWrite")},
        std::pair{A::apps, std::string_view("apps")},
        std::pair{A::appIcon, std::string_view("appIcon")},
        std::pair{A::launchApp, std::string_view("launchApp")},
        std::pair{A::volume, std::string_view("volume")},
        std::pair{A::mute, std::string_view("mute")},
        std::pair{A::shortcut, std::string_view("shortcut")},
        std::pair{A::startScreen, std::string_view("startScreen")},
        std::pair{A::stopScreen, std::string_view("stopScreen")},
        std::pair{A::outputDevice, std::string_view("outputDevice")},
        std::pair{A::inputDevice, std::string_view("inputDevice")},
        std::pair{A::mediaSelect, std::string_view("mediaSelect")},
        std::pair{A::mediaCommand, std::string_view("mediaCommand")},
        std::pair{A::audioSources, std::string_view("audioSources")},
        std::pair{A::audioStart, std::string_view("audioStart")},
        std::pair{A::audioStop, std::string_view("audioStop")},
        std::pair{A::microphoneStart, std::string_view("microphoneStart")},
        std::pair{A::microphoneStop, std::string_view("microphoneStop")},
        std::pair{A::offeredFiles, std::string_view("offeredFiles")},
        std::pair{A::fileAccess, std::string_view("fileAccess")},
        std::pair{A::filePin, std::string_view("filePin")},
        std::pair{A::fileList, std::string_view("fileList")},
        std::pair{A::filePreview, std::string_view("filePreview")},
        std::pair{A::finderSelection, std::string_view("finderSelection")},
        std::pair{A::downloadStart, std::string_view("downloadStart")},
        std::pair{A::downloadNext, std::string_view("downloadNext")},
        std::pair{A::downloadCancel, std::string_view("downloadCancel")},
        std::pair{A::lock, std::string_view("lock")},
    };
};
