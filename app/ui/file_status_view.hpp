#pragma once
#include <QString>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <vector>

#include "session/host_state.hpp"

namespace orvia::ui {

// What the file status rows do.
struct FileStatusActions {
    std::function<void()> endFileTransfer;      // "Cancel Transfer"
    std::function<void()> revealReceivedFiles;  // the received-files button
};

// The file that the phone is sending, with "Cancel Transfer", and the button
// that shows the received files in the file manager. Built from the host's
// state; hidden when there is neither.
class HostFileStatus final : public QWidget {
public:
    HostFileStatus(const HostState& state, FileStatusActions actions, QWidget* parent = nullptr);
};

// The received-files button's text: "Show Report.pdf in Finder" for one file,
// "Show 3 files in Finder" for several.
QString receivedFilesText(const std::vector<std::filesystem::path>& files);

// The last component of `path` as the user reads it ("/" for the root); the
// name's bytes are decoded as the file system's names are.
QString lastPathComponent(const std::filesystem::path& path);

}  // namespace orvia::ui
