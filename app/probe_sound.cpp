/*
 * Builds a short tone in memory, writes it as a WAV file into a fresh temporary folder and starts
 * an external player on it. The folder and the process id are kept as soon as each exists, so the
 * destructor can clean up after a play() that threw halfway. Call play() once per object, as a
 * second call would overwrite both.
 */
#include "app/probe_sound.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "core/orvia_error.hpp"

extern char** environ;

namespace orvia {

namespace {

constexpr std::uint32_t rate = 48'000;
constexpr double frequency = 880;
constexpr double level = 0.05;

// WAV numbers are little-endian, so the low byte goes first on every machine: 0x1234 is written as
// 34 12.
void put16(std::string& out, std::uint16_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>(value >> 8));
}

void put32(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// A mono 16-bit PCM WAV of the tone.
std::string toneFile() {
    std::string samples;
    for (std::uint32_t i = 0; i < rate; ++i) {
        // The peak is 0.05 * 32,767, rounded to 1,638, far inside the 16-bit range.
        const double value = level * std::sin(2 * std::numbers::pi * frequency * i / rate);
        put16(samples, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(value * 32'767))));
    }
    std::string out = "RIFF";
    // The size of all that follows this field: 4 bytes of "WAVE", 24 of the format chunk and 8 of
    // the data header make 36, plus 96,000 of samples gives 96,036.
    put32(out, static_cast<std::uint32_t>(36 + samples.size()));
    out += "WAVEfmt ";
    put32(out, 16);
    put16(out, 1);  // PCM
    put16(out, 1);  // one channel
    put32(out, rate);
    put32(out, rate * 2);
    put16(out, 2);
    put16(out, 16);
    out += "data";
    put32(out, static_cast<std::uint32_t>(samples.size()));
    return out + samples;
}

}  // namespace

void ProbeSound::play() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvia-audio-check-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw OrviaError::invalid(std::strerror(errno));
    folder_ = pattern;
    const auto file = folder_ / "probe.wav";
    {
        std::ofstream out(file, std::ios::binary);
        out << toneFile();
        // Flushed inside the block so that a failed open or write is reported before the player
        // starts. The block's end then closes the file.
        if (!out.flush()) throw OrviaError::invalid("The probe sound could not be written.");
    }
    // A small buffer: with the player's default of two seconds the tone
    // would reach the output only once that much is queued, later still
    // on a busy machine, and the check waits six seconds at most.
    std::vector<std::string> arguments{"paplay", "--latency-msec=" + std::to_string(playerLatencyMilliseconds),
                                       file.string()};
    // These pointers lead into the strings of `arguments`, which must stay unchanged until the
    // spawn call has returned.
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // The call returns its error number directly, so errno is not read here.
    const int error = ::posix_spawnp(&player_, "paplay", nullptr, nullptr, argv.data(), environ);
    if (error != 0) {
        player_ = -1;
        throw OrviaError::invalid(std::strerror(error));
    }
}

ProbeSound::~ProbeSound() {
    // Only a real process id may reach kill(), where 0 and -1 address whole groups of processes.
    // The wait then collects the player's exit status, so that no zombie stays behind.
    if (player_ > 0) {
        ::kill(player_, SIGTERM);
        ::waitpid(player_, nullptr, 0);
    }
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

}  // namespace orvia
