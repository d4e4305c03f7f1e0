#pragma once
#include <iosfwd>
#include <string>
#include <vector>

#include "app/program_modes.hpp"

namespace orvia {

// The program's entry: the first switch present, matched as a whole
// argument, decides the mode; without one the host runs until SIGTERM or
// SIGINT. `arguments` holds them all, the program path first. Returns the
// exit status.
int runOrviaMac(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

// `--audio-check`: the audio self-test against the audio server; its lines,
// and 0 when it passed, else 1.
int runAudioCheckProgram(const std::vector<std::string>& arguments, std::ostream& out);

// `--capture-check`: the capture self-test on the X display; one line of JSON,
// and 0 when it passed, else 1.
int runCaptureCheck(const std::vector<std::string>& arguments, std::ostream& out);

// No switch: the host on the program's main loop with the real adapters.
int runHost(const std::vector<std::string>& arguments);

}  // namespace orvia
