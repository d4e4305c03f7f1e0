#pragma once
#include <memory>
#include <optional>
#include <string>

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/thread-watch.h>

#include "base/log.hpp"
#include "base/serial_queue.hpp"
#include "session/ports/service_advertiser.hpp"

namespace orvia {

// Announces nothing: the advertiser of a system without a running Avahi daemon.
class NoopServiceAdvertiser final : public ServiceAdvertiser {
public:
    void advertise(const ServiceDescription&) override {}
    void stop() override {}
};

// Announces the service through the Avahi daemon (reached over the system
// bus), on every interface and protocol that the daemon serves. Avahi runs on
// its own thread; a name conflict on the network moves the instance to
// Avahi's alternative name. TXT entries longer than a DNS-SD string are cut by
// whole characters.
//
// advertise and stop return at once: each is a round trip to the daemon over
// the bus, which a busy or hung daemon can hold for the bus's timeout, so they
// run in order on the advertiser's own queue. Destruction waits for them.
class AvahiServiceAdvertiser final : public ServiceAdvertiser {
public:
    // An advertiser connected to the daemon or, when no daemon answers, a
    // NoopServiceAdvertiser after one log line.
    static std::unique_ptr<ServiceAdvertiser> create();

    ~AvahiServiceAdvertiser() override;
    AvahiServiceAdvertiser(const AvahiServiceAdvertiser&) = delete;
    AvahiServiceAdvertiser& operator=(const AvahiServiceAdvertiser&) = delete;

    void advertise(const ServiceDescription& service) override;
    void stop() override;

private:
    AvahiServiceAdvertiser();
    bool connect();
    void advertiseNow(const ServiceDescription& service);
    void stopNow();

    // These run with the poll's lock held (on Avahi's thread or under the lock).
    void publish(AvahiClient* client);
    static void clientChanged(AvahiClient* client, AvahiClientState state, void* self);
    static void groupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self);

    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    AvahiEntryGroup* group_ = nullptr;  // owned by the client
    std::optional<ServiceDescription> service_;
    std::string instance_;  // the name in use, Avahi's alternative after a conflict
    Logger log_{"Advertising"};
    // Where advertise and stop talk to the daemon; drained before the client
    // is freed.
    std::unique_ptr<SerialQueue> requests_ = std::make_unique<SerialQueue>("dev.orvia.advertising");
};

}  // namespace orvia
