#pragma once
// A host model with two paired phones, for the pairing, handshake and
// recovery tests: phones that say `hello`, attach video and resume, and the
// fields those steps set.
#include <optional>
#include <string>

#include "core/records/handshake.hpp"
#include "tests/session/host_fixture.hpp"

namespace orvia {

// The fields of the handshake that the general test access leaves out.
struct HostModelPairingTestAccess {
    // The dispatcher, called at once by the test (on the main executor).
    static void handleMessage(HostModel& m, MessageKind kind, const Bytes& body,
                              const std::shared_ptr<Channel>& channel, bool isVideo) {
        m.handleMessage(kind, body, channel, isVideo);
    }
};

namespace testing {

class SessionFixture : public HostFixture {
protected:
    using Session = HostModelPairingTestAccess;

    void SetUp() override {
        pair({pairedPin, otherPairedPin});
        permissions->screenRecording = true;
        permissions->accessibility = true;
        make();
    }

    static Hello helloNamed(std::string name, bool handoff = false) {
        Hello hello;
        hello.name = std::move(name);
        if (handoff) hello.supportsSessionHandoff = true;
        return hello;
    }

    // A new control connection of `pin` that says `hello`.
    Peer sayHello(const Hello& hello, const std::string& pin = pairedPin) {
        auto peer = connect(false, pin);
        deliverValue(peer, MessageKind::hello, hello);
        return peer;
    }

    // The newest `welcome` on the peer's channel.
    std::optional<Welcome> welcomeOf(const Peer& peer) const {
        const auto welcomes = sentOfKind(peer, MessageKind::welcome);
        if (welcomes.empty()) return std::nullopt;
        return welcomes.back().decode<Welcome>();
    }

    // A new video connection of `pin` that attaches with `token`.
    Peer attachVideo(const std::string& token, const std::string& pin = pairedPin) {
        auto peer = connect(true, pin);
        deliverValue(peer, MessageKind::attachVideo, VideoAttachment{token});
        return peer;
    }

    bool isController(const Peer& peer) const {
        const auto& controller = Access::session(*model).controller;
        return controller && controller->id() == peer.channel->id();
    }
    bool isMedia(const Peer& peer) const {
        const auto& media = Access::session(*model).media;
        return media && media->id() == peer.channel->id();
    }
};

}  // namespace testing
}  // namespace orvia
