#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "base/bytes.hpp"
#include "base/clock.hpp"
#include "base/date.hpp"
#include "base/log.hpp"
#include "screen/capture/capture_selection_geometry.hpp"
#include "screen/input/input_service.hpp"
#include "session/topics/session_topic.hpp"

namespace orvia {

// Remote input, one topic of the remote session: the controller's `input`
// messages, counted in a window of a second, turned into input on the shared
// picture through the input service, and paused while the shared window's
// application is not in front. It owns the input service; held input is
// released when the session ends.
//
// Main executor only.
class RemoteInput final : public SessionTopic {
public:
    static constexpr int messagesPerWindow = 500;

    // What the topic asks of the rest of the host, bound by the owner.
    struct Links {
        // What the capture shows: the shared window's process, the picture's
        // generation, and where input lands in it.
        std::shared_ptr<CaptureSelectionGeometry> selection;
        // Whether a controller is connected.
        std::function<bool()> hasController;
        // Whether the capture is between two sources.
        std::function<bool()> isTransitioning;
        // The pointer revision that an input command carried.
        std::function<void(std::uint64_t)> notePointerRevision;
    };

    RemoteInput(const Clocks& clocks, std::unique_ptr<InputService> service);
    RemoteInput(const RemoteInput&) = delete;
    RemoteInput& operator=(const RemoteInput&) = delete;
    void setLinks(Links links) { links_ = std::move(links); }

    // The input service: Controls presses its shortcuts, and the session
    // releases held input through it.
    InputService& service() { return *service_; }

    // The controller's `input`; throws the refusal for the phone.
    void receive(const Bytes& body);
    // Another application came to the front.
    void focusChanged();

    void channelClosed(const Channel& channel) override;
    // Held input is released once recovery has ended.
    void endSession(const SessionEnd& end) override;

    bool pausedForFocus() const { return pausedForFocus_; }
    Date windowStart() const { return window_; }

private:
    void setPausedForFocus(bool paused);

    const Clocks& clocks_;
    std::unique_ptr<InputService> service_;
    Links links_;
    int count_ = 0;
    Date window_;
    bool pausedForFocus_ = false;
    Logger log_{"RemoteInput"};
};

}  // namespace orvia
