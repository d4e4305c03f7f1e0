#include "app/program.hpp"

#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <ostream>

#include "app/live_capture_probe.hpp"
#include "app/x11_capture.hpp"
#include "base/clock.hpp"
#include "base/main_loop.hpp"
#include "core/identity/local_identity.hpp"
#include "core/identity/vault.hpp"
#include "core/json/json.hpp"
#include "platform/posix/file_keychain.hpp"
#include "platform/x11/x11_permissions.hpp"

namespace orvia {

namespace {

bool has(const std::vector<std::string>& arguments, const std::string& name) {
    return std::find(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end(), name) != arguments.end();
}

}  // namespace

ProgramMode programMode(const std::vector<std::string>& arguments) {
    if (has(arguments, "--identity-pin")) return ProgramMode::identityPin;
    if (has(arguments, "--diagnose")) return ProgramMode::diagnose;
    if (has(arguments, "--audio-check")) return ProgramMode::audioCheck;
    if (has(arguments, "--capture-check")) return ProgramMode::captureCheck;
    return ProgramMode::host;
}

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

int printIdentityPin(std::ostream& out, std::ostream& err) {
    try {
        const Vault vault(std::make_shared<FileKeychain>(FileKeychain::defaultRoot()), programService);
        const LocalIdentity identity(vault, SystemClocks::shared());
        out << identity.pin() << '\n' << std::flush;
        return 0;
    } catch (const std::exception& error) {
        err << error.what() << '\n' << std::flush;
        return 1;
    }
}

int runCaptureCheck(const std::vector<std::string>& arguments, std::ostream& out) {
    const std::int64_t requested = captureFrameRateOption(arguments);
    MainLoop main;
    auto probe = LiveCaptureProbe::create(
        main, [](CaptureSinks sinks) { return makeX11CaptureEngine(std::move(sinks)).engine; }, out);
    bool passed = false;
    auto test = spawn(main, [&]() -> Task<void> {
        passed = co_await probe->run(requested);
        main.stop();
    });
    main.run();
    return passed ? 0 : 1;
}

int printDiagnosis(std::ostream& out) {
    X11Permissions permissions;
    const std::map<std::string, bool> report{{"accessibility", permissions.accessibilityGranted()},
                                             {"screenRecording", permissions.screenRecordingGranted()}};
    try {
        const auto line = json::encode(report);
        out << line << '\n' << std::flush;
    } catch (const std::exception&) {
        // Nothing is printed.
    }
    return 0;
}

}  // namespace orvia
