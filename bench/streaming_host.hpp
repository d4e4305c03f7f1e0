#pragma once
// The host program streaming a private display to the test phone, as the
// video benchmarks drive it: the host's home, the phone's two channels, and
// the phone's part while frames arrive.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/clock.hpp"
#include "base/unique_fd.hpp"
#include "bench/screen_painter.hpp"
#include "core/records/handshake.hpp"
#include "core/records/screen_acknowledgement.hpp"
#include "core/records/screen_media_frame.hpp"
#include "core/records/screen_video_format.hpp"
#include "testing/child_process.hpp"
#include "testing/fake_keychain.hpp"
#include "testing/host_program.hpp"
#include "testing/private_network.hpp"
#include "testing/private_session_bus.hpp"
#include "testing/test_phone.hpp"
#include "testing/virtual_display.hpp"

namespace orvia {

// The machine's load average, for a benchmark's label.
inline std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return "load average " + one + " " + five + " " + fifteen;
}

// A TCP listener on the loopback address, at a port the system picks, for
// the reference pipeline's stream; its port in `port`.
inline UniqueFd listenOnLoopback(std::uint16_t& port) {
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!listener.valid() || ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 1) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no listener for the reference stream");
    port = ntohs(address.sin_port);
    return listener;
}

// The display that a streaming benchmark's runs share, and the run's own
// network namespace for the host's fixed ports; the X server starts before
// the namespace, and clients inside reach it through its socket file. None
// (and `state` skipped with the reason) without the namespace, Xvfb or
// ffmpeg, the reference's grabber.
inline testing::VirtualDisplay* streamingDisplay(benchmark::State& state, int width, int height) {
    static const auto shared = testing::VirtualDisplay::available()
                                   ? std::make_shared<testing::VirtualDisplay>(width, height)
                                   : nullptr;
    static const bool isolated = testing::enterPrivateNetwork();
    if (!isolated) {
        state.SkipWithError("no private network namespace for the host's fixed ports");
        return nullptr;
    }
    if (!shared || !testing::programExists("ffmpeg")) {
        state.SkipWithError("Xvfb or ffmpeg missing");
        return nullptr;
    }
    return shared.get();
}

// The display with its painter, the host's home on it (a session bus of its
// own, screen recording and input allowed, an identity), and the phone's
// keys, paired with the host.
struct StreamingSetup {
    StreamingSetup(testing::VirtualDisplay& shared, int width, int height)
        : display(shared), painter(display.name(), width, height) {
        painter.paint(0);
        bus = testing::PrivateSessionBus::start();
        if (!bus) throw std::runtime_error("no session bus");
        home.emplace(std::vector<std::string>{"-u", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS=" + bus->address(),
                                              "DISPLAY=" + display.name()});
        std::filesystem::create_directories(home->root() / "config/orvia");
        std::ofstream(home->root() / "config/orvia/permissions.json")
            << R"({"screenRecording": true, "accessibility": true})";
        const auto pin = testing::runProgram(home->command({"--identity-pin"}), 30);
        if (pin.exitCode != 0) throw std::runtime_error("no identity: " + pin.output);
        macPin = pin.output.substr(0, 64);
        home->pair(testing::TestPhone(keychain).pin());
    }

    testing::VirtualDisplay& display;
    ScreenPainter painter;
    std::optional<testing::PrivateSessionBus> bus;
    std::optional<testing::HostProgramHome> home;
    std::shared_ptr<testing::FakeKeychain> keychain = std::make_shared<testing::FakeKeychain>();
    std::string macPin;
};

// The phone's channels to the running host: the control channel, greeted,
// and the video channel, attached; throws unless the stream's format has the
// display's width.
struct StreamingPhone {
    StreamingPhone(const StreamingSetup& setup, int framesPerSecond, int width)
        : control(setup.keychain), media(setup.keychain) {
        control.connect(testing::controlPort, setup.macPin);
        if (!control.awaitReady()) throw std::runtime_error("no control channel");
        auto hello = Hello::named("Bench iPhone");
        hello.maximumFramesPerSecond = framesPerSecond;
        control.sendValue(MessageKind::hello, hello);
        const auto welcome = control.awaitKind(MessageKind::welcome);
        if (!welcome) throw std::runtime_error("no welcome");
        media.connect(testing::videoPort, setup.macPin);
        if (!media.awaitReady()) throw std::runtime_error("no video channel");
        media.sendValue(MessageKind::attachVideo, VideoAttachment{welcome->decode<Welcome>().session});
        const auto announced = media.awaitKind(MessageKind::videoFormat);
        if (!announced) throw std::runtime_error("no video format");
        format = announced->decode<VideoFormat>();
        if (format.width != width) throw std::runtime_error("not the display's format");
    }

    testing::TestPhone control;
    testing::TestPhone media;
    VideoFormat format;
};

// Plays the phone's part while the stream runs, on a thread of its own until
// destroyed: acknowledges every frame as it arrives and pings the control
// channel every second, so that the host sees a live controller.
class PhoneSide {
public:
    PhoneSide(testing::TestPhone& control, testing::TestPhone& media)
        : thread_([this, &control, &media] {
              auto pinged = UptimeClock::now();
              while (running_) {
                  if (UptimeClock::now() - pinged > std::chrono::seconds(1)) {
                      control.send(MessageKind::ping);
                      pinged = UptimeClock::now();
                  }
                  const auto message = media.awaitKind(MessageKind::videoFrame, 0.1);
                  if (!message) continue;
                  const auto header = MediaFrame::decodeHeader(message->body);
                  media.sendValue(MessageKind::videoAck, VideoAcknowledgement{header.generation, header.sequence});
                  ++frames_;
              }
          }) {}
    ~PhoneSide() {
        running_ = false;
        thread_.join();
    }
    PhoneSide(const PhoneSide&) = delete;
    PhoneSide& operator=(const PhoneSide&) = delete;

    // The frames acknowledged so far.
    int frames() const { return frames_; }

private:
    std::atomic<bool> running_{true};
    std::atomic<int> frames_{0};
    std::thread thread_;
};

}  // namespace orvia
