// The handshake (`hello` and `welcome`), session recovery and the connection
// switch of a handoff.
#include "session/host_model.hpp"

namespace orvia {

void HostModel::handleHello(const Bytes& body, const std::shared_ptr<Channel>& channel, const std::string& pin) {
    (void)body;
    (void)pin;
    log_.info("Handshake not handled on channel " + channel->id().string());
}

void HostModel::handleResumeSession(const Bytes& body, const std::shared_ptr<Channel>& channel,
                                    const std::string& pin) {
    (void)body;
    (void)pin;
    log_.info("Session resume not handled on channel " + channel->id().string());
}

void HostModel::beginRecovery() { log_.info("Session recovery not available"); }

bool HostModel::claimHandoff(const std::string& token, const std::shared_ptr<Channel>& channel,
                             const std::string& pin) {
    (void)token;
    (void)channel;
    (void)pin;
    return false;
}

}  // namespace orvia
