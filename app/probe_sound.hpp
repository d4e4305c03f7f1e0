#pragma once
#include <sys/types.h>

#include <filesystem>

namespace orvia {

// The audio self-test's quiet sound: a one-second 880 Hz tone at 5 % of full
// scale, written as a WAV file into a private temporary folder and played by
// `paplay` through the audio server with a small buffer. The player is started by process id
// and, if it still runs, ended by that id when this goes; the file goes too.
class ProbeSound {
public:
    // The player's buffer, so that the tone plays at once.
    static constexpr int playerLatencyMilliseconds = 50;

    ProbeSound() = default;
    ~ProbeSound();
    ProbeSound(const ProbeSound&) = delete;
    ProbeSound& operator=(const ProbeSound&) = delete;

    // Writes the file and starts the player without waiting for it; throws
    // OrviaError with the system's text when either fails.
    void play();

private:
    std::filesystem::path folder_;
    pid_t player_ = -1;
};

}  // namespace orvia
