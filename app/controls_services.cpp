/*
 * Assembles the file library and the Controls services from the platform's adapters. One function
 * fills the file library's services at once; the other two return closures that build their
 * objects later, when the caller says whether side effects are allowed. The offers made by the
 * first closure are meant as input to the second, and when both are given the same file services
 * they share one user defaults object.
 */
#include "app/controls_services.hpp"

#include <exception>

#include "app/host_audio_services.hpp"
#include "base/log.hpp"
#include "files/library/file_name_index.hpp"
#include "files/library/file_offers.hpp"
#include "platform/posix/empty_finder_selection.hpp"
#include "platform/posix/json_user_defaults.hpp"
#include "platform/posix/spawn_launcher.hpp"
#include "platform/posix/user_folders.hpp"
#include "platform/pulse/pulse_audio_hardware.hpp"
#include "platform/qt/qt_file_thumbnailer.hpp"
#include "platform/qt/qt_icon_renderer.hpp"
#include "platform/x11/x11_clipboard.hpp"
#include "services/utilities/system_utilities.hpp"

namespace orvia {

FileLibraryServices programFileLibraryServices(Executor& main) {
    FileLibraryServices files;
    // Kept as a plain pointer, so the executor must outlive everything built from these services.
    files.main = &main;
    files.defaults = std::make_shared<JsonUserDefaults>(JsonUserDefaults::defaultPath());
    files.home = homeFolder();
    files.index = std::make_shared<NoFileNameIndex>();
    files.thumbnailer = std::make_shared<QtFileThumbnailer>();
    files.finderSelection = std::make_shared<EmptyFinderSelection>();
    return files;
}

std::function<std::shared_ptr<HostFileOffers>(bool)> fileOffersService(FileLibraryServices files) {
    // The closure holds its own copy of the services; each call makes a new library over the same
    // shared adapters.
    return [files](bool allowsSideEffects) -> std::shared_ptr<HostFileOffers> {
        return std::make_shared<FileOffers>(std::make_unique<FileLibrary>(files, allowsSideEffects));
    };
}

std::function<UtilityPorts(bool, std::shared_ptr<HostFileOffers>)> controlsServices(
    Executor& main, std::shared_ptr<Permissions> permissions, FileLibraryServices files,
    std::shared_ptr<PulseConnection> audioServer, std::function<MicrophoneSetupState()> microphoneSetup) {
    // The executor is captured by reference and must outlive the closure. Of the file services
    // only the defaults are kept.
    return [&main, permissions, defaults = files.defaults, audioServer, microphoneSetup](
               bool allowsSideEffects, std::shared_ptr<HostFileOffers> offers) -> UtilityPorts {
        const Logger log("Utilities");
        UtilityServices services;
        services.main = &main;
        services.audio = std::make_shared<PulseAudioHardware>(audioServer);
        services.microphoneSetup = microphoneSetup;
        services.defaults = defaults;
        try {
            // The one step with its own handler: when the clipboard cannot be made, the field
            // stays unset and the remaining services are still built.
            services.pasteboard = std::make_shared<X11Clipboard>();
        } catch (const std::exception& error) {
            log.error(std::string(error.what()) + " The clipboard is the host's own.");
        }
        services.folders = xdgApplicationFolders();
        services.launcher = std::make_shared<SpawnLauncher>();
        services.icons = std::make_shared<QtIconRenderer>();
        services.files = std::move(offers);
        services.playback = makeMediaPlayback();
        // Asks at each call instead of storing an answer, so a grant given later is seen. The
        // closure also keeps the permissions alive.
        services.accessibilityTrusted = [permissions] { return permissions->accessibilityGranted(); };
        return SystemUtilities::ports(std::make_shared<SystemUtilities>(std::move(services), allowsSideEffects));
    };
}

}  // namespace orvia
