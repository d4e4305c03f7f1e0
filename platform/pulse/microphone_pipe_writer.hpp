#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <thread>

#include "base/unique_fd.hpp"
#include "platform/pulse/microphone_plugin_host.hpp"

namespace orvia {

// Feeds a pipe source of the audio server (a source that records what is
// written to a FIFO, and nothing else: no output of the server plays into
// it) from a thread of its own, paced by a timer of the machine's monotonic
// clock. While IO runs it writes one plug-in input cycle of `cycleSeconds`
// at each tick; otherwise silence every `idleSeconds`, so that a program
// recording the input hears silence rather than waiting.
//
// What the FIFO holds is delay. PulseAudio reads it as soon as it is
// written, but only while something records; PipeWire reads one graph cycle
// at a time and keeps whatever is left over for good. So audio that stayed
// unread through a whole `windowSeconds` (more than the longest graph cycle)
// was never needed: all but `marginSeconds` of it is dropped, oldest first,
// and never more than `mostHeldSeconds` is held. While the server has read
// nothing for `unreadSeconds` (nobody records), no more than the margin is
// kept, so that a recorder that starts hears the present; and the thread
// rests: it wakes every `restingSeconds` only to top the margin up, and
// goes back to its silence every `idleSeconds` once the server reads again.
//
// Threads: `setIO` from any thread; the writing thread calls only the
// plug-in's real-time path, which never waits.
class MicrophonePipeWriter {
public:
    static constexpr double cycleSeconds = 0.005;
    static constexpr double idleSeconds = 0.02;
    static constexpr double windowSeconds = 1.0;
    static constexpr double marginSeconds = 0.01;
    static constexpr double mostHeldSeconds = 0.15;
    static constexpr double unreadSeconds = 0.5;
    static constexpr double restingSeconds = 0.1;

    // Opens `fifo` (which must exist) for writing and for reading off what
    // piles up, and starts writing silence. Throws std::runtime_error when
    // the FIFO cannot be opened or the thread's timer made.
    MicrophonePipeWriter(const std::filesystem::path& fifo, std::shared_ptr<MicrophonePlugInHost> plugin,
                         double rate);
    ~MicrophonePipeWriter();
    MicrophonePipeWriter(const MicrophonePipeWriter&) = delete;
    MicrophonePipeWriter& operator=(const MicrophonePipeWriter&) = delete;

    // Whether the plug-in's input is written (true) or silence.
    void setIO(bool on);

private:
    void run();
    bool armTimer(double seconds);
    void write(std::size_t frames, bool io);
    std::size_t held() const;
    void drop(std::size_t bytes);
    void endOfTick(double seconds);
    // The pace that suits what the server does now.
    double paceFor(bool io) const;

    std::shared_ptr<MicrophonePlugInHost> plugin_;
    double rate_;
    UniqueFd writeEnd_;
    UniqueFd readEnd_;
    UniqueFd timer_;
    UniqueFd wake_;
    std::atomic<bool> io_{false};
    std::atomic<bool> stopping_{false};
    double sampleTime_ = 0;
    std::size_t leastHeld_ = SIZE_MAX;  // this window's
    double windowElapsed_ = 0;
    std::size_t heldAfterWrite_ = 0;
    double sinceRead_ = 0;
    std::thread thread_;
};

}  // namespace orvia
