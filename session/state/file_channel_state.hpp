#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/date.hpp"
#include "base/task.hpp"
#include "base/uuid.hpp"
#include "core/channel/channel.hpp"
#include "session/state/cancel_task.hpp"

namespace orvia {

// The file channel: its token and channel, the operation in flight, the
// share-only batch, and the uploads kept for revealing them.
struct FileChannelState {
    std::shared_ptr<Channel> fileChannel;
    std::optional<std::string> fileToken;
    Date fileActivity;
    bool fileOperationInFlight = false;
    bool fileCompleted = false;
    std::optional<Uuid> shareOnlyChannelID;
    std::int64_t shareFileCount = 0;
    std::vector<std::pair<Uuid, std::filesystem::path>> recentUploads;
    bool fileRevealAfterBatch = false;
    TaskHandle finderRevealTask;

    // What one transfer leaves behind once its channel is gone.
    void endTransfer() {
        fileOperationInFlight = false;
        fileCompleted = false;
        shareOnlyChannelID.reset();
        shareFileCount = 0;
    }

    // What the session's end forgets after the transfer has ended.
    void forgetSession() {
        fileToken.reset();
        recentUploads.clear();
    }
};

}  // namespace orvia
