// Remote typing end to end: the real OrviaMac program on a private X display
// (Xvfb) and in a private network namespace, driven over loopback TLS by the
// test phone. A text whose characters are on no key of the display's
// keyboard, many times more of them than there are spare keycodes, goes to a
// client that reads its keys late after every change of the keyboard mapping;
// the host answers a ping at once while that text is still being typed, and
// the text arrives exactly.
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "core/input/input_command.hpp"
#include "core/records/handshake.hpp"
#include "core/records/screen_video_format.hpp"
#include "platform/x11/x11_handles.hpp"
#include "testing/child_process.hpp"
#include "testing/fake_keychain.hpp"
#include "testing/host_program.hpp"
#include "testing/private_network.hpp"
#include "testing/private_session_bus.hpp"
#include "testing/test_phone.hpp"
#include "testing/virtual_display.hpp"
#include "testing/x_event_recorder.hpp"

namespace orvia::testing {
namespace {

TEST(RemoteTypingEndToEnd, TheHostAnswersWhileALongTextIsTypedAndTheTextArrivesExactly) {
    ASSERT_TRUE(std::filesystem::exists(orviaMacProgram())) << orviaMacProgram();
    if (!VirtualDisplay::available()) GTEST_SKIP() << "Xvfb missing";
    if (!enterPrivateNetwork()) GTEST_SKIP() << "no private network namespace for the host's fixed ports";
    VirtualDisplay display(800, 600);
    auto bus = PrivateSessionBus::start();
    if (!bus) GTEST_SKIP() << "dbus-daemon missing";
    HostProgramHome home({"-u", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS=" + bus->address(),
                          "DISPLAY=" + display.name()});
    std::filesystem::create_directories(home.root() / "config/orvia");
    std::ofstream(home.root() / "config/orvia/permissions.json") << R"({"screenRecording": true, "accessibility": true})";
    const auto pin = runProgram(home.command({"--identity-pin"}), 30);
    ASSERT_EQ(pin.exitCode, 0);
    const auto macPin = pin.output.substr(0, 64);
    auto keychain = std::make_shared<FakeKeychain>();
    TestPhone control(keychain);
    TestPhone media(keychain);
    home.pair(control.pin());
    ChildProcess host(home.command({}));
    ASSERT_TRUE(hostListens()) << "the host never listened";

    control.connect(controlPort, macPin);
    ASSERT_TRUE(control.awaitReady());
    control.sendValue(MessageKind::hello, Hello::named("Test iPhone"));
    const auto welcome = control.awaitKind(MessageKind::welcome);
    ASSERT_TRUE(welcome);
    media.connect(videoPort, macPin);
    ASSERT_TRUE(media.awaitReady());
    media.sendValue(MessageKind::attachVideo, VideoAttachment{welcome->decode<Welcome>().session});
    const auto format = media.awaitKind(MessageKind::videoFormat);
    ASSERT_TRUE(format);

    // The client that takes the keys, in front of whatever the host shows.
    XEventRecorder recorder(display.name(), 100, 80, 400, 300, XEventRecorder::Behaviour{true, 0.05});
    {
        int screen = 0;
        XcbConnectionHandle connection(xcb_connect(display.name().c_str(), &screen));
        xcb_set_input_focus(connection.get(), XCB_INPUT_FOCUS_PARENT, recorder.window(), XCB_CURRENT_TIME);
        const XcbReplyHandle<xcb_get_input_focus_reply_t> synced(
            xcb_get_input_focus_reply(connection.get(), xcb_get_input_focus(connection.get()), nullptr));
    }

    // 250 characters on no key: the spare keycodes are bound over and over,
    // and the client reads each binding late.
    std::string text;
    for (std::uint32_t i = 0; i < 250; ++i) text += textOfKeysym(0x01004e00 + i);
    InputCommand typing(InputCommand::Action::text, 0, 0, text, 0, 0);
    typing.generation = format->decode<VideoFormat>().generation;
    control.sendInput(typing);
    const auto sent = UptimeClock::now();
    control.send(MessageKind::ping, Bytes{7});
    ASSERT_TRUE(control.awaitKind(MessageKind::pong));
    const auto roundTrip = std::chrono::duration<double>(UptimeClock::now() - sent).count();
    EXPECT_LT(roundTrip, 0.5);
    // The pong came while the text was still being typed.
    EXPECT_LT(recorder.typed().size(), text.size()) << "round trip " << roundTrip << " s";

    EXPECT_TRUE(recorder.waitFor([&](const auto& events) { return XEventRecorder::typed(events).size() >= text.size(); },
                                 30));
    EXPECT_EQ(recorder.typed(), text);
    EXPECT_FALSE(control.closeReason());
    EXPECT_TRUE(host.running());
    host.stop(10);
}

}  // namespace
}  // namespace orvia::testing
