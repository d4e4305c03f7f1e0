/*
 * Sends the program's arguments to the mode they select and returns that mode's exit status. The
 * capture self-test is run here too, on a main loop of its own that lasts until the probe has its
 * verdict.
 */
#include "app/program.hpp"

#include <memory>
#include <ostream>

#include "app/live_capture_probe.hpp"
#include "app/x11_capture.hpp"
#include "base/main_loop.hpp"

namespace orvia {

int runOrviaMac(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    switch (programMode(arguments)) {
        case ProgramMode::identityPin: return printIdentityPin(out, err);
        case ProgramMode::diagnose: return printDiagnosis(out);
        case ProgramMode::audioCheck: return runAudioCheckProgram(arguments, out);
        case ProgramMode::captureCheck: return runCaptureCheck(arguments, out);
        case ProgramMode::host: break;
    }
    return runHost(arguments);
}

int runCaptureCheck(const std::vector<std::string>& arguments, std::ostream& out) {
    const std::int64_t requested = captureFrameRateOption(arguments);
    MainLoop main;
    auto probe = LiveCaptureProbe::create(
        main, [](CaptureSinks sinks) { return makeX11CaptureEngine(std::move(sinks)).engine; }, out);
    bool passed = false;
    auto test = spawn(main, [&]() -> Task<void> {
        // The verdict is stored before stop() lets run() return below. The locals captured by
        // reference stay alive because this function blocks in run() until then.
        passed = co_await probe->run(requested);
        main.stop();
    });
    main.run();
    return passed ? 0 : 1;
}

}  // namespace orvia
