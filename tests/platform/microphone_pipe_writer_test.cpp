// The writer of the microphone's pipe source, on a FIFO of the test's own
// that nobody reads, as while no program records the microphone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "base/unique_fd.hpp"
#include "platform/pulse/microphone_pipe_writer.hpp"
#include "testing/pump_until.hpp"

namespace orvia::testing {
namespace {

constexpr double rate = 48'000;
constexpr std::size_t bytesPerFrame = 8;

std::size_t bytesOf(double seconds) { return static_cast<std::size_t>(rate * seconds) * bytesPerFrame; }

TEST(MicrophonePipeWriterTest, WhileNobodyReadsOnlyTheMarginAndOneTickWaitAndAllOfItIsSilence) {
    char pattern[] = "/tmp/orvia-pipe-writer-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path folder = pattern;
    const auto fifo = folder / "feed";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    UniqueFd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(reader.valid());
    const auto held = [&] {
        int bytes = 0;
        ::ioctl(reader.get(), FIONREAD, &bytes);
        return static_cast<std::size_t>(bytes);
    };
    {
        auto plugin = MicrophonePlugInHost::load(ORVIA_DRIVER_BUILD_DIR, folder / "storage.json");
        MicrophonePipeWriter writer(fifo, plugin, rate);
        EXPECT_TRUE(waitUntil([&] { return held() > 0; }, 5));
        // Never more than the most held, and once the writer found nothing
        // read for a while, the margin and the tick just written.
        std::size_t most = 0;
        pumpFor([&] { most = std::max(most, held()); }, MicrophonePipeWriter::unreadSeconds + 0.3);
        EXPECT_LE(most, bytesOf(MicrophonePipeWriter::mostHeldSeconds));
        most = 0;
        pumpFor([&] { most = std::max(most, held()); }, 0.3);
        EXPECT_GT(most, 0u);
        EXPECT_LE(most, bytesOf(MicrophonePipeWriter::marginSeconds) + bytesOf(MicrophonePipeWriter::idleSeconds));
    }
    std::vector<float> samples(held() / sizeof(float));
    ASSERT_EQ(::read(reader.get(), samples.data(), samples.size() * sizeof(float)),
              static_cast<ssize_t>(samples.size() * sizeof(float)));
    EXPECT_EQ(samples.size() % 2, 0u);  // whole frames
    EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](float sample) { return sample == 0.0f; }));
    reader.reset();
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace orvia::testing
