// `--audio-check` as the program runs it: the real capture, the real
// Controls services (side effects allowed) and the probe sound through the
// audio server, on the program's main loop.
#include <memory>
#include <ostream>

#include "app/audio_check.hpp"
#include "app/controls_services.hpp"
#include "app/host_audio_services.hpp"
#include "app/probe_sound.hpp"
#include "app/program.hpp"
#include "base/main_loop.hpp"
#include "platform/x11/x11_permissions.hpp"

namespace orvia {

int runAudioCheckProgram(const std::vector<std::string>& arguments, std::ostream& out) {
    MainLoop main;
    const auto audioServer = PulseConnection::open(std::nullopt, "Orvia");
    const FileLibraryServices files = programFileLibraryServices(main);
    const auto utilities = controlsServices(main, std::make_shared<X11Permissions>(), files, audioServer,
                                            [] { return MicrophoneSetupState::notInstalled; })(
        true, fileOffersService(files)(true));
    const auto audio = makeHostAudio(audioServer);
    ProbeSound sound;
    bool passed = false;
    auto check = spawn(main, [&]() -> Task<void> {
        passed = co_await runAudioCheck(arguments, AudioCheckParts{*audio, *utilities.controls, *utilities.phoneAudioRoute, [&] { sound.play(); }, out});
        main.stop();
    });
    main.run();
    return passed ? 0 : 1;
}

}  // namespace orvia
