/*
 * Runs a real host model on hand-driven executors and fake services, so that tests play the
 * phone's side step by step. `make` wires the fakes into the model, `connect` brings a connection
 * through a listener to its channel, and `deliver` passes messages in. Each of these steps ends in
 * `settle`, except `make`, which leaves queued work for the next one. Closing reasons are noted in
 * a map shared with the channels' close handlers, where `closeReason` finds them. Phones have to
 * be paired before `make`, and connections need a model that is listening.
 */
#include "tests/session/host_fixture.hpp"

#include <algorithm>

#include "core/identity/vault.hpp"
#include "core/records/handshake.hpp"

namespace orvia::testing {

HostFixture::HostFixture() = default;

void HostFixture::TearDown() {
    model.reset();
    settle();
}

HostOptions HostFixture::defaultOptions() {
    HostOptions options;
    options.controlPort = controlPort;
    options.videoPort = videoPort;
    options.service = keychainService;
    return options;
}

void HostFixture::pair(const std::vector<std::string>& pins) {
    std::vector<PeerRecord> peers;
    // The name takes the pin's first character, so a pin of all "a" is called "Phone a".
    for (const auto& pin : pins) peers.emplace_back(pin, "Phone " + pin.substr(0, 1), "", 0);
    Vault(keychain, keychainService).setPeers(peers);
}

void HostFixture::make(HostOptions options) {
    HostEnvironment environment;
    environment.main = &main;
    environment.keychain = keychain;
    // A queue supplied by the test takes precedence. `executors` does not list it, so `settle`
    // never runs it and the test has to.
    environment.keychainQueue = ownKeychainQueue ? ownKeychainQueue : &keychainQueue;
    environment.transport = transport;
    environment.advertiser = advertiser;
    environment.systemObserver = observer;
    environment.permissions = permissions;
    environment.screenLocker = screenLocker;
    // The name is copied now; changing `hostDisplayName` after `make` does not reach this model.
    environment.hostDisplayName = [name = hostDisplayName] { return name; };
    environment.localHostAddress = [] { return std::string("192.0.2.1"); };
    environment.downloadsDirectory = [] { return std::filesystem::path("/tmp/orvia-downloads"); };
    environment.services = services.factories();
    model = HostModel::create(std::move(environment), std::move(options));
    // Set once the model exists, so `changes` leaves out whatever changed during construction.
    model->setOnChange([this](const HostState&) { ++changes; });
    model->setOnRemoteAudioAdjustment([journal = services.journal](const std::optional<UtilityStatus>& status) {
        journal->record(status ? "shell.audioAdjustment" : "shell.audioAdjustment(hide)");
    });
}

std::vector<ManualExecutor*> HostFixture::executors() {
    // Leaving the keychain queue out keeps its writes pending while everything else settles.
    if (holdKeychainQueue) return {&main, channelQueue.get()};
    return {&main, channelQueue.get(), &keychainQueue};
}

void HostFixture::settle() {
    // Completed sends can queue more work, so only a round that neither ran nor completed anything
    // ends the loop. The limit turns work that feeds itself forever into a failed test instead of
    // a hang.
    for (int round = 0; round < 10'000; ++round) {
        const auto ran = runAllUntilIdle(executors());
        bool completed = false;
        for (const auto& connection : connections_) {
            if (connection->pendingSends() > 0) {
                connection->completeSends();
                completed = true;
            }
        }
        if (ran == 0 && !completed) return;
    }
    FAIL() << "the executors never became idle";
}

void HostFixture::advance(double seconds) {
    // In short steps, so that sends complete as they would on a live network.
    while (seconds > 1e-9) {
        const double step = std::min(seconds, 0.5);
        advanceAll(executors(), step);
        settle();
        seconds -= step;
    }
}

HostFixture::Peer HostFixture::connect(bool isVideo, const std::string& pin) {
    auto connection = std::make_shared<FakeConnection>(channelQueue, pin);
    // Listed before it is accepted, so that `settle` completes its sends from the start.
    connections_.push_back(connection);
    auto listener = transport->listener(isVideo ? videoPort : controlPort);
    EXPECT_TRUE(listener) << "no listener on that port";
    if (!listener) return {connection, nullptr, isVideo};
    listener->accept(connection);
    // Only the main executor runs here: the model has to create its channel, but the connection
    // must not become ready before the close handler below is in place.
    main.runUntilIdle();

    std::shared_ptr<Channel> channel;
    for (const auto& [id, candidate] : Access::channels(*model)) {
        if (candidate->connection() == connection) channel = candidate;
    }
    if (channel) {
        // The model's own close handling, with the reason noted for the test.
        channel->setOnClose([closes = closes_, weakModel = std::weak_ptr<HostModel>(model),
                             weakChannel = std::weak_ptr<Channel>(channel), main = &main](const std::string& reason) {
            auto current = weakChannel.lock();
            if (!current) return;
            (*closes)[current->id()] = reason;
            // The reason is noted at once, but the model must handle the close on its main
            // executor.
            main->post([weakModel, current, reason] {
                if (auto m = weakModel.lock()) HostModelTestAccess::channelDidClose(*m, current, reason);
            });
        });
        connection->reportState(ConnectionState::ready);
    }
    settle();
    return {connection, channel, isVideo};
}

void HostFixture::deliver(const Peer& peer, MessageKind kind, const Bytes& body) {
    peer.connection->deliverFrames({WireMessage(kind, body)});
    settle();
}

std::vector<WireMessage> HostFixture::sentOfKind(const Peer& peer, MessageKind kind) const {
    std::vector<WireMessage> found;
    // `sent` returns a copy, so moving messages out of it leaves the connection's record whole.
    for (auto& message : sent(peer)) {
        if (message.kind == kind) found.push_back(std::move(message));
    }
    return found;
}

std::vector<Failure> HostFixture::failures(const Peer& peer) const {
    std::vector<Failure> found;
    for (const auto& message : sentOfKind(peer, MessageKind::failure)) found.push_back(message.decode<Failure>());
    return found;
}

std::optional<std::string> HostFixture::closeReason(const Peer& peer) const {
    // A connection that never got a channel counts as closed, so `isOpen` is false for it too.
    if (!peer.channel) return std::string("not accepted");
    auto found = closes_->find(peer.channel->id());
    if (found == closes_->end()) return std::nullopt;
    return found->second;
}

HostFixture::Peer HostFixture::connectController(const std::string& pin) {
    auto peer = connect(false, pin);
    Access::session(*model).controller = peer.channel;
    Access::approved(*model).insert(peer.channel->id());
    // The field starts at `distantPast`, which would make this controller look silent for ages.
    Access::session(*model).lastControlActivity = clocks.now();
    return peer;
}

HostFixture::Peer HostFixture::connectMedia(const std::string& pin) {
    // The token has to be in place before the attach message, which must carry the same text.
    Access::session(*model).sessionToken = "video-token";
    auto peer = connect(true, pin);
    deliverValue(peer, MessageKind::attachVideo, VideoAttachment{"video-token"});
    return peer;
}

}  // namespace orvia::testing
