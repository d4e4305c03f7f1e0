#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/task.hpp"

namespace orvia {

// The main window as the carrier of the open panels that choose folders to
// make available and files to offer to the phone. Main executor only.
class FilePickerWindow {
public:
    // What one open panel shows and lets the user choose.
    struct Panel {
        std::string title;
        std::string prompt;   // the confirm button
        std::string message;  // empty: none
        bool chooseFiles = false;
        bool chooseFolders = false;
        bool multipleSelection = true;
    };

    virtual ~FilePickerWindow() = default;
    // Shows `panel` as a sheet on the window and waits for the user: the
    // chosen paths, in the panel's order, when confirmed; none when cancelled.
    virtual Task<std::optional<std::vector<std::filesystem::path>>> choose(Panel panel) = 0;
};

}  // namespace orvia
