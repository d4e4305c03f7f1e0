#pragma once
#include <mutex>
#include <string>
#include <vector>

namespace orvia {

// A shared library of the system that is opened the first time one of its
// functions is wanted and then stays open for the rest of the process. A
// program that needs a large library (with its own long list of libraries)
// only for work that may never come, such as encoding video, pays for
// loading it when that work starts, not at every start. Thread-safe.
class SharedLibrary {
public:
    // `names`: file names of the library (its sonames), tried in turn the way
    // the dynamic linker finds a library the program was linked against.
    explicit SharedLibrary(std::vector<std::string> names);
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // The address of the library's function `name`, opening the library on
    // the first call. Throws std::runtime_error naming the library when it
    // cannot be opened (a later call tries again) or lacks the function.
    void* symbol(const char* name);

    template <typename Function>
    Function* function(const char* name) {
        return reinterpret_cast<Function*>(symbol(name));
    }

private:
    void* open();  // functions are bound at their first call, as at a program's start

    const std::vector<std::string> names_;
    std::mutex mutex_;
    void* handle_ = nullptr;  // never closed: functions taken from it stay valid
};

}  // namespace orvia
