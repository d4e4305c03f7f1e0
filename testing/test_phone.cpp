/*
 * Plays the phone's end of a TLS connection and lets a test wait for what arrives. connect() puts
 * a new channel into the shared State and hooks up callbacks that fill it under its mutex and
 * signal `changed`; the await methods sleep on that condition variable and read the results. Each
 * callback carries the id of its channel and does nothing once State belongs to a newer one. A
 * test calls connect() before it sends, since sending needs a current channel.
 */
#include "testing/test_phone.hpp"

#include <chrono>
#include <utility>

namespace orvia::testing {

namespace {
// The cast turns fractional seconds into the clock's own ticks: 0.25 gives a point a quarter of a
// second from now.
UptimeClock::time_point deadline(double timeout) {
    return UptimeClock::now() +
           std::chrono::duration_cast<UptimeClock::duration>(std::chrono::duration<double>(timeout));
}
}  // namespace

TestPhone::TestPhone() : TestPhone(std::make_shared<FakeKeychain>()) {}

TestPhone::TestPhone(std::shared_ptr<FakeKeychain> keychain)
    : network_(std::make_unique<NetworkContext>(1)),
      keychain_(std::move(keychain)),
      vault_(keychain_, "dev.lantrevo.orvia.phone"),
      identity_(std::make_unique<LocalIdentity>(vault_, SystemClocks::shared())),
      transport_(std::make_unique<TlsTransport>(*network_)),
      state_(std::make_shared<State>()) {}

// The channel goes first (its connection says goodbye on the network
// threads), then the transport's queue, then the network context stops and
// drops what is left: nothing of it may outlive the context.
TestPhone::~TestPhone() {
    // Assigning an empty jthread requests a stop and joins the pinging thread, which uses this
    // object and its channel and so has to end first.
    keepAlive_ = std::jthread();
    std::shared_ptr<Channel> channel;
    {
        // The channel is moved out under the lock but closed outside it: the close callback takes
        // the same mutex and would deadlock if close() ran it directly.
        std::lock_guard lock(state_->mutex);
        channel = std::move(state_->channel);
    }
    if (channel) channel->close("Disconnected");
    channel.reset();
    transport_.reset();
    network_.reset();
}

void TestPhone::connect(std::uint16_t port, const std::string& macPin, const std::string& host) {
    auto connection = transport_->connect(host, port, *identity_, [macPin](const std::string& pin) {
        return pin == macPin;
    });
    auto channel = Channel::create(std::move(connection));
    std::shared_ptr<Channel> previous;
    {
        // Channel, id and cleared results change in one locked step, so no waiter sees the new
        // channel with the old one's messages.
        std::lock_guard lock(state_->mutex);
        previous = std::exchange(state_->channel, channel);
        state_->channelID = channel->id();
        state_->ready = false;
        state_->closeReason.reset();
        state_->received.clear();
        state_->arrivals.clear();
        state_->taken.clear();
    }
    // Closed only after channelID has changed, so that the old channel's close reason is not
    // recorded as the new one's.
    if (previous) previous->close("Disconnected");

    const Uuid id = channel->id();
    // A weak pointer, because State owns the channel and the channel holds these callbacks: a
    // shared one would be a cycle.
    std::weak_ptr<State> weak = state_;
    channel->setOnReady([weak, id] {
        auto state = weak.lock();
        if (!state) return;
        std::lock_guard lock(state->mutex);
        if (state->channelID != id) return;
        state->ready = true;
        state->changed.notify_all();
    });
    channel->setOnMessage([weak, id](WireMessage message) {
        // Taken before the lock, so that waiting for the mutex does not count as arrival time.
        const auto arrival = UptimeClock::now();
        auto state = weak.lock();
        if (!state) return;
        std::lock_guard lock(state->mutex);
        if (state->channelID != id) return;
        // `received`, `arrivals` and `taken` grow together: index i means the same message in all
        // three.
        state->received.push_back(std::move(message));
        state->arrivals.push_back(arrival);
        state->taken.push_back(false);
        state->changed.notify_all();
    });
    channel->setOnClose([weak, id](const std::string& reason) {
        auto state = weak.lock();
        if (!state) return;
        std::lock_guard lock(state->mutex);
        if (state->channelID != id) return;
        state->closeReason = reason;
        state->changed.notify_all();
    });
    // Started last, when all three callbacks are in place to catch the first events.
    channel->start();
}

std::shared_ptr<Channel> TestPhone::channel() const {
    std::lock_guard lock(state_->mutex);
    return state_->channel;
}

// A close ends the wait early. A channel that was ready and then closed still gives true, as
// closing leaves `ready` set.
bool TestPhone::awaitReady(double timeout) {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_until(lock, deadline(timeout),
                               [&] { return state_->ready || state_->closeReason.has_value(); });
    return state_->ready;
}

void TestPhone::send(MessageKind kind, Bytes body) { channel()->send(kind, std::move(body)); }

void TestPhone::sendInput(const InputCommand& command) { channel()->sendInput(command); }

void TestPhone::close(const std::string& reason) {
    if (auto current = channel()) current->close(reason);
}

void TestPhone::keepAlive() {
    if (keepAlive_.joinable()) return;
    keepAlive_ = std::jthread([this](std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any never;
        std::unique_lock lock(mutex);
        for (;;) {
            // Nothing notifies `never`, so this is a one-second sleep that a stop request cuts
            // short.
            never.wait_for(lock, stop, std::chrono::seconds(1), [] { return false; });
            if (stop.stop_requested()) return;
            if (!isReady()) continue;
            if (auto current = channel()) current->send(MessageKind::ping, {});
        }
    });
}

std::optional<WireMessage> TestPhone::awaitKind(MessageKind kind, double timeout) {
    std::unique_lock lock(state_->mutex);
    std::optional<WireMessage> found;
    // The predicate itself claims the message, under the lock. With kinds A, B, A received, two
    // calls for A return the first and third and leave B for a later call. A closed channel does
    // not end this wait.
    state_->changed.wait_until(lock, deadline(timeout), [&] {
        for (std::size_t i = 0; i < state_->received.size(); ++i) {
            if (!state_->taken[i] && state_->received[i].kind == kind) {
                state_->taken[i] = true;
                found = state_->received[i];
                return true;
            }
        }
        return false;
    });
    return found;
}

std::optional<std::string> TestPhone::awaitClose(double timeout) {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_until(lock, deadline(timeout), [&] { return state_->closeReason.has_value(); });
    return state_->closeReason;
}

std::vector<WireMessage> TestPhone::received() const {
    std::lock_guard lock(state_->mutex);
    return state_->received;
}

std::vector<UptimeClock::time_point> TestPhone::arrivals() const {
    std::lock_guard lock(state_->mutex);
    return state_->arrivals;
}

bool TestPhone::isReady() const {
    std::lock_guard lock(state_->mutex);
    return state_->ready;
}

std::optional<std::string> TestPhone::closeReason() const {
    std::lock_guard lock(state_->mutex);
    return state_->closeReason;
}

}  // namespace orvia::testing
