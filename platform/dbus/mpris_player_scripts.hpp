#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sdbus-c++/sdbus-c++.h>

#include "base/serial_queue.hpp"
#include "services/playback/player_scripts.hpp"

namespace orvia {

// The player layer over MPRIS on the session bus. An application's players
// are the MPRIS instances ("org.mpris.MediaPlayer2.*") whose process is the
// application's process or one of its descendants; a browser's media are its
// players, identified by their bus names. Status reads the player's
// `PlaybackStatus` and `Metadata`; the commands are `PlayPause`, `Next` and
// `Previous`. Nothing is ever run through a shell or as script text. Calls
// run one at a time on the layer's own queue, each waiting at most the
// timeout.
class MprisPlayerScripts final : public PlayerScripts {
public:
    static constexpr std::size_t maximumMedia = 32;

    // `connection` is the session bus in the host, a private bus in tests.
    explicit MprisPlayerScripts(std::unique_ptr<sdbus::IConnection> connection,
                                double timeoutSeconds = PlayerScripts::timeoutSeconds);
    // A layer on the session bus, or none (after one log line) when the bus
    // cannot be reached.
    static std::shared_ptr<PlayerScripts> create();
    ~MprisPlayerScripts() override;

    Task<bool> hasPlayer(RunningApplication app) override;
    Task<std::vector<std::string>> playerStatus(RunningApplication app) override;
    Task<std::vector<std::string>> browserScan(RunningApplication app) override;
    Task<std::vector<std::string>> playerCommand(RunningApplication app, std::string command) override;
    Task<std::vector<std::string>> browserToggle(RunningApplication app, std::string mediaID) override;

private:
    struct PlayerState {
        std::string status;  // "Playing", "Paused", "Stopped"
        std::string title;
        std::string artist;
        std::optional<std::string> url;
        bool canControl = true;
    };

    // The bus names of the application's players, in name order.
    std::vector<std::string> playersOf(const RunningApplication& app);
    PlayerState state(const std::string& busName);
    void call(const std::string& busName, const std::string& method);
    std::vector<std::string> status(const RunningApplication& app);
    std::vector<std::string> scan(const RunningApplication& app);

    std::unique_ptr<sdbus::IConnection> connection_;
    std::uint64_t timeoutMicroseconds_;
    // Last, so that a call still queued ends before the connection goes.
    SerialQueue queue_{"Orvia.playerScripts"};
};

}  // namespace orvia
