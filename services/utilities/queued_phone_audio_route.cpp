#include "services/utilities/queued_phone_audio_route.hpp"

#include <exception>
#include <utility>

#include "base/completion.hpp"
#include "base/log.hpp"

namespace orvia {

namespace {

const Logger& routeLog() {
    static const Logger logger("PhoneAudioRoute");
    return logger;
}

}  // namespace

QueuedPhoneAudioRoute::QueuedPhoneAudioRoute(Executor& main, std::shared_ptr<Executor> audioQueue,
                                             std::shared_ptr<SystemPhoneAudioRoute> route)
    : main_(main), audioQueue_(std::move(audioQueue)), route_(std::move(route)) {}

void QueuedPhoneAudioRoute::setOnPhoneRouteFailure(std::function<void(const std::string&)> callback) {
    // Reported on the audio queue, handed to the main executor.
    auto handOver = [main = &main_, callback = std::move(callback)](const std::string& message) {
        main->post([callback, message] {
            if (callback) callback(message);
        });
    };
    audioQueue_->post([route = route_, handOver = std::move(handOver)] { route->setOnPhoneRouteFailure(handOver); });
}

void QueuedPhoneAudioRoute::restorePhoneAudioRoute() {
    audioQueue_->post([route = route_] {
        try {
            route->restorePhoneAudioRoute();
        } catch (const std::exception& error) {
            routeLog().error(std::string("Could not restore the Mac output: ") + error.what());
        }
    });
}

Task<void> QueuedPhoneAudioRoute::startPhoneAudioRoute() {
    auto start = [route = route_] { route->startPhoneAudioRoute(); };
    co_await runToEnd(*audioQueue_, std::move(start));
}

void QueuedPhoneAudioRoute::endPhoneAudioRoute() {
    audioQueue_->post([route = route_] {
        try {
            route->endPhoneAudioRoute();
        } catch (const std::exception& error) {
            routeLog().error(std::string("Could not put back the Mac output: ") + error.what());
        }
    });
}

}  // namespace orvia
