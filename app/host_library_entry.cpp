// The entry of the host library (see host_library.hpp).
#include <iostream>
#include <type_traits>
#include <string>
#include <vector>

#include "app/host_library.hpp"
#include "app/program.hpp"

// Copies the C arguments into strings and hands them to runOrviaMac with the standard streams,
// under an unmangled name that a symbol lookup can find.
extern "C" __attribute__((visibility("default"))) int orviaMacRun(int argc, char** argv) {
    static_assert(std::is_same_v<decltype(orviaMacRun), orvia::HostLibraryEntry>);
    const std::vector<std::string> arguments(argv, argv + argc);
    return orvia::runOrviaMac(arguments, std::cout, std::cerr);
}
