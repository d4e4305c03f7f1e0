#pragma once
#include <iosfwd>
#include <string>
#include <vector>

namespace orvia {

// The keychain service of the program (its bundle identifier).
inline constexpr const char* programService = "dev.lantrevo.orvia.mac";

// What the program runs: the mode of the first switch found, the switches
// looked for in this order, each matched as a whole argument (the program
// path, first, is not one); without a switch, the host. Option arguments
// (`--audio-check-bundle`, `--capture-fps`) are no switches.
enum class ProgramMode { identityPin, diagnose, audioCheck, captureCheck, host };
ProgramMode programMode(const std::vector<std::string>& arguments);

// The program's entry: the first switch present, matched as a whole
// argument, decides the mode; without one the host runs until SIGTERM or
// SIGINT. `arguments` holds them all, the program path first. Returns the
// exit status.
int runOrviaMac(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

// `--identity-pin`: the Mac's pin (its identity loaded or created) and a
// line break. When the identity can be neither loaded nor created, the error
// goes to `err` and the status is 1.
int printIdentityPin(std::ostream& out, std::ostream& err);

// `--diagnose`: the two permissions as one line of JSON with sorted keys.
int printDiagnosis(std::ostream& out);

// `--audio-check`: the audio self-test against the audio server; its lines,
// and 0 when it passed, else 1.
int runAudioCheckProgram(const std::vector<std::string>& arguments, std::ostream& out);

// `--capture-check`: the capture self-test on the X display; one line of JSON,
// and 0 when it passed, else 1.
int runCaptureCheck(const std::vector<std::string>& arguments, std::ostream& out);

// No switch: the host on the program's main loop with the real adapters.
int runHost(const std::vector<std::string>& arguments);

}  // namespace orvia
