/*
 * Forwards the route's calls from the main executor to the audio queue, which runs the blocking
 * work. Restoring and ending are posted and forgotten, with errors ending in the log, while
 * starting is awaited. The failure callback travels the other way, from the queue back to the main
 * executor.
 */
#include "services/utilities/queued_phone_audio_route.hpp"

#include <exception>
#include <utility>

#include "base/completion.hpp"
#include "base/log.hpp"

namespace orvia {

namespace {

// Runs `step` of the route on the audio queue; an error is logged with
// `failure`, since nobody waits for the answer.
void postLogged(Executor& queue, std::shared_ptr<SystemPhoneAudioRoute> route,
                void (SystemPhoneAudioRoute::*step)(), const char* failure) {
    // The task shares ownership of the route, so the route lives until the step has run. The
    // failure text is kept as a bare pointer and must outlive the task, as the string literals
    // passed here do.
    queue.post([route = std::move(route), step, failure] {
        try {
            ((*route).*step)();
        } catch (const std::exception& error) {
            phoneAudioRouteLog().error(std::string(failure) + error.what());
        }
    });
}

}  // namespace

QueuedPhoneAudioRoute::QueuedPhoneAudioRoute(Executor& main, std::shared_ptr<Executor> audioQueue,
                                             std::shared_ptr<SystemPhoneAudioRoute> route)
    : main_(main), audioQueue_(std::move(audioQueue)), route_(std::move(route)) {}

void QueuedPhoneAudioRoute::setOnPhoneRouteFailure(std::function<void(const std::string&)> callback) {
    // Reported on the audio queue, handed to the main executor.
    auto handOver = [main = &main_, callback = std::move(callback)](const std::string& message) {
        // The callback is copied into each post because more than one failure may be reported. The
        // main executor is held by address and must outlive the route's use of it.
        main->post([callback, message] {
            if (callback) callback(message);
        });
    };
    // Set on the queue too, so the route's callback is not replaced while a step there is using
    // it.
    audioQueue_->post([route = route_, handOver = std::move(handOver)] { route->setOnPhoneRouteFailure(handOver); });
}

void QueuedPhoneAudioRoute::restorePhoneAudioRoute() {
    postLogged(*audioQueue_, route_, &SystemPhoneAudioRoute::restorePhoneAudioRoute,
               "Could not restore the Mac output: ");
}

Task<void> QueuedPhoneAudioRoute::startPhoneAudioRoute() {
    auto start = [route = route_] { route->startPhoneAudioRoute(); };
    co_await runToEnd(*audioQueue_, std::move(start));
}

void QueuedPhoneAudioRoute::endPhoneAudioRoute() {
    postLogged(*audioQueue_, route_, &SystemPhoneAudioRoute::endPhoneAudioRoute,
               "Could not put back the Mac output: ");
}

}  // namespace orvia
