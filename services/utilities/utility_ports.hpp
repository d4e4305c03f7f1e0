#pragma once
#include <memory>

#include "services/microphone/phone_microphone_preference.hpp"
#include "services/playback/media_playback.hpp"
#include "services/utilities/host_utilities.hpp"
#include "services/utilities/phone_audio_route.hpp"
#include "services/utilities/source_icons.hpp"

namespace orvia {

// The Controls services as the session holds them: one port for each of its
// users. The ports may share one object behind them.
struct UtilityPorts {
    std::shared_ptr<HostUtilities> controls;  // the actions, the status and its pushes
    std::shared_ptr<PhoneMicrophonePreference> microphone;
    std::shared_ptr<SourceIconRegistry> sourceIcons;
    std::shared_ptr<PhoneAudioRoute> phoneAudioRoute;
    std::shared_ptr<MediaPlayback> playback;  // what plays, and the choice of player
};

}  // namespace orvia
