#include "app/host_library.hpp"

#include <exception>
#include <ostream>

#include "base/shared_library.hpp"

namespace orvia {

int runInHostLibrary(int argc, char** argv, std::ostream& err) {
    HostLibraryEntry* entry = nullptr;
    try {
        static SharedLibrary library({hostLibraryName});
        entry = library.function<HostLibraryEntry>(hostLibraryEntry);
    } catch (const std::exception& error) {
        err << error.what() << '\n' << std::flush;
        return 1;
    }
    return entry(argc, argv);
}

}  // namespace orvia
