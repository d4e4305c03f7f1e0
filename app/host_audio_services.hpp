#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/pulse/pulse_connection.hpp"
#include "services/audio/audio_capture_system.hpp"
#include "services/audio/host_audio.hpp"
#include "services/playback/media_playback.hpp"

namespace orvia {

// The applications that own a window on the X display ($DISPLAY, or
// `display`), each once; none without a display. Any thread.
std::function<std::vector<RunningApplication>()> displayApplications(std::optional<std::string> display = std::nullopt);

// The media playback of Controls: players over MPRIS on the session bus,
// the web services' icons fetched from their sites.
std::unique_ptr<MediaPlayback> makeMediaPlayback();

// The host's capture of the computer's sound: the audio server's players
// through `audioServer`, the running applications from the X display
// ($DISPLAY, or `display`; none without a display).
std::unique_ptr<HostAudio> makeHostAudio(std::shared_ptr<PulseConnection> audioServer,
                                         std::optional<std::string> display = std::nullopt);

}  // namespace orvia
