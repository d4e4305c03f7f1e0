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

// `--identity-pin`: the Mac's pin (its identity loaded or created) and a
// line break. When the identity can be neither loaded nor created, the error
// goes to `err` and the status is 1.
int printIdentityPin(std::ostream& out, std::ostream& err);

// `--diagnose`: the two permissions as one line of JSON with sorted keys.
int printDiagnosis(std::ostream& out);

}  // namespace orvia
