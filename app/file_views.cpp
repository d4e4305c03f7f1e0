/*
 * Connects the window's file controls to the host model, and the model's file events back to the
 * window. The action closures hold the model weakly: they do not prolong its life, and a click
 * after it has gone does nothing. In the other direction the handlers refer to the window
 * directly, so the connection removes them when it is destroyed.
 */
#include "app/file_views.hpp"

#include "app/ui/file_picker_window.hpp"
#include "app/ui/host_panel.hpp"
#include "app/ui/main_window.hpp"
#include "session/host_model.hpp"

namespace orvia {

ui::FileStatusActions fileStatusActions(std::weak_ptr<HostModel> model) {
    ui::FileStatusActions actions;
    actions.endFileTransfer = [model] {
        if (auto host = model.lock()) host->endFileTransfer();
    };
    actions.revealReceivedFiles = [model] {
        if (auto host = model.lock()) host->revealReceivedFiles();
    };
    return actions;
}

ui::FileAccessActions fileAccessActions(std::weak_ptr<HostModel> model) {
    ui::FileAccessActions actions;
    actions.setShowingFileLibrary = [model](bool showing) {
        if (auto host = model.lock()) host->setShowingFileLibrary(showing);
    };
    actions.turnOff = [model] {
        if (auto host = model.lock()) host->fileLibrary().turnOff();
    };
    actions.removeFolder = [model](const Uuid& id) {
        if (auto host = model.lock()) host->fileLibrary().removeFolder(id);
    };
    actions.addFolder = [model] {
        if (auto host = model.lock()) host->addAvailableFolder();
    };
    return actions;
}

FileViewsConnection::FileViewsConnection(const std::shared_ptr<HostModel>& model, ui::MainWindow& window)
    : model_(model) {
    HostFileLibrary& library = model->fileLibrary();
    library.setOnChange([&library, &window] { window.panel()->setFileLibrary(ui::FileLibraryState::of(library)); });
    // The handler above reports later changes only, so the present state is shown once here.
    window.panel()->setFileLibrary(ui::FileLibraryState::of(library));
    model->setOnPresentFilePicker([&window]() -> std::shared_ptr<FilePickerWindow> {
        window.present();
        return std::make_shared<ui::QtFilePickerWindow>(&window);
    });
}

FileViewsConnection::~FileViewsConnection() {
    const auto model = model_.lock();
    // When the model went first there is no handler left to clear.
    if (!model) return;
    // Empty handlers replace those that hold the window's reference, which would dangle once the
    // window is destroyed.
    model->fileLibrary().setOnChange({});
    model->setOnPresentFilePicker({});
}

}  // namespace orvia
