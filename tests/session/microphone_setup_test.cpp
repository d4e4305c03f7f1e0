// The window's side of the phone microphone: the user's permission, the
// installer and the refresh of the published setup state.
#include "tests/session/controls_fixture.hpp"

namespace orvia::testing {
namespace {

// Checks how the host model grants and withdraws the microphone permission, opens the installer
// and publishes the setup section's visibility. The base fixture loads the fake services with a
// package that exists, an installer that opens and a ready setup state; derived fixtures change
// one condition each. Tests call the model, usually settle it, then compare the published state
// with the stored preference, the recorded calls and the messages pushed to the phone.
class MicrophoneSetupTest : public ControlsFixture {
protected:
    void SetUp() override {
        services.microphonePackage = package;
        services.microphoneInstallerOpens = opens;
        services.microphoneSetup = MicrophoneSetupState::ready;
        ControlsFixture::SetUp();
        // Needs the model, so it runs after the base SetUp; the enabled value is handed back
        // unchanged.
        Access::topic<Controls>(*model).enable(Access::topic<Controls>(*model).enabled(), true);
    }

    // Keeps the answers carrying the reserved unsolicited id, so replies to a phone's own requests
    // don't count as pushes.
    std::vector<UtilityResult> unsolicited() const {
        std::vector<UtilityResult> pushed;
        for (const auto& answer : answers()) {
            if (answer.id == UtilityResult::unsolicitedID()) pushed.push_back(answer);
        }
        return pushed;
    }

    // SetUp copies these into the fake services, so a derived fixture must change them before
    // calling it; a later change has no effect.
    bool package = true;
    bool opens = true;
};

TEST_F(MicrophoneSetupTest, TakingThePermissionBackStopsTheMicrophoneAndTellsThePhone) {
    model->setPhoneMicrophoneEnabled(true);
    settle();
    EXPECT_TRUE(services.utilities->microphonePreference);
    EXPECT_TRUE(model->state().microphoneEnabled);
    EXPECT_EQ(model->state().microphoneSetup, MicrophoneSetupState::ready);
    // Without this check, the stop expected below could have come from granting the permission.
    EXPECT_FALSE(called("microphone.stop(restore)"));
    EXPECT_EQ(unsolicited().size(), 1u);

    model->setPhoneMicrophoneEnabled(false);
    settle();
    EXPECT_FALSE(services.utilities->microphonePreference);
    EXPECT_FALSE(model->state().microphoneEnabled);
    EXPECT_TRUE(called("microphone.stop(restore)"));
    // The count is cumulative: one push from granting, a second from withdrawing.
    ASSERT_EQ(unsolicited().size(), 2u);
    EXPECT_TRUE(unsolicited().back().status.has_value());
}

TEST_F(MicrophoneSetupTest, SettingUpOpensThePackageAndGrantsThePermission) {
    model->openMicrophoneSetup();
    settle();
    EXPECT_TRUE(called("installer.open"));
    EXPECT_TRUE(model->state().microphoneEnabled);
}

TEST_F(MicrophoneSetupTest, TheWindowSectionOpensAndClosesThroughThePublishedState) {
    std::vector<bool> published;
    model->setOnChange([&](const HostState& state) { published.push_back(state.showingMicrophoneSetup); });
    model->setShowingMicrophoneSetup(true);
    EXPECT_TRUE(model->state().showingMicrophoneSetup);
    model->setShowingMicrophoneSetup(false);
    // Nothing settles in between, so each setter must have run the callback before returning, once
    // per change.
    EXPECT_EQ(published, (std::vector<bool>{true, false}));
}

class MicrophoneSetupFailingTest : public MicrophoneSetupTest {
protected:
    void SetUp() override {
        opens = false;
        MicrophoneSetupTest::SetUp();
    }
};

TEST_F(MicrophoneSetupFailingTest, AnInstallerThatDoesNotOpenLeavesThePermission) {
    model->openMicrophoneSetup();
    settle();
    EXPECT_EQ(model->state().status, "Couldn\u2019t open microphone setup. Try again.");
    EXPECT_FALSE(model->state().microphoneEnabled);
    EXPECT_FALSE(services.utilities->microphonePreference);
}

class MicrophoneSetupMissingTest : public MicrophoneSetupTest {
protected:
    void SetUp() override {
        package = false;
        MicrophoneSetupTest::SetUp();
    }
};

TEST_F(MicrophoneSetupMissingTest, NoPackageSaysSo) {
    model->openMicrophoneSetup();
    settle();
    EXPECT_EQ(model->state().status, "Microphone setup is missing. Reinstall the latest Orvia Mac app.");
    EXPECT_FALSE(model->state().microphoneEnabled);
}

class MicrophoneSetupDiagnosticsTest : public MicrophoneSetupTest {
protected:
    HostOptions options() override {
        auto diagnostics = defaultOptions();
        diagnostics.allowsSideEffects = false;
        return diagnostics;
    }
};

TEST_F(MicrophoneSetupDiagnosticsTest, WithoutSideEffectsNothingChanges) {
    model->setPhoneMicrophoneEnabled(true);
    settle();
    EXPECT_FALSE(services.utilities->microphonePreference);
    EXPECT_FALSE(model->state().microphoneEnabled);
    EXPECT_TRUE(unsolicited().empty());
    model->openMicrophoneSetup();
    settle();
    EXPECT_FALSE(called("installer.open"));
    // The package is present here, yet the status is the same as when it is missing.
    EXPECT_EQ(model->state().status, "Microphone setup is missing. Reinstall the latest Orvia Mac app.");
}

}  // namespace
}  // namespace orvia::testing
