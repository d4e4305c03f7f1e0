/*
 * Keeps one service registered with the Avahi daemon and re-registers it when the daemon or a name
 * conflict requires it. Requests are posted to a serial queue, whose jobs take the poll's lock,
 * record the wanted service and change the entry group; Avahi's callbacks do the same work on its
 * own thread, where the lock is already held. Both paths meet in `publish`, which works from the
 * stored service and instance name, so either side can trigger it again at any time.
 */
#include "platform/avahi/avahi_service_advertiser.hpp"

#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

#include "platform/avahi/txt_entry.hpp"

namespace orvia {

namespace {

// Holds the poll's lock for a scope (not for use on Avahi's own thread).
class PollLock {
public:
    explicit PollLock(AvahiThreadedPoll* poll) : poll_(poll) { avahi_threaded_poll_lock(poll_); }
    ~PollLock() { avahi_threaded_poll_unlock(poll_); }
    PollLock(const PollLock&) = delete;
    PollLock& operator=(const PollLock&) = delete;

private:
    AvahiThreadedPoll* poll_;
};

// Avahi's wildcards: every interface, every protocol.
constexpr AvahiIfIndex everyInterface = -1;
constexpr AvahiProtocol everyProtocol = -1;

std::string describe(int error) {
    return avahi_strerror(error);
}

}  // namespace

std::unique_ptr<ServiceAdvertiser> AvahiServiceAdvertiser::create() {
    std::unique_ptr<AvahiServiceAdvertiser> advertiser(new AvahiServiceAdvertiser());
    // On failure the half-built advertiser is destroyed here, and its destructor releases whatever
    // `connect` had made.
    if (advertiser->connect()) return advertiser;
    return std::make_unique<NoopServiceAdvertiser>();
}

AvahiServiceAdvertiser::AvahiServiceAdvertiser() = default;

bool AvahiServiceAdvertiser::connect() {
    poll_ = avahi_threaded_poll_new();
    if (!poll_) {
        log_.error("Cannot start Avahi's event loop; the host is not advertised on the local network.");
        return false;
    }
    int error = 0;
    // The callback may run inside avahi_client_new, before client_ is set.
    client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AvahiClientFlags(0), &clientChanged, this, &error);
    if (!client_) {
        log_.notice("Avahi is not available (" + describe(error) +
                    "); the host is not advertised on the local network.");
        return false;
    }
    // Started last: until now no event thread exists, so the client could be made without the
    // lock.
    if (avahi_threaded_poll_start(poll_) < 0) {
        log_.error("Cannot start Avahi's event loop; the host is not advertised on the local network.");
        return false;
    }
    return true;
}

AvahiServiceAdvertiser::~AvahiServiceAdvertiser() {
    requests_.reset();  // what was asked still reaches the daemon
    // The order matters: queued jobs use the lock and the client, so they finish first; stopping
    // the thread then rules out further callbacks; the client goes before the poll it is attached
    // to.
    if (poll_) avahi_threaded_poll_stop(poll_);
    if (client_) avahi_client_free(client_);  // frees the entry group too
    if (poll_) avahi_threaded_poll_free(poll_);
}

void AvahiServiceAdvertiser::advertise(const ServiceDescription& service) {
    // The description is captured by value because the job may run after the caller's reference
    // has ended.
    requests_->post([this, service] { advertiseNow(service); });
}

void AvahiServiceAdvertiser::stop() {
    requests_->post([this] { stopNow(); });
}

void AvahiServiceAdvertiser::advertiseNow(const ServiceDescription& service) {
    PollLock lock(poll_);
    // Stored even if the daemon is not running yet; `clientChanged` publishes it once it is. The
    // instance name starts again from the requested one, dropping an earlier alternative.
    service_ = service;
    instance_ = service.instance;
    publish(client_);
}

void AvahiServiceAdvertiser::stopNow() {
    PollLock lock(poll_);
    // Forgetting the service keeps a later callback from publishing it again. The emptied group is
    // kept for the next `advertise`.
    service_.reset();
    if (group_) avahi_entry_group_reset(group_);
}

void AvahiServiceAdvertiser::publish(AvahiClient* client) {
    if (!service_ || avahi_client_get_state(client) != AVAHI_CLIENT_S_RUNNING) return;
    if (group_) {
        // Withdraws the previous entries, so a new description replaces the old one instead of
        // joining it.
        avahi_entry_group_reset(group_);
    } else if (!(group_ = avahi_entry_group_new(client, &groupChanged, this))) {
        log_.error("Cannot advertise the host: " + describe(avahi_client_errno(client)));
        return;
    }
    AvahiStringList* txt = nullptr;
    for (const auto& [key, value] : service_->txt) txt = avahi_string_list_add(txt, txtEntry(key, value).c_str());
    txt = avahi_string_list_reverse(txt);  // adding prepends
    // The null domain and host leave both to the daemon's defaults. Nothing is announced until the
    // commit below, which is skipped if adding failed, so `result` holds the first error.
    int result = avahi_entry_group_add_service_strlst(group_, everyInterface, everyProtocol, AvahiPublishFlags(0),
                                                      instance_.c_str(), service_->type.c_str(), nullptr, nullptr,
                                                      service_->port, txt);
    avahi_string_list_free(txt);
    if (result >= 0) result = avahi_entry_group_commit(group_);
    if (result < 0) log_.error("Cannot advertise the host: " + describe(result));
}

void AvahiServiceAdvertiser::clientChanged(AvahiClient* client, AvahiClientState state, void* self) {
    auto& advertiser = *static_cast<AvahiServiceAdvertiser*>(self);
    switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
        // Passes the callback's own client, since `client_` may still be null here.
        advertiser.publish(client);
        break;
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
        // The daemon is renaming the machine; publish again once it runs.
        if (advertiser.group_) avahi_entry_group_reset(advertiser.group_);
        break;
    case AVAHI_CLIENT_FAILURE:
        advertiser.log_.error("Lost the Avahi daemon (" + describe(avahi_client_errno(client)) +
                              "); the host is no longer advertised.");
        break;
    case AVAHI_CLIENT_CONNECTING:
        break;
    }
}

void AvahiServiceAdvertiser::groupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self) {
    auto& advertiser = *static_cast<AvahiServiceAdvertiser*>(self);
    if (state == AVAHI_ENTRY_GROUP_COLLISION) {
        // Avahi numbers the name: "Desk" becomes "Desk #2", and a further conflict gives "Desk
        // #3", because each attempt starts from the name in use.
        char* alternative = avahi_alternative_service_name(advertiser.instance_.c_str());
        advertiser.log_.notice("Service name " + advertiser.instance_ + " is taken; advertising as " +
                               alternative + ".");
        advertiser.instance_ = alternative;
        avahi_free(alternative);
        advertiser.publish(avahi_entry_group_get_client(group));
    } else if (state == AVAHI_ENTRY_GROUP_FAILURE) {
        advertiser.log_.error("Cannot advertise the host: " +
                              describe(avahi_client_errno(avahi_entry_group_get_client(group))));
    }
}

}  // namespace orvia
