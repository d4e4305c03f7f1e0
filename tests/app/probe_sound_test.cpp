// The audio self-test's tone on a private audio server.
#include "app/probe_sound.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "testing/child_process.hpp"
#include "testing/private_audio_server.hpp"

namespace orvia::testing {
namespace {

// The largest "Buffer Latency" of the playing streams, in microseconds, or
// -1 when none plays.
long bufferedMicroseconds(const PrivateAudioServer& pulse) {
    const auto list = pulse.pactl({"list", "sink-inputs"});
    static const std::regex latency("Buffer Latency: ([0-9]+) usec");
    long largest = -1;
    for (auto it = std::sregex_iterator(list.begin(), list.end(), latency); it != std::sregex_iterator(); ++it) {
        largest = std::max(largest, std::stol((*it)[1].str()));
    }
    return largest;
}

class ProbeSoundTest : public ::testing::TestWithParam<AudioServerKind> {};
ORVIA_ON_EACH_AUDIO_SERVER(ProbeSoundTest);

TEST_P(ProbeSoundTest, TheToneIsQueuedWithASmallBufferSoItPlaysAtOnce) {
    ORVIA_REQUIRE_AUDIO_SERVER(GetParam(), "paplay");
    const auto server = PrivateAudioServer::start(GetParam());
    const auto& pulse = *server;
    // The player inherits this process's environment.
    std::vector<std::pair<std::string, std::string>> saved;
    for (const auto& entry : pulse.environment()) {
        const auto name = entry.substr(0, entry.find('='));
        const char* old = std::getenv(name.c_str());
        saved.emplace_back(name, old ? old : "");
        ::setenv(name.c_str(), entry.substr(name.size() + 1).c_str(), 1);
    }
    long largest = -1;
    {
        ProbeSound sound;
        sound.play();
        // With the player's default buffer the server holds two seconds of
        // the tone before it plays; the whole tone is one second long.
        ASSERT_TRUE(waitUntil([&] { return bufferedMicroseconds(pulse) >= 0; }, 10));
        waitUntil([&] {
            const auto now = bufferedMicroseconds(pulse);
            largest = std::max(largest, now);
            return now < 0;  // played out
        }, 10);
    }
    for (const auto& [name, value] : saved) {
        if (value.empty()) {
            ::unsetenv(name.c_str());
        } else {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
    }
    EXPECT_GE(largest, 0);
    EXPECT_LT(largest, 500'000);
}

}  // namespace
}  // namespace orvia::testing
