// The host model's file-channel state: the end of a transfer, the handling of
// each file-channel message, and the files received in this session.
#include "session/host_model.hpp"

namespace orvia {

void HostModel::endFileTransfer() {
    if (fileChannel_) {
        auto channel = fileChannel_;
        channel->close("Disconnected");
        fileChannel_.reset();
        cancelIncomingFile(channel);
    }
    publish(&HostState::receivingFile, false);
    fileOperationInFlight_ = false;
    fileCompleted_ = false;
    shareOnlyChannelID_.reset();
    shareFileCount_ = 0;
}

void HostModel::handleFileChannelMessage(MessageKind kind, const Bytes& body, const std::shared_ptr<Channel>& channel) {
    // One operation at a time: a message during another ends the transfer.
    if (fileOperationInFlight_) {
        endFileTransfer();
        return;
    }
    fileOperationInFlight_ = true;
    fileActivity_ = now();
    spawn(main_, [weak = weak_from_this(), weakChannel = std::weak_ptr<Channel>(channel), kind, body] {
        return receiveFileMessage(weak, weakChannel, kind, body);
    });
}

Task<void> HostModel::receiveFileMessage(std::weak_ptr<HostModel> model, std::weak_ptr<Channel> channel,
                                         MessageKind kind, Bytes body) {
    // The received-file store is not part of the host yet: the message is
    // noted and the operation ends without an answer.
    auto self = model.lock();
    auto current = channel.lock();
    if (!self || !current) co_return;
    self->log_.info(std::string("File message not handled: ") + std::string(messageKindName(kind)) + ", " +
                    std::to_string(body.size()) + " bytes");
    self->finishFileOperation(current);
}

void HostModel::finishFileOperation(const std::shared_ptr<Channel>& channel) {
    if (same(channel, fileChannel_)) fileOperationInFlight_ = false;
}

void HostModel::cancelIncomingFile(const std::shared_ptr<Channel>& channel) { incomingFiles_->cancel(channel->id()); }

std::vector<std::filesystem::path> HostModel::recentUploadURLs(const std::vector<Uuid>& ids) const {
    std::vector<std::filesystem::path> files;
    for (const auto& id : ids) {
        for (const auto& [upload, file] : recentUploads_) {
            if (upload == id) {
                files.push_back(file);
                break;
            }
        }
    }
    return files;
}

void HostModel::revealReceivedFiles() {
    // Showing files in the file manager is not part of the host yet; a
    // running reveal is still cancelled.
    if (finderRevealTask_.valid()) {
        finderRevealTask_.cancel();
        finderRevealTask_ = TaskHandle();
    }
    log_.info("Reveal of received files not handled");
}

}  // namespace orvia
