#pragma once
// The Controls utilities of an in-process host whose file library is the real
// one, over a test's own home folder.
#include <filesystem>
#include <functional>
#include <memory>

#include "base/executor.hpp"
#include "files/library/file_library.hpp"
#include "files/library/file_name_index.hpp"
#include "files/library/file_offers.hpp"
#include "platform/posix/empty_finder_selection.hpp"
#include "platform/posix/json_user_defaults.hpp"
#include "services/utilities/system_utilities.hpp"
#include "session/host_environment.hpp"
#include "testing/fake_audio_hardware.hpp"
#include "testing/fake_host_services.hpp"

namespace orvia::testing {

// Gives an in-process host the real file library of `home`, its settings in
// the file `defaults`, on `main`, with `thumbnailer` for previews (none when
// absent); the rest of the Controls (audio devices, media players) are fakes
// that record in `journal`, the virtual microphone is not installed and
// Accessibility is not granted.
inline void useRealFileLibrary(HostServiceFactories& services, Executor& main, std::filesystem::path defaults,
                               std::filesystem::path home, std::shared_ptr<CallJournal> journal,
                               std::shared_ptr<FileThumbnailer> thumbnailer = nullptr) {
    FileLibraryServices files;
    files.main = &main;
    files.defaults = std::make_shared<JsonUserDefaults>(defaults);
    files.home = std::move(home);
    files.index = std::make_shared<NoFileNameIndex>();
    files.thumbnailer = std::move(thumbnailer);
    files.finderSelection = std::make_shared<EmptyFinderSelection>();
    services.fileOffers = [files](bool allowsSideEffects) -> std::shared_ptr<HostFileOffers> {
        return std::make_shared<FileOffers>(std::make_unique<FileLibrary>(files, allowsSideEffects));
    };
    services.utilities = [&main, defaults = files.defaults, journal = std::move(journal)](
                             bool allowsSideEffects,
                             std::shared_ptr<HostFileOffers> offers) -> UtilityPorts {
        UtilityServices controls;
        controls.main = &main;
        controls.audio = std::make_shared<FakeAudioHardware>();
        controls.defaults = defaults;
        controls.files = std::move(offers);
        controls.playback = std::make_unique<FakeMediaPlayback>(journal);
        controls.microphoneSetup = [] { return MicrophoneSetupState::notInstalled; };
        controls.accessibilityTrusted = [] { return false; };
        return SystemUtilities::ports(std::make_shared<SystemUtilities>(std::move(controls), allowsSideEffects));
    };
}

}  // namespace orvia::testing
