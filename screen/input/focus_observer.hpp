#pragma once
#include <cstdint>
#include <functional>
#include <optional>

namespace orvia {

// Which application is in front of the desktop, and when that changes.
class FocusObserver {
public:
    virtual ~FocusObserver() = default;

    // The process id of the application in front; none when no window is
    // active or its process is unknown. Main executor.
    virtual std::optional<std::int32_t> frontmostProcessID() const = 0;

    // Called on the main executor whenever another window becomes active.
    // Set once, before the observer is started by its owner.
    virtual void setOnApplicationActivated(std::function<void()> callback) = 0;
};

}  // namespace orvia
