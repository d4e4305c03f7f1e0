// The host model on real loopback TLS with scripted phones. The network runs
// on its own threads; the model runs on a manual executor that the test
// pumps, so its timers follow virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "base/asio_executor.hpp"
#include "base/manual_executor.hpp"
#include "core/identity/vault.hpp"
#include "platform/openssl/tls_transport.hpp"
#include "testing/fake_host_services.hpp"
#include "testing/fake_keychain.hpp"
#include "testing/loopback_host.hpp"
#include "testing/test_phone.hpp"
#include "tests/session/host_fixture.hpp"
#include "testing/pump_until.hpp"

namespace orvia::testing {
namespace {

class HostOverTlsTest : public ::testing::Test {
protected:
    using Access = HostModelTestAccess;

    void make(const std::vector<const TestPhone*>& paired) {
        std::vector<PeerRecord> peers;
        for (const auto* phone : paired) peers.emplace_back(phone->pin(), "Phone", "", 0);
        Vault(keychain, keychainService).setPeers(peers);

        auto environment =
            loopbackHostEnvironment(main, keychain, transport, services, "Test Mac", "/tmp/orvia-downloads");
        HostOptions options;
        options.controlPort = 0;  // free ports, whatever they are
        options.videoPort = 0;
        options.service = keychainService;
        model = HostModel::create(std::move(environment), options);
        ASSERT_EQ(model->state().status, "Ready for your iPhone");
        controlPort = Access::listener(*model)->port();
        videoPort = Access::videoListener(*model)->port();
    }

    // Every channel must be gone before the network context that runs it:
    // drop the model, then run what the channels still post until none is left.
    void TearDown() override {
        model.reset();
        EXPECT_TRUE(pumpUntil([&] {
            return std::all_of(seen_.begin(), seen_.end(), [](const auto& channel) { return channel.expired(); });
        }));
    }

    // Runs the model's executor once, noting the channels it holds.
    void runMain() {
        main.runUntilIdle();
        if (!model) return;
        for (const auto& [id, channel] : Access::channels(*model)) seen_.push_back(channel);
    }

    // Runs the model's executor until `condition` holds; the network answers
    // in real time (at most ten seconds).
    template <class Condition>
    bool pumpUntil(Condition condition) {
        return testing::pumpUntil([&] { runMain(); }, condition);
    }

    // Lets the network and the model exchange what is in flight.
    void pumpAWhile() {
        testing::pumpFor([&] { runMain(); }, 0.2);
    }

    bool connectReady(TestPhone& phone, std::uint16_t port) {
        phone.connect(port, model->identity()->pin());
        return pumpUntil([&] { return phone.isReady() || phone.closeReason(); }) && phone.isReady();
    }

    std::optional<Failure> failureOf(const TestPhone& phone) const {
        for (const auto& message : phone.received()) {
            if (message.kind == MessageKind::failure) return message.decode<Failure>();
        }
        return std::nullopt;
    }

    // The network context goes last: whatever the main executor still holds
    // (channels and their connections) must be released while it runs.
    VirtualClocks clocks;
    NetworkContext network{2};
    ManualExecutor main{clocks, "main"};
    // The test's thread is the main executor's: it calls the model directly.
    ExecutorScope onMain{main};
    std::shared_ptr<TlsTransport> transport = std::make_shared<TlsTransport>(network);
    std::shared_ptr<FakeKeychain> keychain = std::make_shared<FakeKeychain>();
    FakeHostServices services;
    std::shared_ptr<HostModel> model;
    std::uint16_t controlPort = 0;
    std::uint16_t videoPort = 0;

private:
    std::vector<std::weak_ptr<Channel>> seen_;
};

TEST_F(HostOverTlsTest, TheThirteenthConnectionIsRefusedUntilAChannelHasGone) {
    std::vector<std::unique_ptr<TestPhone>> phones;
    for (int i = 0; i < 14; ++i) phones.push_back(std::make_unique<TestPhone>());
    std::vector<const TestPhone*> paired;
    for (const auto& phone : phones) paired.push_back(phone.get());
    make(paired);

    for (int i = 0; i < 12; ++i) ASSERT_TRUE(connectReady(*phones[i], i % 2 == 0 ? controlPort : videoPort)) << i;
    EXPECT_EQ(Access::channels(*model).size(), 12u);

    // The thirteenth is cancelled before TLS: it never becomes ready.
    phones[12]->connect(controlPort, model->identity()->pin());
    ASSERT_TRUE(pumpUntil([&] { return phones[12]->closeReason().has_value(); }));
    EXPECT_FALSE(phones[12]->isReady());
    EXPECT_EQ(Access::channels(*model).size(), 12u);

    // One leaves; the next is accepted.
    phones[0]->close();
    ASSERT_TRUE(pumpUntil([&] { return Access::channels(*model).size() == 11; }));
    EXPECT_TRUE(connectReady(*phones[13], controlPort));
    EXPECT_EQ(Access::channels(*model).size(), 12u);
}

TEST_F(HostOverTlsTest, AConnectionThatNeverAuthenticatesClosesAtTwelveSeconds) {
    TestPhone phone;
    make({&phone});
    ASSERT_TRUE(connectReady(phone, controlPort));

    main.advance(11.9);
    pumpAWhile();
    EXPECT_FALSE(phone.closeReason());
    EXPECT_EQ(Access::channels(*model).size(), 1u);

    main.advance(0.1);
    ASSERT_TRUE(pumpUntil([&] { return phone.closeReason().has_value(); }));
    EXPECT_FALSE(failureOf(phone));  // closed without a message
    ASSERT_TRUE(pumpUntil([&] { return Access::channels(*model).empty(); }));
}

TEST_F(HostOverTlsTest, AnUnpairedPhoneIsToldToPairFirst) {
    TestPhone paired;
    TestPhone stranger;
    make({&paired});
    // TLS refuses an unknown phone (after its side of the handshake is done,
    // so it sees the refusal as a close)...
    auto refused = [&](std::uint16_t port) {
        stranger.connect(port, model->identity()->pin());
        return pumpUntil([&] { return stranger.closeReason().has_value(); }) &&
               pumpUntil([&] { return Access::channels(*model).empty(); });
    };
    EXPECT_TRUE(refused(controlPort));
    // ...and while an invitation is open admits it on the control port only.
    Access::policy(*model)->update(model->state().peers, clocks.now().adding(300));
    EXPECT_TRUE(refused(videoPort));

    ASSERT_TRUE(connectReady(stranger, controlPort));
    stranger.send(MessageKind::hello, toBytes(R"({"name":"Stranger"})"));
    ASSERT_TRUE(pumpUntil([&] { return stranger.closeReason().has_value(); }));
    const auto failure = failureOf(stranger);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message, "Pair this device on your Mac first");
    EXPECT_FALSE(failure->code);
}

}  // namespace
}  // namespace orvia::testing
