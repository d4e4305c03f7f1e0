#pragma once
// The Controls services over a fake audio system, fake user defaults and a
// private clipboard, driven on a manual executor in virtual time.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/manual_executor.hpp"
#include "services/utilities/system_utilities.hpp"
#include "testing/fake_audio_hardware.hpp"
#include "testing/fake_host_services.hpp"
#include "testing/fake_user_defaults.hpp"

namespace orvia::testing {

// Records what it was asked to start.
class RecordingLauncher final : public ApplicationLauncher {
public:
    void launch(const std::vector<std::string>& arguments,
                const std::optional<std::filesystem::path>& directory) override {
        if (caller && caller->isCurrent()) ++callsOnCaller;
        launched.push_back(arguments);
        directories.push_back(directory);
    }
    std::vector<std::vector<std::string>> launched;
    std::vector<std::optional<std::filesystem::path>> directories;
    // Launches made while `caller` ran (it should hand them to a worker).
    const Executor* caller = nullptr;
    int callsOnCaller = 0;
};

// Answers every file with the same bytes.
class FixedIconRenderer final : public IconRenderer {
public:
    std::optional<Bytes> renderPNG(const std::filesystem::path& file, int) override {
        if (caller && caller->isCurrent()) ++callsOnCaller;
        drawn.push_back(file);
        return png;
    }
    std::optional<Bytes> png = Bytes{0x89, 'P', 'N', 'G'};
    std::vector<std::filesystem::path> drawn;
    // Drawings made while `caller` ran (it should hand them to a worker).
    const Executor* caller = nullptr;
    int callsOnCaller = 0;
};

class UtilitiesFixture : public ::testing::Test {
protected:
    using Action = UtilityRequest::Action;

    void SetUp() override {
        speakers = audio->addOutput("speakers", "Speakers");
        headphones = audio->addOutput("headphones", "Headphones");
        microphone = audio->addInput("microphone", "Microphone");
        audio->defaultOutput = speakers;
        audio->defaultInput = microphone;
    }

    SystemUtilities& make(bool allowsSideEffects = true) {
        UtilityServices services;
        services.main = &main;
        services.background = background;
        services.audioQueue = audioQueue;
        services.audio = hardware ? hardware : audio;
        services.defaults = defaults;
        services.pasteboard = pasteboard;
        services.folders = folders;
        services.launcher = launcher;
        services.icons = icons;
        services.files = std::make_unique<FakeHostFileOffers>();
        services.playback = std::make_unique<FakeMediaPlayback>(journal);
        services.microphoneSetup = [this] { return microphoneSetup; };
        services.accessibilityTrusted = [] { return true; };
        utilities = std::make_unique<SystemUtilities>(std::move(services), allowsSideEffects);
        utilities->setOnStatusChange([this](const UtilityStatus& status) { pushes.push_back(status); });
        utilities->route()->setOnPhoneRouteFailure([this](const std::string& text) { routeFailures.push_back(text); });
        utilities->setOnAudioAdjustment([this](const UtilityStatus& status) { adjustments.push_back(status); });
        return *utilities;
    }

    // Runs the request to its answer, `seconds` of virtual time at most;
    // `current` is what the session test gives from then on.
    UtilityResult perform(const UtilityRequest& request, double seconds = 0) {
        auto task = spawn(main, [this, request] { return utilities->perform(request, [this] { return current; }); });
        runBoth();
        if (seconds > 0) main.advance(seconds);
        EXPECT_TRUE(task.done()) << "no answer";
        return task.done() ? task.takeResult() : UtilityResult();
    }
    // The status snapshot, read to its end.
    UtilityStatus currentStatus() {
        auto task = spawn(main, [this] { return utilities->currentStatus(); });
        runBoth();
        EXPECT_TRUE(task.done()) << "no status";
        return task.done() ? task.takeResult() : UtilityStatus();
    }
    // Runs the main executor and the test's worker until neither has work.
    void runBoth() {
        while (main.runUntilIdle() + worker.runUntilIdle() > 0) {
        }
    }
    static UtilityRequest request(Action action, std::optional<std::string> text = std::nullopt,
                                  std::optional<double> value = std::nullopt, std::optional<bool> flag = std::nullopt) {
        return UtilityRequest(action, Uuid::random(), std::move(text), value, flag);
    }

    VirtualClocks clocks;
    ManualExecutor main{clocks};
    std::shared_ptr<FakeAudioHardware> audio = std::make_shared<FakeAudioHardware>();
    // Where the service asks the audio hardware, and what it asks: the main
    // executor and `audio` unless a test says otherwise.
    Executor* audioQueue = &main;
    // A worker that the test runs itself, on its own thread.
    ManualExecutor worker{clocks, "worker"};
    // Where the app scan, icons, launches and the clipboard run: the main
    // executor unless a test says otherwise.
    Executor* background = &main;
    std::shared_ptr<AudioHardware> hardware;
    std::shared_ptr<FakeUserDefaults> defaults = std::make_shared<FakeUserDefaults>();
    std::shared_ptr<Pasteboard> pasteboard = std::make_shared<PrivatePasteboard>();
    std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
    std::shared_ptr<FixedIconRenderer> icons = std::make_shared<FixedIconRenderer>();
    std::shared_ptr<CallJournal> journal = std::make_shared<CallJournal>();
    ApplicationFolders folders;
    MicrophoneSetupState microphoneSetup = MicrophoneSetupState::notInstalled;
    bool current = true;
    std::unique_ptr<SystemUtilities> utilities;
    std::vector<UtilityStatus> pushes;
    std::vector<UtilityStatus> adjustments;
    std::vector<std::string> routeFailures;
    AudioObjectID speakers = 0, headphones = 0, microphone = 0;
};

}  // namespace orvia::testing
