// The Controls' audio work runs on the audio queue: the main executor goes on
// with other work while the audio system is asked, and every answer comes
// once the queue has run.
#include "core/json/json.hpp"
#include "services/utilities/utility_texts.hpp"
#include "tests/services/utilities_fixture.hpp"

namespace orvia::testing {
namespace {

// The fake audio system, counting every call made while `main` runs.
class GuardedAudioHardware final : public AudioHardware {
public:
    // The tests keep using the wrapped fake directly to set up and inspect devices, and those
    // calls are not counted. `main` is held by reference and has to outlive this object.
    GuardedAudioHardware(std::shared_ptr<FakeAudioHardware> audio, ManualExecutor& main)
        : audio_(std::move(audio)), main_(main) {}

    // Has to stay 0: a call counted here would have held up the main executor for as long as the
    // audio system takes.
    std::size_t callsOnMain = 0;
    std::size_t calls = 0;

    // The comma operator counts the call first and then returns the fake's answer unchanged. The
    // methods below that return a value do the same.
    std::optional<std::vector<AudioDeviceRecord>> devices() override { return seen(), audio_->devices(); }
    std::optional<AudioObjectID> defaultDevice(AudioScope scope) override {
        return seen(), audio_->defaultDevice(scope);
    }
    bool canSetDefaultDevice(AudioScope scope) override { return seen(), audio_->canSetDefaultDevice(scope); }
    bool setDefaultDevice(AudioScope scope, AudioObjectID device) override {
        return seen(), audio_->setDefaultDevice(scope, device);
    }
    std::optional<std::string> uid(AudioObjectID device) override { return seen(), audio_->uid(device); }
    std::optional<std::string> name(AudioObjectID device) override { return seen(), audio_->name(device); }
    std::optional<std::uint32_t> transportType(AudioObjectID device) override {
        return seen(), audio_->transportType(device);
    }
    bool hasControl(AudioObjectID device, AudioControl control) override {
        return seen(), audio_->hasControl(device, control);
    }
    std::optional<bool> isControlSettable(AudioObjectID device, AudioControl control) override {
        return seen(), audio_->isControlSettable(device, control);
    }
    std::optional<float> volume(AudioObjectID device) override { return seen(), audio_->volume(device); }
    std::optional<std::vector<double>> channelVolumes(AudioObjectID device) override {
        return seen(), audio_->channelVolumes(device);
    }
    std::optional<std::uint32_t> mute(AudioObjectID device) override { return seen(), audio_->mute(device); }
    bool setVolume(AudioObjectID device, float volume) override { return seen(), audio_->setVolume(device, volume); }
    bool setChannelVolumes(AudioObjectID device, const std::vector<double>& volumes) override {
        return seen(), audio_->setChannelVolumes(device, volumes);
    }
    bool setMute(AudioObjectID device, std::uint32_t mute) override { return seen(), audio_->setMute(device, mute); }
    std::optional<ListenerID> addListener(AudioObjectID object, AudioProperty property,
                                          std::function<void()> callback) override {
        // The callback goes on as it is, so a notice from the fake is not counted in itself, but
        // whatever the service then asks of the hardware is.
        return seen(), audio_->addListener(object, property, std::move(callback));
    }
    void removeListener(ListenerID id) override {
        seen();
        audio_->removeListener(id);
    }

private:
    void seen() {
        ++calls;
        // The manual executors take turns on the test's own thread, so a thread id would tell
        // nothing; the executor itself is asked whether it is running.
        if (main_.isCurrent()) ++callsOnMain;
    }
    std::shared_ptr<FakeAudioHardware> audio_;
    ManualExecutor& main_;
};

// Gives the service an audio queue that runs when the test says so. The state between question and
// answer thus stands still and can be looked at.
class UtilitiesAudioQueueTest : public UtilitiesFixture {
protected:
    void SetUp() override {
        UtilitiesFixture::SetUp();
        // Set before any make(), so that the service is built with the held queue and the counting
        // hardware instead of the fixture's usual ones.
        audioQueue = &audioWork;
        hardware = guarded;
    }
    // The service posts its last work to the audio queue as it goes, so it
    // goes before the queue.
    void TearDown() override {
        utilities.reset();
        UtilitiesFixture::TearDown();
    }

