#pragma once
#include <QWidget>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/uuid.hpp"
#include "files/library/host_file_library.hpp"

namespace orvia::ui {

// What the File Access section shows of the file library.
struct FileLibraryState {
    std::set<std::string> allowedPeers;  // phones that may browse the personal files
    std::vector<HostFileLibrary::Folder> folders;
    std::optional<std::string> notice;

    static FileLibraryState of(const HostFileLibrary& library);
};

// What the File Access section's controls do.
struct FileAccessActions {
    std::function<void(bool)> setShowingFileLibrary;  // the section's header
    std::function<void()> turnOff;                    // "Turn Off"
    std::function<void(const Uuid&)> removeFolder;    // a folder row's remove button
    std::function<void()> addFolder;                  // "Add Folder or Drive…"
};

// The collapsible "File Access" section: whether a phone may browse the
// personal files, the folders added for the phone, and the button that adds
// more (disabled at the library's limit of folders). Built from the state.
class HostAvailableFolders final : public QWidget {
public:
    HostAvailableFolders(bool expanded, const FileLibraryState& library, FileAccessActions actions,
                         QWidget* parent = nullptr);
};

}  // namespace orvia::ui
