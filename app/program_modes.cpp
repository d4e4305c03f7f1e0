/*
 * Chooses the program's mode from its arguments and carries out the two modes that only print.
 * Both write one line and flush it, but only the identity pin reports a failure through its
 * status.
 */
#include "app/program_modes.hpp"

#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <ostream>

#include "base/clock.hpp"
#include "core/identity/local_identity.hpp"
#include "core/identity/vault.hpp"
#include "core/json/json.hpp"
#include "platform/posix/file_keychain.hpp"
#include "platform/x11/x11_permissions.hpp"

namespace orvia {

namespace {

bool has(const std::vector<std::string>& arguments, const std::string& name) {
    // The search starts after the program path. An empty list has no path to skip, and an offset
    // of 1 would then lie past its end.
    return std::find(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end(), name) != arguments.end();
}

}  // namespace

ProgramMode programMode(const std::vector<std::string>& arguments) {
    // The order of these tests decides, not the order on the command line: "--capture-check
    // --diagnose" selects diagnose.
    if (has(arguments, "--identity-pin")) return ProgramMode::identityPin;
    if (has(arguments, "--diagnose")) return ProgramMode::diagnose;
    if (has(arguments, "--audio-check")) return ProgramMode::audioCheck;
    if (has(arguments, "--capture-check")) return ProgramMode::captureCheck;
    return ProgramMode::host;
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

int printDiagnosis(std::ostream& out) {
    X11Permissions permissions;
    // The map keeps its keys sorted, so "accessibility" precedes "screenRecording" in the report.
    // A permission that is not granted is reported as false and leaves the status at 0.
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
