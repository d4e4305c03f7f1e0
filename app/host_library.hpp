#pragma once
#include <iosfwd>

namespace orvia {

// The program's file name of the library that holds the host and its
// self-tests, in <prefix>/lib/orvia beside the program's other libraries.
inline constexpr const char* hostLibraryName = "libOrviaMacHost.so";

// The function of the host library that the program calls with its own
// arguments: runOrviaMac with the standard streams.
inline constexpr const char* hostLibraryEntry = "orviaMacRun";
using HostLibraryEntry = int(int argc, char** argv);

// Runs the program's arguments in the host library, which is loaded only
// now: the switches that only print run without the window toolkit, the
// audio and desktop libraries that the host needs. When the library cannot
// be loaded the reason goes to `err` and the status is 1.
int runInHostLibrary(int argc, char** argv, std::ostream& err);

}  // namespace orvia
