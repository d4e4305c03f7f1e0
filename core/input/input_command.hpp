#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "core/json/json.hpp"

namespace orvia {

// One remote input command, the body of `input` (phone to Mac). Pointer
// actions carry a position in the shared picture (0...1 on each axis); `scroll`
// carries deltas in pixels. An action or phase text that names no case makes
// the whole command fail to decode.
struct InputCommand {
    enum class Action {
        move,        // pointer
        down,        // primary button pressed
        up,          // primary button released
        rightClick,  // secondary button pressed and released
        scroll,
        text,
        key,
        release,  // ends a held button press
    };

    enum class ScrollPhase { began, changed, ended, cancelled };

    Action action = Action::move;
    std::optional<ScrollPhase> scrollPhase;
    std::uint32_t generation = 0;  // the capture generation the coordinates refer to
    std::optional<std::uint64_t> pointerRevision;
    std::optional<double> dragOffsetX;  // drag travel, multiples of the picture's width
    std::optional<double> dragOffsetY;  // drag travel, multiples of the picture's height
    double x = 0;
    double y = 0;
    std::string text;
    std::uint16_t key = 0;         // virtual key code
    std::uint64_t modifiers = 0;   // event flag bits

    // Core event flags a key command may carry: Shift, Control, Option, Command.
    static constexpr std::uint64_t allowedModifiers = 0x1E0000;

    InputCommand() = default;
    // A command without scroll phase, pointer revision or drag travel, for
    // generation 0.
    InputCommand(Action action, double x, double y, std::string text, std::uint16_t key, std::uint64_t modifiers);

    bool isPointerAction() const;

    // Checks the command before anything acts on it. Fails, by the first
    // broken rule, with "Invalid drag travel.", "Invalid input command.",
    // "Pointer outside source." or "Scroll exceeds limit.".
    void validate() const;

    bool operator==(const InputCommand&) const = default;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("action", &InputCommand::action),
                          json::field("scrollPhase", &InputCommand::scrollPhase),
                          json::field("generation", &InputCommand::generation),
                          json::field("pointerRevision", &InputCommand::pointerRevision),
                          json::field("dragOffsetX", &InputCommand::dragOffsetX),
                          json::field("dragOffsetY", &InputCommand::dragOffsetY),
                          json::field("x", &InputCommand::x),
                          json::field("y", &InputCommand::y),
                          json::field("text", &InputCommand::text),
                          json::field("key", &InputCommand::key),
                          json::field("modifiers", &InputCommand::modifiers)};
    }
};

}  // namespace orvia

template <>
struct orvia::json::EnumNames<orvia::InputCommand::Action> {
    using A = orvia::InputCommand::Action;
    static constexpr std::array cases{std::pair{A::move, std::string_view("move")},
                                      std::pair{A::down, std::string_view("down")},
                                      std::pair{A::up, std::string_view("up")},
                                      std::pair{A::rightClick, std::string_view("rightClick")},
                                      std::pair{A::scroll, std::string_view("scroll")},
                                      std::pair{A::text, std::string_view("text")},
                                      std::pair{A::key, std::string_view("key")},
                                      std::pair{A::release, std::string_view("release")}};
};

template <>
struct orvia::json::EnumNames<orvia::InputCommand::ScrollPhase> {
    using P = orvia::InputCommand::ScrollPhase;
    static constexpr std::array cases{std::pair{P::began, std::string_view("began")},
                                      std::pair{P::changed, std::string_view("changed")},
                                      std::pair{P::ended, std::string_view("ended")},
                                      std::pair{P::cancelled, std::string_view("cancelled")}};
};
