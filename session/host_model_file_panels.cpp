// The main window's file panels: folders made available to the phone, and
// files offered to the connected phone. Only one panel is open at a time
// (`choosingFiles`); errors become the status text.
#include <exception>

#include "core/orvia_error.hpp"
#include "session/host_model.hpp"

namespace orvia {

void HostModel::endFileTransfer() {
    ORVIA_ASSERT_ON(main_);
    files_->endTransfer();
}

void HostModel::revealReceivedFiles() {
    ORVIA_ASSERT_ON(main_);
    files_->revealReceived();
}

namespace {

constexpr const char* connectFirst = "Connect your iPhone first.";
constexpr const char* connectionChanged = "The connection changed. Choose the files again for your current iPhone.";

FilePickerWindow::Panel folderPanel() {
    FilePickerWindow::Panel panel;
    panel.title = "Available on Your iPhone";
    panel.prompt = "Add Folder";
    panel.message = "Your paired iPhone can search and download files in folders you add here.";
    panel.chooseFiles = false;
    panel.chooseFolders = true;
    panel.multipleSelection = true;
    return panel;
}

FilePickerWindow::Panel offerPanel() {
    FilePickerWindow::Panel panel;
    panel.title = "Make Files Available to Your iPhone";
    panel.prompt = "Make Available";
    panel.chooseFiles = true;
    panel.chooseFolders = false;
    panel.multipleSelection = true;
    return panel;
}

// The user's choice; a panel that fails counts as cancelled.
Task<std::optional<std::vector<std::filesystem::path>>> choose(FilePickerWindow& window, FilePickerWindow::Panel panel) {
    // Cancellation is passed on and ends the calling coroutine as well; swallowed here, it would
    // look like a panel the user had dismissed.
    try {
        co_return co_await window.choose(std::move(panel));
    } catch (const TaskCancelled&) {
        throw;
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

}  // namespace

// The flag is raised only once a window exists, so a missing presenter cannot block later panels.
// It is raised before the task is spawned, so a second call made before the panel appears already
// finds it set.
void HostModel::addAvailableFolder() {
    if (controls_->choosingFiles()) return;
    auto window = onPresentFilePicker_ ? onPresentFilePicker_() : nullptr;
    if (!window) return;
    controls_->setChoosingFiles(true);
    // The task holds the window strongly and the model weakly: the panel lives until it is
    // answered, without keeping the model alive. The coroutine takes both by value because it
    // outlasts this lambda call.
    spawn(main_, [weak = weak_from_this(), window] { return runAddFolderPanel(weak, window); });
}

Task<void> HostModel::runAddFolderPanel(std::weak_ptr<HostModel> model, std::shared_ptr<FilePickerWindow> window) {
    const auto urls = co_await choose(*window, folderPanel());
    // The model is locked only after the wait, and if it is gone the choice is dropped.
    const auto self = model.lock();
    if (!self) co_return;
    if (urls) {
        try {
            self->fileOffers_->library().addFolders(*urls);
        } catch (const std::exception& error) {
            self->publishStatus(error.what());
        }
    }
    // Reached after a choice, a dismissed panel and a failed `addFolders` alike, since that error
    // is caught above. An early return added before this line would leave further panels blocked.
    self->controls_->setChoosingFiles(false);
}

// The controller is tested before the open-panel flag, so a user without a connected phone gets
// the text even while another panel is open.
void HostModel::sendFiles() {
    if (!session_.controller) {
        publishStatus(connectFirst);
        return;
    }
    // The id is kept because the controller can change while the panel is open. The picker
    // compares it afterwards, so files chosen for one connection are not offered to the next.
    const Uuid controllerID = session_.controller->id();
    if (controls_->choosingFiles()) return;
    auto window = onPresentFilePicker_ ? onPresentFilePicker_() : nullptr;
    if (!window) return;
    controls_->setChoosingFiles(true);
    spawn(main_, [weak = weak_from_this(), window, controllerID] {
        return runSendFilesPicker(weak, window, controllerID);
    });
}

// An empty or dismissed choice ends without a status text, even if the connection has changed
// meanwhile. Otherwise the controller must still have the remembered id: files picked under
// channel A while B has taken over give `connectionChanged` and no offer.
Task<void> HostModel::runSendFilesPicker(std::weak_ptr<HostModel> model, std::shared_ptr<FilePickerWindow> window,
                                         Uuid controllerID) {
    const auto urls = co_await choose(*window, offerPanel());
    const auto self = model.lock();
    if (!self) co_return;
    if (urls && !urls->empty()) {
        if (!self->session_.controller || self->session_.controller->id() != controllerID) {
            self->publishStatus(connectionChanged);
        } else {
            try {
                self->offerFiles(*urls);
            } catch (const std::exception& error) {
                self->publishStatus(error.what());
            }
        }
    }
    self->controls_->setChoosingFiles(false);
}

HostFileLibrary& HostModel::fileLibrary() { return fileOffers_->library(); }

// Published only on a real change, so setting the same value again does not notify anyone.
void HostModel::setShowingFileLibrary(bool showing) {
    if (state_.showingFileLibrary != showing) publish(&HostState::showingFileLibrary, showing);
}

// Tests for a controller itself, so it does not depend on the caller having done so; the picker
// turns the error into status text.
void HostModel::offerFiles(const std::vector<std::filesystem::path>& urls) {
    if (!session_.controller) throw OrviaError::invalid(connectFirst);
    auto& offers = *fileOffers_;
    offers.offer(urls);
    // The count is the size of the whole list after the call, not the number of files just passed
    // in. If `offer` throws, the published count stays as it was.
    publish(&HostState::offeredFileCount, static_cast<std::int64_t>(offers.offers().size()));
}

}  // namespace orvia
