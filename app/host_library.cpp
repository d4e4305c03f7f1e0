#include "app/host_library.hpp"

#include <exception>
#include <filesystem>
#include <ostream>
#include <string>
#include <system_error>

#include "base/shared_library.hpp"

namespace orvia {

namespace {

// The library by its full path beside this program. A name alone would leave
// the search to the caller of dlopen, which under a sanitizer is its runtime
// library rather than the program with its own search path.
std::string hostLibraryPath() {
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return hostLibraryName;
    return (program.parent_path().parent_path() / "lib" / "orvia" / hostLibraryName).string();
}

}  // namespace

int runInHostLibrary(int argc, char** argv, std::ostream& err) {
    HostLibraryEntry* entry = nullptr;
    try {
        static SharedLibrary library({hostLibraryPath()});
        entry = library.function<HostLibraryEntry>(hostLibraryEntry);
    } catch (const std::exception& error) {
        err << error.what() << '\n' << std::flush;
        return 1;
    }
    return entry(argc, argv);
}

}  // namespace orvia
