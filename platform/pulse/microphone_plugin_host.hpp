#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "plugin/driver_interface.h"

namespace orvia {

// The audio-server side of the microphone plug-in: loads OrviaMicrophone.so
// from its driver folder, asks its factory for the driver, initialises it
// once, and answers its host interface (property-change notices, storage in
// a file of the host's, configuration changes). The rest of the host reaches
// the plug-in's device only through this object's calls.
//
// Threads: property calls may come from any thread (the plug-in locks its
// own state); `readInput` comes from the IO thread and never waits. Notices
// arrive on the plug-in's background thread. The library is never unloaded:
// work it queued may still run.
class MicrophonePlugInHost {
public:
    static constexpr AudioObjectID deviceObject = 3;
    static constexpr AudioObjectID inputStreamObject = 4;

    // Throws std::runtime_error with the reason when the plug-in cannot be
    // loaded or initialised.
    static std::shared_ptr<MicrophonePlugInHost> load(const std::filesystem::path& driverFolder,
                                                      std::filesystem::path storageFile);
    ~MicrophonePlugInHost();
    MicrophonePlugInHost(const MicrophonePlugInHost&) = delete;
    MicrophonePlugInHost& operator=(const MicrophonePlugInHost&) = delete;

    // Whether the plug-in lists its device (its box is acquired).
    bool listsDevice();
    // Whether the plug-in's device has this UID.
    bool hasDeviceUID(const std::string& uid);
    // A custom property of the device whose value is a block of bytes.
    std::optional<std::vector<std::uint8_t>> readData(std::uint32_t selector);
    OSStatus writeData(std::uint32_t selector, const void* bytes, std::size_t size);
    double nominalRate();

    OSStatus startIO();
    OSStatus stopIO();
    // One input cycle of `frames` stereo float frames at `sampleTime`.
    void readInput(std::uint32_t frames, double sampleTime, float* out);

    // Told (on the plug-in's thread) when the plug-in's device list changed.
    void setOnDeviceListChange(std::function<void()> callback);

    // The file where the host keeps the plug-in's storage.
    static std::filesystem::path defaultStorageFile();

private:
    MicrophonePlugInHost(std::filesystem::path storageFile);

    // The table the plug-in calls, with the way back to this object.
    struct HostBlock {
        AudioServerPlugInHostInterface table;
        MicrophonePlugInHost* owner;
    };
    static MicrophonePlugInHost& ownerOf(AudioServerPlugInHostRef host);
    static OSStatus propertiesChanged(AudioServerPlugInHostRef host, AudioObjectID object, std::uint32_t count,
                                      const AudioObjectPropertyAddress* addresses);
    static OSStatus copyFromStorage(AudioServerPlugInHostRef host, OVStringRef key, OVRef* out);
    static OSStatus writeToStorage(AudioServerPlugInHostRef host, OVStringRef key, OVRef value);
    static OSStatus deleteFromStorage(AudioServerPlugInHostRef host, OVStringRef key);
    static OSStatus requestConfigurationChange(AudioServerPlugInHostRef host, AudioObjectID device,
                                               std::uint64_t action, void* info);

    void loadStorage();
    void saveStorage();  // under storageMutex_

    HostBlock block_;
    AudioServerPlugInDriverRef driver_ = nullptr;
    std::filesystem::path storageFile_;
    std::mutex storageMutex_;
    std::map<std::string, OVRef> storage_;  // retained values
    std::mutex callbackMutex_;
    std::function<void()> onDeviceListChange_;
};

}  // namespace orvia
