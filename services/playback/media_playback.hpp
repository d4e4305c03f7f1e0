#pragma once
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "base/task.hpp"
#include "core/records/playback.hpp"

namespace orvia {

// What plays on the Mac and the source that the media controls follow. Main
// executor only.
class MediaPlayback {
public:
    virtual ~MediaPlayback() = default;

    // Forgets the chosen source and the playback state.
    virtual void clear() = 0;
    // Makes the app with this bundle identifier the source; throws "This app
    // closed. Refresh the source list." when it no longer runs.
    virtual Task<void> selectSource(std::string bundleIdentifier) = 0;

    // Learns again what the source plays; never fails.
    virtual Task<void> refresh() = 0;
    // Sends a media command to the source; throws OrviaError with the text
    // for the phone.
    virtual Task<void> command(std::string name) = 0;

    // Lists the running apps again, off the main executor; the two answers
    // below come from the latest list. Never fails (an unreadable desktop
    // lists nothing).
    virtual Task<void> refreshSources() = 0;
    // The running apps the phone may choose from.
    virtual std::vector<MediaPlayerInfo> playerSources() = 0;
    // The chosen source's display name, while it runs.
    virtual std::optional<std::string> selectedName() = 0;
    // The chosen source's bundle identifier.
    virtual std::optional<std::string> selected() const = 0;
    // What the source plays, as last learned.
    virtual std::optional<PlaybackInfo> snapshot() const = 0;
    // The 64×64 PNG icon of the web service that plays, for browser media.
    virtual std::optional<Bytes> siteIcon() const = 0;
    // A sentence for the phone when details are missing.
    virtual std::optional<std::string> notice() const = 0;
};

}  // namespace orvia
