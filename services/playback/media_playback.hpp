#pragma once
#include <string>

#include "base/task.hpp"

namespace orvia {

// What plays on the Mac and the source that the media controls follow.
class MediaPlayback {
public:
    virtual ~MediaPlayback() = default;

    // Forgets the chosen source and the playback state.
    virtual void clear() = 0;
    // Makes the app with this bundle identifier the source; throws "This app
    // closed. Refresh the source list." when it no longer runs.
    virtual Task<void> selectSource(std::string bundleIdentifier) = 0;
};

}  // namespace orvia
