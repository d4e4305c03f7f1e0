// Admission, ordering and execution of the controller's Controls requests.
#include "session/host_model.hpp"

namespace orvia {

void HostModel::admitUtilityRequest(const UtilityRequest& request, const std::shared_ptr<Channel>& channel) {
    (void)channel;
    log_.info("Controls request not handled: " + request.id.string());
}

}  // namespace orvia
