#pragma once
#include <memory>

#include "app/ui/available_folders_view.hpp"
#include "app/ui/file_status_view.hpp"

namespace orvia {

class HostModel;
namespace ui {
class MainWindow;
}

// What the window's file rows and File Access section call on the host.
ui::FileStatusActions fileStatusActions(std::weak_ptr<HostModel> model);
ui::FileAccessActions fileAccessActions(std::weak_ptr<HostModel> model);

// Ties the window to the host's files while it lives: the File Access section
// follows the file library, and the host's folder and file panels open as
// dialogs on the window, which is shown first. Main thread only; destroy it
// before the window.
class FileViewsConnection {
public:
    FileViewsConnection(const std::shared_ptr<HostModel>& model, ui::MainWindow& window);
    ~FileViewsConnection();
    FileViewsConnection(const FileViewsConnection&) = delete;
    FileViewsConnection& operator=(const FileViewsConnection&) = delete;

private:
    std::weak_ptr<HostModel> model_;
};

}  // namespace orvia
