/*
 * Opens a library on demand by trying its names in order, and looks up functions in the handle it
 * keeps.
 */
#include "base/shared_library.hpp"

#include <dlfcn.h>

#include <stdexcept>

namespace orvia {

SharedLibrary::SharedLibrary(std::vector<std::string> names) : names_(std::move(names)) {}

void* SharedLibrary::open() {
    // Held during loading too, so callers racing for the first use share one handle.
    const std::lock_guard lock(mutex_);
    if (handle_) return handle_;
    std::string reasons;
    for (const auto& name : names_) {
        handle_ = ::dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL);
        if (handle_) return handle_;
        // Read before the next dlopen, whose failure would replace this text.
        const char* reason = ::dlerror();
        reasons += std::string(reasons.empty() ? "" : "; ") + (reason ? reason : name);
    }
    throw std::runtime_error("The library " + (names_.empty() ? std::string() : names_.front()) +
                             " cannot be loaded: " + reasons);
}

void* SharedLibrary::symbol(const char* name) {
    void* library = open();
    void* address = ::dlsym(library, name);
    if (!address) {
        // names_ is not empty here: open() throws unless one of its names loaded.
        throw std::runtime_error("The library " + names_.front() + " has no function " + name + ".");
    }
    return address;
}

}  // namespace orvia
