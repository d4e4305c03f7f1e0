#pragma once
#include <cstdint>
#include <functional>
#include <optional>

#include "core/input/input_command.hpp"
#include "screen/geometry/screen_rect.hpp"

namespace orvia {

// Turns the phone's input commands into events of the local desktop. Used on
// the main executor only.
class InputService {
public:
    virtual ~InputService() = default;

    // Injects one validated command within `bounds`. Throws OrviaError (or a
    // system error) whose text the phone is shown.
    virtual void handleInputCommand(const InputCommand& command) = 0;

    // Releases whatever is held (a pressed button, a drag). Harmless when
    // nothing is.
    virtual void releaseInput() = 0;

    // Presses a keyboard shortcut in the front application; throws on failure.
    virtual void sendShortcut(std::uint16_t key, std::uint64_t modifiers) = 0;

    // Whether the primary button is held down by a remote command.
    virtual bool held() const = 0;

    // The picture area that pointer positions map onto; the zero rectangle
    // when nothing is shared.
    virtual void setBounds(const ScreenRect& bounds) = 0;
    virtual ScreenRect bounds() const = 0;

    // The process id of the application in front, when the desktop has one.
    virtual std::optional<std::int32_t> frontmostProcessID() const = 0;

    // Called on the main executor whenever another application comes to the
    // front. Set once by the host.
    virtual void setOnApplicationActivated(std::function<void()> callback) = 0;
};

}  // namespace orvia
