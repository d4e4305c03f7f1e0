#pragma once
#include <memory>

#include "base/executor.hpp"
#include "services/utilities/phone_audio_route.hpp"
#include "services/utilities/system_phone_audio_route.hpp"

namespace orvia {

// The silencing as the main executor reaches it: each call is queued on the
// audio queue, where the silencing lives and the hardware is asked, so the
// main executor never waits for the audio server. The queue runs the calls
// in the order they were made, before any reading of the output asked later.
// The start hops there and back; the others return at once. Failures of the
// start come back to the caller; those of the others are logged. The failure
// callback is called on the main executor.
class QueuedPhoneAudioRoute final : public PhoneAudioRoute {
public:
    QueuedPhoneAudioRoute(Executor& main, std::shared_ptr<Executor> audioQueue,
                          std::shared_ptr<SystemPhoneAudioRoute> route);

    void setOnPhoneRouteFailure(std::function<void(const std::string& message)> callback) override;
    void restorePhoneAudioRoute() override;
    Task<void> startPhoneAudioRoute() override;
    void endPhoneAudioRoute() override;

private:
    Executor& main_;
    std::shared_ptr<Executor> audioQueue_;
    std::shared_ptr<SystemPhoneAudioRoute> route_;
};

}  // namespace orvia
