// The writer of the microphone's pipe source, on a FIFO of the test's own
// that nobody reads, as while no program records the microphone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

#include "base/unique_fd.hpp"
#include "platform/pulse/microphone_pipe_writer.hpp"
#include "testing/pump_until.hpp"
#include "testing/temporary_folder.hpp"

namespace orvia::testing {
namespace {

constexpr double rate = 48'000;
constexpr std::size_t bytesPerFrame = 8;

std::size_t bytesOf(double seconds) { return static_cast<std::size_t>(rate * seconds) * bytesPerFrame; }

class MicrophonePipeWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        fifo_ = folder_ / "feed";
        ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
        reader_ = UniqueFd(::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        ASSERT_TRUE(reader_.valid());
        plugin_ = MicrophonePlugInHost::load(ORVIA_DRIVER_BUILD_DIR, folder_ / "storage.json");
    }
    void TearDown() override { reader_.reset(); }

    std::size_t held() const {
        int bytes = 0;
        ::ioctl(reader_.get(), FIONREAD, &bytes);
        return static_cast<std::size_t>(bytes);
    }
    // Reads everything the FIFO holds.
    std::vector<float> readAll() {
        std::vector<float> samples(held() / sizeof(float));
        const auto got = ::read(reader_.get(), samples.data(), samples.size() * sizeof(float));
        samples.resize(got > 0 ? static_cast<std::size_t>(got) / sizeof(float) : 0);
        return samples;
    }

    testing::TemporaryFolder temporary_{"orvia-pipe-writer"};
    std::filesystem::path folder_ = temporary_.path();
    std::filesystem::path fifo_;
    UniqueFd reader_;
    std::shared_ptr<MicrophonePlugInHost> plugin_;
};

TEST_F(MicrophonePipeWriterTest, WhileNobodyReadsOnlyTheMarginAndOneTickWaitAndAllOfItIsSilence) {
    {
        MicrophonePipeWriter writer(fifo_, plugin_, rate);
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
    const auto samples = readAll();
    EXPECT_EQ(samples.size() % 2, 0u);  // whole frames
    EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](float sample) { return sample == 0.0f; }));
}

// A recorder that starts after a long while of nobody reading gets silence
// at the pace it reads, not only the margin that the resting writer keeps.
TEST_F(MicrophonePipeWriterTest, ARecorderThatStartsAfterARestHearsSilenceAtItsPace) {
    MicrophonePipeWriter writer(fifo_, plugin_, rate);
    pumpFor([] {}, MicrophonePipeWriter::unreadSeconds + 3 * MicrophonePipeWriter::restingSeconds);
    std::size_t read = 0;
    const double span = 1.0;
    pumpFor([&] { read += readAll().size() * sizeof(float); }, span);
    // Allowance for a loaded machine: the writer makes up missed ticks.
    EXPECT_GE(read, bytesOf(span / 2));
    EXPECT_EQ(read % bytesPerFrame, 0u);
}

}  // namespace
}  // namespace orvia::testing
