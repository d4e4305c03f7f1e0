// Building the host model: state, services, identity and listeners, timers
// and observers; failures on the way become the status.
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>

#include "core/orvia_error.hpp"
#include "services/microphone/host_microphone_service.hpp"

#include "tests/session/host_fixture.hpp"

namespace orvia::testing {
namespace {

// No model is built in advance, so each test can first arrange the keychain, ports, permissions
// and services that construction will meet.
class HostConstructionTest : public HostFixture {};

TEST_F(HostConstructionTest, StartsListeningAdvertisesAndTrustsPairedPhones) {
    pair({pairedPin});
    permissions->accessibility = true;
    make();

    EXPECT_EQ(model->state().status, "Ready for your iPhone");
    ASSERT_EQ(model->state().peers.size(), 1u);
    EXPECT_EQ(model->state().peers[0].pin, pairedPin);
    // Only accessibility was granted above, and the two permissions are reported separately:
    // control is allowed, capture is not.
    EXPECT_FALSE(model->state().captureAllowed);
    EXPECT_TRUE(model->state().controlAllowed);
    ASSERT_NE(model->identity(), nullptr);

    // Both listeners run; only the control port is announced.
    auto control = transport->listener(controlPort);
    auto video = transport->listener(videoPort);
    ASSERT_TRUE(control && video);
    EXPECT_TRUE(control->started());
    EXPECT_TRUE(video->started());
    EXPECT_TRUE(control->hasStateHandler());
    // The video listener runs without a state handler, so the status line follows later state
    // changes of the control listener only.
    EXPECT_FALSE(video->hasStateHandler());
    ASSERT_TRUE(advertiser->advertised());
    const auto& service = *advertiser->advertised();
    EXPECT_EQ(service.type, "_orvia._tcp");
    // The instance name carries the first 16 characters of the Mac's own pin, so it follows the
    // identity and not the computer's name.
    EXPECT_EQ(service.instance, "Orvia-" + model->identity()->pin().substr(0, 16));
    EXPECT_EQ(service.port, controlPort);

    // Paired pins pass TLS on both ports; an unknown one on neither while
    // no invitation is open.
    EXPECT_TRUE(control->trusts(pairedPin));
    EXPECT_TRUE(video->trusts(pairedPin));
    EXPECT_FALSE(control->trusts(unpairedPin));
    EXPECT_FALSE(video->trusts(unpairedPin));

    // An open enrolment admits unknown phones on the control port only.
    Access::policy(*model)->update(model->state().peers, clocks.now().adding(300));
    EXPECT_TRUE(control->trusts(unpairedPin));
    EXPECT_FALSE(video->trusts(unpairedPin));

    // Services: side effects allowed, so the Mac output is put back and the
    // virtual microphone is used; files go to Downloads.
    EXPECT_TRUE(services.journal->contains("utilities.restorePhoneAudioRoute"));
    EXPECT_TRUE(services.utilities->allowsSideEffects);
    ASSERT_TRUE(services.microphone);
    EXPECT_EQ(services.microphone->device, services.systemDevice);
    EXPECT_FALSE(Access::topic<PhoneMicrophone>(*model).isDiagnostic());
    EXPECT_EQ(services.incomingFiles->directory(), std::filesystem::path("/tmp/orvia-downloads"));
    EXPECT_TRUE(observer->started());
    // Both are callbacks that the model must have set on its services; an empty one would lose the
    // event.
    EXPECT_TRUE(services.input->onApplicationActivated);
    EXPECT_TRUE(services.capture->onEnd);
}

TEST_F(HostConstructionTest, InitialFieldsAndCaptureWiring) {
    make();
    // `isinf` holds for either sign, so the sign is checked too. Minus infinity makes any time
    // since the last refresh long enough, while plus infinity would make none so.
    EXPECT_TRUE(std::isinf(Access::topic<ScreenSession>(*model).lastCatalogRefresh()) && Access::topic<ScreenSession>(*model).lastCatalogRefresh() < 0);
    // Two kinds of starting value are in use: `distantPast` where nothing has happened yet, and
    // the time of construction for the file and input clocks below. Virtual time has not moved, so
    // those equal `now()`.
    EXPECT_EQ(Access::session(*model).lastControlActivity, distantPast);
    EXPECT_EQ(Access::topic<Controls>(*model).rateWindow(), distantPast);
    EXPECT_EQ(Access::topic<FileChannel>(*model).lastActivity(), clocks.now());
    EXPECT_EQ(Access::topic<RemoteInput>(*model).windowStart(), clocks.now());
    EXPECT_FALSE(Access::topic<ScreenSession>(*model).transitioning());

    // The capture engine's frame credits come from the media route: none
    // while no media channel is attached.
    ASSERT_TRUE(services.capture->reserveFrame && services.capture->targetBitrate);
    EXPECT_FALSE(services.capture->reserveFrame());
    // With no media channel there is nothing measured to go by, so the route answers with its
    // initial bitrate.
    EXPECT_EQ(services.capture->targetBitrate(), MediaRoute::initialBitrate);
}

TEST_F(HostConstructionTest, KeychainReadFailureBecomesTheStatusAndTheTimersStillRun) {
    // A phone is stored before reads begin to fail, so the empty peer list below comes from the
    // failed read and not from an empty keychain.
    pair({pairedPin});
    keychain->failReads(13);
    make();

    EXPECT_EQ(model->state().status, "Keychain read failed (13).");
    EXPECT_TRUE(model->state().peers.empty());
    EXPECT_EQ(model->identity(), nullptr);
    // Without an identity no port is even tried, and so nothing is advertised; the observer still
    // starts.
    EXPECT_EQ(transport->listenCount(), 0);
    EXPECT_FALSE(advertiser->advertised());
    EXPECT_TRUE(observer->started());

    // The health clock ticks: a granted permission shows within a second.
    permissions->screenRecording = true;
    advance(1.0);
    EXPECT_TRUE(model->state().captureAllowed);
    // And the system events still end sessions.
    observer->willSleep();
    settle();
    EXPECT_EQ(model->state().status, "Mac is sleeping");
}

TEST_F(HostConstructionTest, BusyVideoPortLeavesTheControlListenerRunning) {
    pair({pairedPin});
    // The port is taken before `make`, so the error arises during construction and lands in the
    // status, while the identity and the control listener stay.
    transport->makeBusy(videoPort);
    make();

    EXPECT_EQ(model->state().status, "Address already in use");
    ASSERT_NE(model->identity(), nullptr);
    EXPECT_TRUE(Access::listener(*model));
    EXPECT_FALSE(Access::videoListener(*model));
    // The announcement depends on the control port alone, so it is made although the video port
    // failed.
    EXPECT_TRUE(advertiser->advertised());
    EXPECT_TRUE(transport->listener(controlPort)->started());

    // The control port still accepts phones.
    auto peer = connect(false, pairedPin);
    ASSERT_TRUE(peer.channel);
    EXPECT_TRUE(peer.connection->started());
    EXPECT_EQ(Access::channels(*model).size(), 1u);
}

TEST_F(HostConstructionTest, ControlListenerFailingLaterShowsItsError) {
    make();
    // Neither report may change the status: waiting is no failure even with an error, and a
    // failure without an error has no text to show. Only the third report, failed and with an
    // error, does.
    transport->listener(controlPort)->reportState(ListenerState::waiting, ConnectionError{"Network is down"});
    transport->listener(controlPort)->reportState(ListenerState::failed);
    settle();
    EXPECT_EQ(model->state().status, "Ready for your iPhone");
    transport->listener(controlPort)->reportState(ListenerState::failed, ConnectionError{"Network is down"});
    settle();
    EXPECT_EQ(model->state().status, "Network is down");
}

// One row of the device choice. The expected device is given as a word because the rows are built
// when the tests are registered, before any fixture or device exists to point to.
struct MicrophoneCase {
    const char* name;
    bool allowsSideEffects;
    bool passDevice;
    const char* expectedDevice;  // "system", "passed", "disabled"
    bool diagnostic;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// `MicrophoneCase`. Failures then show the row's name instead of its raw bytes.
void PrintTo(const MicrophoneCase& c, std::ostream* out) { *out << c.name; }


class HostMicrophoneDeviceTest : public HostFixture, public ::testing::WithParamInterface<MicrophoneCase> {};

TEST_P(HostMicrophoneDeviceTest, ChoosesTheDevice) {
    const auto& c = GetParam();
    // This has the same type as the host's own fallback device, so the type alone cannot tell them
    // apart; the "disabled" branch below therefore compares pointers as well.
    auto passed = std::make_shared<DisabledMicrophoneDevice>();
    auto options = defaultOptions();
    options.allowsSideEffects = c.allowsSideEffects;
    if (c.passDevice) options.device = passed;
    make(options);

    const auto& device = services.microphone->device;
    const std::string expected = c.expectedDevice;
    if (expected == "system") {
        EXPECT_EQ(device, services.systemDevice);
    } else if (expected == "passed") {
        EXPECT_EQ(device, passed);
    } else {
        EXPECT_NE(device, passed);
        ASSERT_TRUE(std::dynamic_pointer_cast<DisabledMicrophoneDevice>(device));
        // The fallback refuses to start with an error, so a diagnostic host that was given no
        // device cannot seem to play sound.
        EXPECT_THROW(device->activate(), OrviaError);
    }
    // Diagnostic mode needs both side effects off and a device passed in; one of the two alone is
    // not enough.
    EXPECT_EQ(Access::topic<PhoneMicrophone>(*model).isDiagnostic(), c.diagnostic);
    EXPECT_EQ(services.journal->contains("utilities.restorePhoneAudioRoute"), c.allowsSideEffects);
    EXPECT_EQ(services.utilities->allowsSideEffects, c.allowsSideEffects);
}

// The last argument names each test after its row, so the names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Devices, HostMicrophoneDeviceTest,
                         ::testing::Values(MicrophoneCase{"SideEffectsIgnoreAPassedDevice", true, true, "system", false},
                                           MicrophoneCase{"SideEffectsWithoutDevice", true, false, "system", false},
                                           MicrophoneCase{"DiagnosticsWithDevice", false, true, "passed", true},
                                           MicrophoneCase{"DiagnosticsWithoutDevice", false, false, "disabled", false}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(HostConstructionTest, MicrophoneSettingsLoadOnlyWhileCaptureIsAllowed) {
    services.microphonePreference = true;
    services.microphoneSetup = MicrophoneSetupState::ready;
    // The default options allow side effects, and with them the stored preference and the setup
    // state are read while the model is built.
    make();
    EXPECT_TRUE(model->state().microphoneEnabled);
    EXPECT_EQ(model->state().microphoneSetup, MicrophoneSetupState::ready);
}

TEST_F(HostConstructionTest, MicrophoneSettingsStayUnloadedWithoutSideEffects) {
    services.microphonePreference = true;
    services.microphoneSetup = MicrophoneSetupState::ready;
    auto options = defaultOptions();
    // The services offer the same values as in the test before; this option alone keeps them from
    // being read, so the state stays at its defaults.
    options.allowsSideEffects = false;
    make(options);
    EXPECT_FALSE(model->state().microphoneEnabled);
    EXPECT_EQ(model->state().microphoneSetup, MicrophoneSetupState::notInstalled);
}

// A virtual microphone whose audio server is busy: giving back the replaced
// input waits until the test lets it go (or, should the host wait for it,
// until a guard time passes, which the calls then show).
class BusyMicrophoneDevice final : public MicrophoneDevice {
public:
    bool isAvailable() override { return true; }
    void activate() override { record("activate"); }
    void write(const float*, std::size_t) override {}
    void deactivate(bool) override { record("deactivate"); }
    void restoreReplacedInput() override {
        std::unique_lock lock(mutex_);
        // Waiting gives up the mutex, so `record` and `release` can go on meanwhile. The predicate
        // returns at once if `release` came first, and its final value tells a release from a
        // timeout.
        const bool released = letGo_.wait_for(lock, std::chrono::seconds(30), [&] { return !busy_; });
        // Noted only after the wait, so an `activate` that did not queue behind this call would
        // appear before it in the list.
        calls_.push_back(released ? "restoreReplacedInput" : "restoreReplacedInput(after the guard time)");
    }
    void release() {
        {
            // Changed under the mutex, so that a waiter cannot check the flag and then miss the
            // notification.
            std::lock_guard lock(mutex_);
            busy_ = false;
        }
        letGo_.notify_all();
    }
    std::vector<std::string> calls() {
        // The calls are recorded on the service's queue while the test reads them, so a copy is
        // made under the lock.
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    void record(const char* call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
    }
    std::mutex mutex_;
    std::condition_variable letGo_;
    bool busy_ = true;
    std::vector<std::string> calls_;
};

TEST_F(HostConstructionTest, ABusyMicrophoneDoesNotHoldTheHostsStartAndStillComesFirst) {
    auto device = std::make_shared<BusyMicrophoneDevice>();
    HostMicrophone* microphone = nullptr;
    // The device the host passes is ignored in favour of the busy one. The model owns the service
    // made here; the plain pointer kept for the test is good only as long as the model lives.
    services.realMicrophone = [&](std::shared_ptr<MicrophoneDevice>) {
        auto made = std::make_unique<HostMicrophoneService>(device, clocks);
        microphone = made.get();
        return made;
    };
    make();
    // The device is still held at this point, so reaching this line with a ready status shows that
    // construction did not wait for it.
    EXPECT_EQ(model->state().status, "Ready for your iPhone");
    ASSERT_NE(microphone, nullptr);
    // A stream started now, while the device is still busy.
    const Uuid stream = Uuid::random();
    std::promise<void> started;
    // `start` goes through the service's own queue, where the pending restore is already ahead of
    // it.
    microphone->queue().post([&] {
        microphone->start(stream);
        started.set_value();
    });
    // Released only after the start has been queued; the other way round, the order below would
    // prove nothing.
    device->release();
    // This queue runs in real time, outside what `settle` drives, so the test has to wait for the
    // start to finish before it reads the calls.
    started.get_future().wait();
    // The plain "restoreReplacedInput" also shows that the release ended the wait, not the 30
    // seconds of guard time.
    EXPECT_EQ(device->calls(), (std::vector<std::string>{"restoreReplacedInput", "activate"}));
}

TEST_F(HostConstructionTest, IncomingDirectoryPassedInWins) {
    auto options = defaultOptions();
    // Takes the place of the Downloads folder that the environment would otherwise supply.
    options.directory = "/tmp/elsewhere";
    make(options);
    EXPECT_EQ(services.incomingFiles->directory(), std::filesystem::path("/tmp/elsewhere"));
}

}  // namespace
}  // namespace orvia::testing
