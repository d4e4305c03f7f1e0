#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/child_process.hpp"

namespace orvia::testing {

// The two audio servers the host runs on: PulseAudio itself, and PipeWire
// with WirePlumber and its PulseAudio-compatible server.
enum class AudioServerKind { pulseAudio, pipeWire };

// "PulseAudio" or "PipeWire", for test names and messages.
std::string audioServerName(AudioServerKind kind);

// A private audio server for one test program or test, started by the test
// in a runtime folder of its own and reached over the PulseAudio protocol on
// a socket in that folder; never the machine's or the user's server. Its
// processes are stopped by their ids, its folder removed, when destroyed.
class PrivateAudioServer {
public:
    // A null sink (an output that plays into nothing) or, with `source`, a
    // null source (an input that records silence).
    struct Device {
        std::string name;         // the server's name of the device, its uid
        std::string description;  // shown to people
        bool source = false;
    };

    // Two outputs, "speakers" ("Speakers") and "headphones" ("Headphones"),
    // and one input, "microphone" ("Microphone"); speakers the default.
    static std::vector<Device> defaultDevices();

    // Whether the programs of that server are installed.
    static bool available(AudioServerKind kind);

    // Starts a server of `kind` with `devices` (the first output is the
    // default sink, the first input the default source) and waits until it
    // accepts clients with those defaults. Throws std::runtime_error when it
    // does not come up.
    static std::unique_ptr<PrivateAudioServer> start(AudioServerKind kind,
                                                     std::vector<Device> devices = defaultDevices());

    virtual ~PrivateAudioServer() = default;
    PrivateAudioServer(const PrivateAudioServer&) = delete;
    PrivateAudioServer& operator=(const PrivateAudioServer&) = delete;

    virtual AudioServerKind kind() const = 0;

    // "unix:<folder>/.../native", the value for PULSE_SERVER.
    const std::string& server() const { return server_; }
    // The environment that points a program at this server (PULSE_SERVER and
    // a runtime folder of its own), for ChildProcess and runProgram.
    virtual std::vector<std::string> environment() const = 0;

    // Runs `pactl` with `arguments` against this server (tests only: the
    // host never runs it). Throws std::runtime_error when it fails.
    std::string pactl(std::vector<std::string> arguments) const;
    // Sets the output's channels to `volumes` ("50%", one per channel or
    // one for all), waits until the server reads them back and returns its
    // volume as read then. Throws std::runtime_error when it does not.
    std::string setSinkVolumes(const std::string& sink, const std::vector<std::string>& volumes) const;
    // The output's volume as the server reads it once its channels are at
    // `volumes` (as above); none when they are not within `seconds`. A
    // server may confirm a change before it applies it (PipeWire confirms
    // a volume before its node takes it), so one reading right after a
    // change can still show the volume before.
    std::optional<std::string> awaitSinkVolumes(const std::string& sink, const std::vector<std::string>& volumes,
                                                double seconds = 10) const;
    // Makes `sink` the default output and waits until the server reads it
    // back as the default. Throws std::runtime_error when it does not.
    void setDefaultSink(const std::string& sink) const;

    // Stops the server and starts a new one with the same devices on the
    // same socket, as when the user's server restarts.
    virtual void restart() = 0;

    // Adds a device while the server runs (not kept over a restart) and
    // waits until the server lists it.
    void addDevice(const Device& device);

protected:
    PrivateAudioServer() = default;

    // Whether a server accepts a connection on its socket.
    static bool accepts(const std::filesystem::path& socketPath);

    // The module and its arguments that make `device` on this server.
    virtual std::vector<std::string> deviceModule(const Device& device) const = 0;

    std::string server_;
};

// Why a test that needs a server of `kind` and `programs` cannot run here;
// none when everything is installed.
std::optional<std::string> missingAudioPrograms(AudioServerKind kind, const std::vector<std::string>& programs = {});

// Whether the tests run in continuous integration (CI set and not empty),
// where a missing service is a failure rather than a skip.
bool runsInContinuousIntegration();

}  // namespace orvia::testing

// In a test's SetUp or body: skips the test when the server of `kind` or one
// of the named programs is missing, or fails it in continuous integration.
#define ORVIA_REQUIRE_AUDIO_SERVER(kind, ...)                                                          \
    if (const auto orviaMissing = ::orvia::testing::missingAudioPrograms((kind), {__VA_ARGS__})) {     \
        if (::orvia::testing::runsInContinuousIntegration()) FAIL() << *orviaMissing;                  \
        GTEST_SKIP() << *orviaMissing;                                                                 \
    }

// Runs the tests of a parameterised suite (parameter AudioServerKind) once on
// each server, named after it.
#define ORVIA_ON_EACH_AUDIO_SERVER(suite)                                                                  \
    INSTANTIATE_TEST_SUITE_P(AudioServers, suite,                                                          \
                             ::testing::Values(::orvia::testing::AudioServerKind::pulseAudio,              \
                                               ::orvia::testing::AudioServerKind::pipeWire),               \
                             [](const ::testing::TestParamInfo<::orvia::testing::AudioServerKind>& server) { \
                                 return ::orvia::testing::audioServerName(server.param);                   \
                             })
