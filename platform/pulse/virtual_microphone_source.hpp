#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/pulse/microphone_pipe_writer.hpp"
#include "platform/pulse/microphone_plugin_host.hpp"
#include "platform/pulse/pulse_connection.hpp"

namespace orvia {

// The plug-in's device as an ordinary input of the audio server, named by
// the device's UID, which every program can record, and nothing of it an
// output that desktop sound settings would offer (a user who picked one
// would send all the computer's sound into the microphone): a pipe source,
// which records what the host writes to a FIFO of its own and has no sink
// behind it, on PulseAudio and on PipeWire's pulse server alike.
// MicrophonePipeWriter runs the plug-in's input cycles into the FIFO at the
// pace of the machine's clock while IO runs, silence otherwise.
//
// Threads: `ensure`, `remove`, `exists`, `startIO` and `stopIO` may be
// called from two threads (the device's and the setup probe's); each takes
// the connection's lock for the whole of its work. The writer runs on its
// own thread and calls only the plug-in's real-time path, which never waits.
class VirtualMicrophoneSource {
public:
    static constexpr const char* sourceName = "dev.lantrevo.orvia.microphone.input";
    static constexpr const char* sourceDescription = "Orvia iPhone Microphone";
    VirtualMicrophoneSource(std::shared_ptr<PulseConnection> connection, std::shared_ptr<MicrophonePlugInHost> plugin);
    ~VirtualMicrophoneSource();
    VirtualMicrophoneSource(const VirtualMicrophoneSource&) = delete;
    VirtualMicrophoneSource& operator=(const VirtualMicrophoneSource&) = delete;

    // Creates the source when it is missing (after a restart of the server
    // too); false when the server refused.
    bool ensure();
    // Removes it (and stops IO).
    void remove();
    // Whether the source exists on the server.
    bool exists();

    // Starts or stops the plug-in's IO, which the writer then plays.
    bool startIO();
    void stopIO();
    bool ioRunning() const { return io_; }

private:
    struct SourceLook;
    bool ensureLocked();  // under the lock, which must be taken only once
    bool makePipeSource(SourceLook& look);
    void removeLocked();
    void removeFifo();
    bool loadModule(const std::string& name, const std::string& arguments, std::uint32_t& index);
    void unloadModule(std::uint32_t& index);
    void unloadStaleModules();
    bool hasSource();
    bool awaitSource(SourceLook& look);  // under the lock, the source's module loaded
    bool hasModule(std::uint32_t index);  // one of ours, still loaded
    void stopIOLocked();

    std::shared_ptr<PulseConnection> connection_;
    std::shared_ptr<MicrophonePlugInHost> plugin_;
    std::uint32_t sourceModule_ = PA_INVALID_INDEX;
    bool io_ = false;
    // The FIFO's private folder and the thread that writes it.
    std::filesystem::path fifoFolder_;
    std::unique_ptr<MicrophonePipeWriter> writer_;
    Logger log_{"Microphone"};
};

}  // namespace orvia
