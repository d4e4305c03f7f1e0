#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvia {

// An application as its desktop entry describes it.
struct ApplicationEntry {
    std::string id;  // the file name without ".desktop", e.g. "org.gnome.TextEditor"
    std::string name;
    std::filesystem::path path;
    std::optional<std::string> startupWMClass;
};

// The desktop entries of the installed applications, read from the
// "applications" folders of $XDG_DATA_HOME and $XDG_DATA_DIRS (the first
// entry of an id wins). Nothing in an entry is ever run.
class ApplicationEntries {
public:
    // Reads the folders of the environment.
    static ApplicationEntries load();
    // Reads the given "applications" folders.
    static ApplicationEntries load(const std::vector<std::filesystem::path>& folders);

    // The entry of a window's application, by its WM_CLASS: an entry whose
    // StartupWMClass equals the class name, else one whose id equals it or
    // ends with "." and it (letter case aside).
    const ApplicationEntry* match(const std::optional<std::string>& className,
                              const std::optional<std::string>& instanceName) const;

    std::size_t size() const { return entries_.size(); }

private:
    std::vector<ApplicationEntry> entries_;
};

}  // namespace orvia
