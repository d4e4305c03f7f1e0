/*
 * Controls a sound server that belongs to the test, PipeWire or PulseAudio, by running pactl in
 * that server's environment. start picks the class for the kind, and the later operations are
 * shared by both. Those that change something send the command, then ask the server again until
 * the change shows, and throw if it does not show in time. A test can thus rely on the new state
 * once the call returns.
 */
#include "testing/private_audio_server.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "base/unique_fd.hpp"
#include "testing/child_process.hpp"
#include "testing/private_pipewire_server.hpp"
#include "testing/private_pulse_server.hpp"

namespace orvia::testing {

namespace {

// The level of each channel in what `pactl get-sink-volume` prints
// ("Volume: front-left: 32768 /  50% / -18.06 dB,   front-right: ..."), as
// written there ("50%").
std::vector<std::string> channelPercents(const std::string& printed) {
    std::vector<std::string> levels;
    // Only the first line is searched, so percent signs on later lines add no channels.
    const auto line = printed.substr(0, printed.find('\n'));
    for (auto percent = line.find('%'); percent != std::string::npos; percent = line.find('%', percent + 1)) {
        // Walks back from the sign over the digits: in "32768 /  50% /" it stops at the space
        // before the 5 and yields "50%". A sign with no digit before it is skipped.
        auto start = percent;
        while (start > 0 && std::isdigit(static_cast<unsigned char>(line[start - 1]))) --start;
        if (start < percent) levels.push_back(line.substr(start, percent - start + 1));
    }
    return levels;
}

}  // namespace

bool PrivateAudioServer::accepts(const std::filesystem::path& socketPath) {
    const UniqueFd owned(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int fd = owned.get();
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The last byte is left out of the copy and stays zero from the initialisation, so the path is
    // always terminated.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    // A socket file alone is not enough: one left behind by a server that has ended refuses the
    // connection.
    return ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

std::string audioServerName(AudioServerKind kind) {
    return kind == AudioServerKind::pipeWire ? "PipeWire" : "PulseAudio";
}

std::vector<PrivateAudioServer::Device> PrivateAudioServer::defaultDevices() {
    return {{"speakers", "Speakers", false}, {"headphones", "Headphones", false}, {"microphone", "Microphone", true}};
}

bool PrivateAudioServer::available(AudioServerKind kind) {
    return kind == AudioServerKind::pipeWire ? PrivatePipeWireServer::available() : PrivatePulseServer::available();
}

std::unique_ptr<PrivateAudioServer> PrivateAudioServer::start(AudioServerKind kind, std::vector<Device> devices) {
    if (kind == AudioServerKind::pipeWire) return std::make_unique<PrivatePipeWireServer>(std::move(devices));
    return std::make_unique<PrivatePulseServer>(std::move(devices));
}

std::string PrivateAudioServer::pactl(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), "pactl");
    auto result = runProgram(std::move(arguments), 10, environment());
    // A failed command throws with its output as the message, so callers can take the returned
    // text as a real answer.
    if (result.exitCode != 0) throw std::runtime_error("pactl failed: " + result.output);
    return result.output;
}

std::string PrivateAudioServer::setSinkVolumes(const std::string& sink, const std::vector<std::string>& volumes) const {
    std::vector<std::string> arguments{"set-sink-volume", sink};
    arguments.insert(arguments.end(), volumes.begin(), volumes.end());
    pactl(std::move(arguments));
    // The levels are compared as text, so volumes must be written the way pactl prints them: "50%"
    // can match, while "0.5" or "32768" never does.
    auto raw = awaitSinkVolumes(sink, volumes);
    if (!raw) throw std::runtime_error("The audio server did not apply the volume of " + sink);
    return std::move(*raw);
}

std::optional<std::string> PrivateAudioServer::awaitSinkVolumes(const std::string& sink,
                                                                const std::vector<std::string>& volumes,
                                                                double seconds) const {
    // Overwritten on every try, so on success it holds the very output that matched.
    std::string raw;
    const bool applied = waitUntil(
        [&] {
            raw = pactl({"get-sink-volume", sink});
            const auto levels = channelPercents(raw);
            // One volume stands for all channels; otherwise there must be one for each. On a
            // stereo sink {"50%"} and {"50%", "30%"} can match, while three volumes never do and
            // the wait runs out.
            if (levels.empty() || (volumes.size() != 1 && volumes.size() != levels.size())) return false;
            for (std::size_t channel = 0; channel < levels.size(); ++channel) {
                if (levels[channel] != volumes[volumes.size() == 1 ? 0 : channel]) return false;
            }
            return true;
        },
        seconds);
    if (!applied) return std::nullopt;
    return raw;
}

void PrivateAudioServer::setDefaultSink(const std::string& sink) const {
    pactl({"set-default-sink", sink});
    // pactl ends the name with a newline, so the comparison includes it.
    if (!waitUntil([&] { return pactl({"get-default-sink"}) == sink + "\n"; }, 10)) {
        throw std::runtime_error("The audio server did not make " + sink + " the default output");
    }
}

void PrivateAudioServer::addDevice(const Device& device) {
    auto arguments = deviceModule(device);
    arguments.insert(arguments.begin(), "load-module");
    pactl(std::move(arguments));
    const std::vector<std::string> list{"list", "short", device.source ? "sources" : "sinks"};
    // The short list separates its columns with tabs. Asking for one on both sides matches the
    // whole name, so "speakers" is not found in "speakers.monitor".
    if (!waitUntil([&] { return pactl(list).find("\t" + device.name + "\t") != std::string::npos; }, 10)) {
        throw std::runtime_error("The audio server did not list " + device.name);
    }
}

std::optional<std::string> missingAudioPrograms(AudioServerKind kind, const std::vector<std::string>& programs) {
    // The server is checked first, then the programs in the order given; the first one absent is
    // the reason returned, and nullopt means that everything is there.
    if (!PrivateAudioServer::available(kind)) return audioServerName(kind) + " is not installed";
    for (const auto& program : programs) {
        if (!programExists(program)) return program + " is not installed";
    }
    return std::nullopt;
}

bool runsInContinuousIntegration() {
    const char* value = std::getenv("CI");
    // Any text that is not empty counts, even "false"; a variable set to nothing counts as unset.
    return value && *value;
}

}  // namespace orvia::testing