    // Runs `fn`'s task on the main executor alone: it must not end, and
    // other work of the main executor must run meanwhile. Then runs the
    // audio queue too, and gives the task's result.
    template <class F>
    auto whileTheQueueWaits(F fn) {
        auto task = spawn(main, std::move(fn));
        bool otherWorkRan = false;
        // Posted behind the task, so it gets its turn only if the task gives way instead of
        // holding the executor until the audio work is done.
        main.post([&] { otherWorkRan = true; });
        main.runUntilIdle();
        EXPECT_TRUE(otherWorkRan);
        EXPECT_FALSE(task.done()) << "answered without the audio queue";
        // Shows what the task is waiting for: work is lying on the audio queue, which nobody has
        // run yet.
        EXPECT_GT(audioWork.pendingWork(), 0u);
        runAllUntilIdle({&main, &audioWork});
        EXPECT_TRUE(task.done()) << "no answer";
        // The count is never reset, so this covers every call since the test began, the building
        // of the service included.
        EXPECT_EQ(guarded->callsOnMain, 0u);
        // The expectations above do not stop the test, so callers check done() before they take
        // the result.
        return task;
    }

    // Shares its clocks with the fixture. As a member of the derived class it is destroyed before
    // the members of the base, which is why TearDown() lets the service go first.
    ManualExecutor audioWork{clocks, "audio"};
    // Wraps the `audio` that exists when the fixture is constructed, before SetUp(). A test that
    // put another fake in its place would leave this one talking to the old.
    std::shared_ptr<GuardedAudioHardware> guarded = std::make_shared<GuardedAudioHardware>(audio, main);
};

TEST_F(UtilitiesAudioQueueTest, AudioActionsLeaveTheMainExecutorFreeAndAnswerOnceTheQueueRan) {
    // 0.5 and, below, 0.25 are exact both as float and as double, so the checks need no widening
    // casts.
    audio->device(speakers).volume = 0.5f;
    const auto headset = audio->addInput("headset", "Headset");
    struct Case {
        const char* name;
        UtilityRequest request;
        // Called after the answer is known to have a status and no error, so the checks read the
        // status without testing it again.
        std::function<void(const UtilityResult&)> check;
    };
    const std::vector<Case> cases{
        {"status", request(Action::status),
         [](const UtilityResult& answer) { EXPECT_EQ(answer.status->volume, 0.5); }},
        {"volume", request(Action::volume, std::nullopt, 0.25),
         [&](const UtilityResult& answer) {
             EXPECT_EQ(answer.status->volume, 0.25);
             EXPECT_EQ(audio->device(speakers).volume, 0.25f);
             ASSERT_EQ(adjustments.size(), 1u);
             EXPECT_EQ(adjustments.back().volume, 0.25);
         }},
        {"mute", request(Action::mute, std::nullopt, std::nullopt, true),
         [&](const UtilityResult& answer) {
             EXPECT_EQ(answer.status->muted, true);
             EXPECT_EQ(audio->device(speakers).mute, 1u);
         }},
        {"output", request(Action::outputDevice, "headphones"),
         [&](const UtilityResult& answer) {
             EXPECT_EQ(audio->defaultOutput, headphones);
             EXPECT_TRUE(answer.status->outputs->at(1).selected);
         }},
        {"input", request(Action::inputDevice, "headset"),
         [&](const UtilityResult& answer) {
             EXPECT_EQ(audio->defaultInput, headset);
             EXPECT_TRUE(answer.status->inputs->at(1).selected);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new service over the same fake, so the changes add up: from the second
        // case on, the speakers stand at 0.25.
        make();
        // Drops the indicators of earlier cases, so that the volume case can expect exactly one.
        adjustments.clear();
        auto task = whileTheQueueWaits([this, r = c.request] { return utilities->perform(r, [] { return true; }); });
        // The helper has already reported the missing answer; an unfinished task has no result to
        // take.
        if (!task.done()) continue;
        const auto answer = task.takeResult();
        EXPECT_EQ(answer.id, c.request.id);
        // Stops here on an error, since the checks read through the status.
        ASSERT_FALSE(answer.error) << *answer.error;
        ASSERT_TRUE(answer.status);
        c.check(answer);
    }
}

TEST_F(UtilitiesAudioQueueTest, RefusalsFromTheQueueKeepTheirTexts) {
    make();
    // Whether a device exists is known to the audio system alone, so these refusals arise on the
    // queue and have to find their way back to the main executor with their text.
    for (const auto& [action, uid, text] :
         {std::tuple{Action::outputDevice, "gone", utility_texts::outputUnavailable},
          std::tuple{Action::inputDevice, "gone", utility_texts::inputUnavailable}}) {
        SCOPED_TRACE(text);
        auto task = whileTheQueueWaits(
            [this, r = request(action, uid)] { return utilities->perform(r, [] { return true; }); });
        if (task.done()) {
            EXPECT_EQ(task.takeResult().error, text);
        }
    }
}

TEST_F(UtilitiesAudioQueueTest, ASessionThatEndsWhileTheQueueWorksIsAnsweredSessionEnded) {
    for (const auto& asked : {request(Action::status), request(Action::volume, std::nullopt, 0.25),
                              request(Action::outputDevice, "headphones")}) {
        SCOPED_TRACE(json::encode(asked));
        make();
        // The case before has ended the session, so it is made live again for this one.
        current = true;
        auto task = spawn(main, [this, asked] { return utilities->perform(asked, [this] { return current; }); });
        // The main executor runs alone while the session is live, so the request is accepted and
        // its work lies on the queue. The session ends after that and before the queue has done
        // anything.
        main.runUntilIdle();
        current = false;
        runAllUntilIdle({&main, &audioWork});
        ASSERT_TRUE(task.done());
        EXPECT_EQ(task.takeResult().error, utility_texts::sessionEnded);
    }
    // The work done stays done.
    EXPECT_EQ(audio->device(speakers).volume, 0.25f);
    EXPECT_EQ(audio->defaultOutput, headphones);
}

TEST_F(UtilitiesAudioQueueTest, ObservationPushesTheStatusReadOnTheQueueAndDropsItOnceStopped) {
    auto& utilities = make();
    utilities.startObserving();
    main.runUntilIdle();
    // Starting to observe pushes nothing by itself, as the first status has to be read on the
    // queue.
    EXPECT_TRUE(pushes.empty());
    runAllUntilIdle({&main, &audioWork});
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(audio->listenerCount(), 5u);  // default output and input, device list, volume and mute

    // A change of output: read on the queue, pushed on the main executor.
    audio->userSetDefault(AudioScope::output, headphones);
    main.runUntilIdle();
    // The main executor has handled the notice, but the new reading still waits on the queue, so
    // there is no second push yet.
    EXPECT_EQ(pushes.size(), 1u);
    runAllUntilIdle({&main, &audioWork});
    ASSERT_EQ(pushes.size(), 2u);
    EXPECT_TRUE(pushes.back().outputs->at(1).selected);

    // A reading that comes back after the observation ended is not pushed.
    audio->userSetDefault(AudioScope::output, speakers);
    // Puts the reading on the queue before the observation stops. Without this run, the test would
    // not cover a reading that is already under way.
    main.runUntilIdle();
    utilities.stopObserving();
    runAllUntilIdle({&main, &audioWork});
    EXPECT_EQ(pushes.size(), 2u);
    // The listeners are gone once the queue has run as well; stopping must not leave any behind.
    EXPECT_EQ(audio->listenerCount(), 0u);
    EXPECT_EQ(guarded->callsOnMain, 0u);
}

TEST_F(UtilitiesAudioQueueTest, TheSilencingsPortQueuesItsWorkInOrderAndReportsOnTheMainExecutor) {
    audio->device(speakers).volume = 0.42f;
    make();
    // The ports need shared ownership, so the service is moved out of the fixture. TearDown() then
    // finds nothing to reset, and `held` ends with the test body, still before the audio queue.
    const std::shared_ptr<SystemUtilities> held(std::move(this->utilities));
    auto& utilities = *held;
    auto port = SystemUtilities::ports(held).phoneAudioRoute;
    std::vector<std::string> failures;
    port->setOnPhoneRouteFailure([&](const std::string& text) {
        // The failure is noticed on the audio queue, but listeners of the port may rely on being
        // called on the main executor.
        EXPECT_TRUE(main.isCurrent());
        failures.push_back(text);
    });

    auto started = whileTheQueueWaits([port] { return port->startPhoneAudioRoute(); });
    if (started.done()) {
        EXPECT_NO_THROW(started.takeResult());
    }
    // Silencing takes the volume from 0.42 to 0. The service has to remember the 0.42, as the
    // device no longer shows it.
    EXPECT_EQ(audio->device(speakers).volume, 0.0f);

    // The put-back is queued; a status asked afterwards reads it done.
    port->endPhoneAudioRoute();
    // The call returns before anything has happened, so the speakers are still silent at this
    // point.
    EXPECT_EQ(audio->device(speakers).volume, 0.0f);
    // The queue works in order: the put-back was queued first, so this reading comes after it and
    // finds 0.42 instead of 0.
    auto status = whileTheQueueWaits([&utilities] { return utilities.currentStatus(); });
    if (status.done()) {
        EXPECT_EQ(status.takeResult().volume, static_cast<double>(0.42f));
    }

    // An output that cannot be silenced: the start fails with the text for
    // the phone.
    audio->device(speakers).volumeSettable = false;
    audio->device(speakers).muteSettable = false;
    auto refused = whileTheQueueWaits([port] { return port->startPhoneAudioRoute(); });
    if (refused.done()) {
        try {
            // Taking the result throws the task's error again, so the line after it is reached
            // only when the start wrongly succeeded.
            refused.takeResult();
            ADD_FAILURE() << "silenced an output without controls";
        } catch (const OrviaError& error) {
            EXPECT_EQ(std::string(error.what()), utility_texts::hardwareVolumeOnly);
        }
    }
    // A start that fails tells its caller and no one else; the failure callback is for a route
    // that breaks after it was started.
    EXPECT_TRUE(failures.empty());

    // Silenced, then the user picks an output that cannot be: the failure
    // comes to the main executor.
    audio->device(speakers).volumeSettable = true;
    // The mute is still locked from above, so this start succeeds through the volume alone.
    auto again = whileTheQueueWaits([port] { return port->startPhoneAudioRoute(); });
    if (again.done()) {
        EXPECT_NO_THROW(again.takeResult());
    }
    audio->device(headphones).volumeSettable = false;
    audio->device(headphones).muteSettable = false;
    utilities.startObserving();
    // Lets the queue set up the listeners before the user switches, so the change of output is
    // noticed.
    runAllUntilIdle({&main, &audioWork});
    audio->userSetDefault(AudioScope::output, headphones);
    runAllUntilIdle({&main, &audioWork});
    // Exactly one report, with the same text that a failed start gives.
    EXPECT_EQ(failures, std::vector<std::string>{utility_texts::hardwareVolumeOnly});
    EXPECT_EQ(audio->device(speakers).volume, 0.42f);  // the output left gets its level back
    EXPECT_EQ(guarded->callsOnMain, 0u);
}

}  // namespace
}  // namespace orvia::testing
