/*
 * Builds a list of applications from desktop entry files and finds the one a window belongs to.
 * Loading walks the folders in order and keeps the entries that parse; matching searches that list
 * in memory and opens no file. A match points into the list, so it must not outlive the
 * ApplicationEntries object.
 */
#include "platform/x11/application_entries.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>

#include "platform/posix/spawn_launcher.hpp"

namespace orvia {
namespace {

std::string lower(std::string text) {
    // std::tolower is undefined for negative values other than EOF, hence the unsigned char
    // parameter.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::optional<ApplicationEntry> readEntry(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    ApplicationEntry entry;
    entry.id = path.stem().string();
    entry.path = path;
    bool inMain = false;
    bool hidden = false;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            // Any other group turns reading off, so a Name in a later group, such as a desktop
            // action's, cannot overwrite the application's.
            inMain = line == "[Desktop Entry]";
            continue;
        }
        if (!inMain) continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        if (key == "Name") entry.name = value;
        else if (key == "StartupWMClass") entry.startupWMClass = value;
        else if (key == "Hidden" && value == "true") hidden = true;
    }
    if (hidden || entry.name.empty()) return std::nullopt;
    return entry;
}

}  // namespace

ApplicationEntries ApplicationEntries::load() { return load(xdgApplicationFolders().applications); }

ApplicationEntries ApplicationEntries::load(const std::vector<std::filesystem::path>& folders) {
    ApplicationEntries entries;
    std::set<std::string> seen;
    for (const auto& folder : folders) {
        // With an error code, a folder that cannot be opened yields an empty iteration instead of
        // an exception.
        std::error_code error;
        for (const auto& file : std::filesystem::directory_iterator(folder, error)) {
            if (file.path().extension() != ".desktop") continue;
            if (seen.contains(file.path().stem().string())) continue;
            if (auto entry = readEntry(file.path())) {
                seen.insert(entry->id);
                entries.entries_.push_back(std::move(*entry));
            }
        }
    }
    return entries;
}

const ApplicationEntry* ApplicationEntries::match(const std::optional<std::string>& className,
                                          const std::optional<std::string>& instanceName) const {
    // Both passes run for the class name first, so its match by id beats a StartupWMClass match of
    // the instance name.
    for (const auto* name : {&className, &instanceName}) {
        if (!*name || (*name)->empty()) continue;
        const std::string wanted = lower(**name);
        for (const auto& entry : entries_)
            if (entry.startupWMClass && lower(*entry.startupWMClass) == wanted) return &entry;
        for (const auto& entry : entries_) {
            const std::string id = lower(entry.id);
            // "TextEditor" finds "org.gnome.TextEditor", but "Editor" does not, because the dot
            // must come right before the name.
            if (id == wanted || (id.size() > wanted.size() && id.ends_with("." + wanted))) return &entry;
        }
    }
    return nullptr;
}

}  // namespace orvia
