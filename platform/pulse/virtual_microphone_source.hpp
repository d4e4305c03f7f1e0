#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/pulse/microphone_plugin_host.hpp"
#include "platform/pulse/pulse_connection.hpp"

namespace orvia {

// The plug-in's device as an ordinary input of the audio server: a null sink
// (the feed, hidden from the host's device lists and from audio capture)
// whose monitor is remapped as a source named by the device's UID. While IO
// runs, a playback stream into the feed asks the plug-in for one input cycle
// each time the server wants more audio, so the plug-in's input is played
// out at the server's own pace and every program can record it from the
// source.
//
// Threads: `ensure`, `remove`, `exists`, `startIO` and `stopIO` may be
// called from two threads (the device's and the setup probe's); each takes
// the connection's lock for the whole of its work. The stream's write
// callback runs on the connection's loop thread and calls only the
// plug-in's real-time path, which never waits.
class VirtualMicrophoneSource {
public:
    static constexpr const char* sourceName = "dev.lantrevo.orvia.microphone.input";
    static constexpr const char* feedSinkName = "dev.lantrevo.orvia.microphone.feed";
    static constexpr const char* sourceDescription = "Orvia iPhone Microphone";
    // The amount of audio the stream keeps ahead of the server, and so the
    // latency it adds: 5 ms (10 ms measured 4 ms more at the median).
    static constexpr double bufferSeconds = 0.005;

    VirtualMicrophoneSource(std::shared_ptr<PulseConnection> connection, std::shared_ptr<MicrophonePlugInHost> plugin);
    ~VirtualMicrophoneSource();
    VirtualMicrophoneSource(const VirtualMicrophoneSource&) = delete;
    VirtualMicrophoneSource& operator=(const VirtualMicrophoneSource&) = delete;

    // Creates the feed sink and the source when they are missing (after a
    // restart of the server too); false when the server refused.
    bool ensure();
    // Removes both (and stops IO).
    void remove();
    // Whether the source exists on the server.
    bool exists();

    // Starts or stops the plug-in's IO and the stream that drives it.
    bool startIO();
    void stopIO();
    bool ioRunning() const { return stream_ != nullptr; }

private:
    struct Cycle;  // what the loop thread's callback needs
    struct SourceLook;
    bool ensureLocked();  // under the lock, which must be taken only once
    bool loadModule(const std::string& name, const std::string& arguments, std::uint32_t& index);
    void unloadModule(std::uint32_t& index);
    void unloadStaleModules();
    bool hasSource();
    bool awaitSource(SourceLook& look);  // under the lock, the source's module loaded
    bool hasModule(std::uint32_t index);  // one of ours, still loaded
    void dropStream();  // under the lock
    bool suspendFeed(bool suspend);  // under the lock
    static void write(pa_stream* stream, std::size_t bytes, void* cycle);

    std::shared_ptr<PulseConnection> connection_;
    std::shared_ptr<MicrophonePlugInHost> plugin_;
    std::uint32_t sinkModule_ = PA_INVALID_INDEX;
    std::uint32_t sourceModule_ = PA_INVALID_INDEX;
    PulseStreamHandle stream_;
    std::unique_ptr<Cycle> cycle_;
    Logger log_{"Microphone"};
};

}  // namespace orvia
