#include <iostream>
#include <string>
#include <vector>

#include "app/host_library.hpp"
#include "app/program_modes.hpp"

// The switches that only print run here; everything else runs in the host
// library, loaded only then.
int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv, argv + argc);
    switch (orvia::programMode(arguments)) {
        case orvia::ProgramMode::identityPin: return orvia::printIdentityPin(std::cout, std::cerr);
        case orvia::ProgramMode::diagnose: return orvia::printDiagnosis(std::cout);
        default: return orvia::runInHostLibrary(argc, argv, std::cerr);
    }
}
