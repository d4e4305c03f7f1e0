/*
 * Hosts an audio plug-in inside this process: it loads the library, obtains the driver through a
 * factory and QueryInterface, and hands it a table of callbacks. Calls to the device go out
 * through the driver reference, while the plug-in's own calls come back into static functions that
 * find the object again from the table's address. The plug-in's settings live in a map of retained
 * values under one mutex and are written to a JSON file when they change; the device-list callback
 * has a mutex of its own. `load` sets the driver reference, so the device calls work only on the
 * object it returns.
 */
#include "platform/pulse/microphone_plugin_host.hpp"

#include <dlfcn.h>

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

#include "base/log.hpp"
#include "platform/posix/atomic_file.hpp"
#include "platform/posix/user_folders.hpp"
#include "plugin/support/runtime.h"

namespace orvia {

namespace {

constexpr const char* bundleIdentifier = "dev.lantrevo.orvia.microphone";
constexpr const char* libraryPath = "Contents/Linux/OrviaMicrophone.so";

const Logger& log() {
    static const Logger logger("Microphone");
    return logger;
}

// Gives the raw bytes by value, the form QueryInterface takes, so the UUID object can be released
// here.
OrviaUUIDBytes uuidBytes(const char* text) {
    OrviaUUIDBytes bytes{};
    OVUUIDRef uuid = OVUUIDCreateFromString(text);
    OVUUIDGetBytes(uuid, bytes.bytes);
    OVRelease(uuid);
    return bytes;
}

// Scope and element are the same for the properties asked for here; only the selector differs.
AudioObjectPropertyAddress globalAddress(std::uint32_t selector) {
    return {selector, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
}

std::string text(OVStringRef key) {
    const char* value = OVStringGetCString(key);
    return value ? value : "";
}

}  // namespace

// With XDG_CONFIG_HOME=/home/u/.config this gives /home/u/.config/orvia/microphone-plugin.json.
std::filesystem::path MicrophonePlugInHost::defaultStorageFile() {
    const auto root = xdgBaseFolder("XDG_CONFIG_HOME", ".config").value_or(std::filesystem::path("/tmp") / ".config");
    return root / "orvia" / "microphone-plugin.json";
}

// The block holds `this`, and the address of its table goes to the plug-in, so the object must
// stay where it was built.
MicrophonePlugInHost::MicrophonePlugInHost(std::filesystem::path storageFile)
    : block_{{propertiesChanged, copyFromStorage, writeToStorage, deleteFromStorage, requestConfigurationChange},
             this},
      storageFile_(std::move(storageFile)) {
    // A write killed half-way leaves its temporary behind.
    removeAtomicWriteLeftovers(storageFile_.parent_path(), storageFile_.filename().string());
}

MicrophonePlugInHost::~MicrophonePlugInHost() {
    std::lock_guard lock(storageMutex_);
    for (auto& [key, value] : storage_) OVRelease(value);
}

std::shared_ptr<MicrophonePlugInHost> MicrophonePlugInHost::load(const std::filesystem::path& driverFolder,
                                                                 std::filesystem::path storageFile) {
    const std::filesystem::path library = driverFolder / libraryPath;
    // The library stays loaded for the life of the process.
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle) throw std::runtime_error(std::string("The microphone plug-in could not be loaded: ") + dlerror());
    auto factory = reinterpret_cast<OrviaPlugInFactory>(dlsym(handle, kOrviaMicrophoneFactoryName));
    if (!factory) throw std::runtime_error("The microphone plug-in has no factory.");

    // The constructor is private, which rules out std::make_shared here.
    std::shared_ptr<MicrophonePlugInHost> host(new MicrophonePlugInHost(std::move(storageFile)));
    // Read before the driver is initialised, so that settings the plug-in asks for during
    // Initialize are already in the map.
    host->loadStorage();
    OVBundleRegister(bundleIdentifier, driverFolder.c_str());
    OVUUIDRef type = OVUUIDCreateFromString(kAudioServerPlugInTypeUUIDText);
    auto* reference = static_cast<AudioServerPlugInDriverRef>(factory(nullptr, type));
    // Released before the result is looked at, so the refused case needs no release of its own.
    OVRelease(type);
    if (!reference) throw std::runtime_error("The microphone plug-in's factory refused the plug-in type.");
    void* driver = nullptr;
    if ((*reference)->QueryInterface(reference, uuidBytes(kAudioServerPlugInDriverInterfaceUUIDText), &driver) != 0 ||
        !driver) {
        throw std::runtime_error("The microphone plug-in has no driver interface.");
    }
    // Set before Initialize: the plug-in may request a configuration change from inside that call,
    // and the answer to it goes through `driver_`.
    host->driver_ = static_cast<AudioServerPlugInDriverRef>(driver);
    if (const OSStatus status = (*host->driver_)->Initialize(host->driver_, &host->block_.table)) {
        throw std::runtime_error("The microphone plug-in did not initialise (" + std::to_string(status) + ").");
    }
    return host;
}

// Object 1 is the plug-in itself. The size that comes back is in bytes, so one listed device gives
// 4 / 4 = 1 entry to compare. A failed query counts as not listed.
bool MicrophonePlugInHost::listsDevice() {
    const auto address = globalAddress(ORVIA_FOURCC('d', 'e', 'v', '#'));
    AudioObjectID devices[4] = {};
    std::uint32_t size = 0;
    if ((*driver_)->GetPropertyData(driver_, 1, 0, &address, 0, nullptr, sizeof devices, &size, devices) != 0) {
        return false;
    }
    for (std::uint32_t i = 0; i < size / sizeof(AudioObjectID); ++i) {
        if (devices[i] == deviceObject) return true;
    }
    return false;
}

// The UID travels as the property's qualifier: what is passed is the address and size of the
// string reference, not of its characters. The plug-in answers with a device number, which must be
// the one known device.
bool MicrophonePlugInHost::hasDeviceUID(const std::string& uid) {
    const auto address = globalAddress(kAudioHardwarePropertyTranslateUIDToDevice);
    OVStringRef string = OVStringCreate(uid.c_str());
    AudioObjectID device = 0;
    std::uint32_t size = 0;
    const OSStatus status = (*driver_)->GetPropertyData(driver_, 1, 0, &address, sizeof string, &string,
                                                        sizeof device, &size, &device);
    OVRelease(string);
    return status == 0 && device == deviceObject;
}

// The value read is a reference this call has to release, so the bytes are copied out first. A
// value that is not a data block gives none, just as a failed query does; an empty block gives an
// empty vector.
std::optional<std::vector<std::uint8_t>> MicrophonePlugInHost::readData(std::uint32_t selector) {
    const auto address = globalAddress(selector);
    OVRef value = nullptr;
    std::uint32_t size = 0;
    if ((*driver_)->GetPropertyData(driver_, deviceObject, 0, &address, 0, nullptr, sizeof value, &size, &value) != 0) {
        return std::nullopt;
    }
    std::optional<std::vector<std::uint8_t>> bytes;
    if (OVGetTypeID(value) == OVTypeData) {
        const std::uint8_t* data = OVDataGetBytePtr(value);
        bytes.emplace(data, data + OVDataGetLength(value));
    }
    OVRelease(value);
    return bytes;
}

// The property's value is the reference to the data object, hence `sizeof data` and not `size`.
// The reference made here is released whatever the status.
OSStatus MicrophonePlugInHost::writeData(std::uint32_t selector, const void* bytes, std::size_t size) {
    const auto address = globalAddress(selector);
    OVDataRef data = OVDataCreate(bytes, size);
    const OSStatus status =
        (*driver_)->SetPropertyData(driver_, deviceObject, 0, &address, 0, nullptr, sizeof data, &data);
    OVRelease(data);
    return status;
}

double MicrophonePlugInHost::nominalRate() {
    const auto address = globalAddress(ORVIA_FOURCC('n', 's', 'r', 't'));
    double rate = 0;
    std::uint32_t size = 0;
    if ((*driver_)->GetPropertyData(driver_, deviceObject, 0, &address, 0, nullptr, sizeof rate, &size, &rate) != 0) {
        // A usable rate even when the device does not answer, so callers need no error path.
        return 48'000;
    }
    return rate;
}

OSStatus MicrophonePlugInHost::startIO() { return (*driver_)->StartIO(driver_, deviceObject, 0); }

OSStatus MicrophonePlugInHost::stopIO() { return (*driver_)->StopIO(driver_, deviceObject, 0); }

void MicrophonePlugInHost::readInput(std::uint32_t frames, double sampleTime, float* out) {
    AudioServerPlugInIOCycleInfo cycle{};
    cycle.mNominalIOBufferFrameSize = frames;
    cycle.mOutputTime.mSampleTime = sampleTime;
    (*driver_)->DoIOOperation(driver_, deviceObject, inputStreamObject, 0, kAudioServerPlugInIOOperationReadInput,
                              frames, &cycle, out, nullptr);
}

void MicrophonePlugInHost::setOnDeviceListChange(std::function<void()> callback) {
    std::lock_guard lock(callbackMutex_);
    onDeviceListChange_ = std::move(callback);
}

// The plug-in hands back the table's address. The table is the first member of HostBlock, so that
// address is also the block's; moving another member in front of it would break every callback.
MicrophonePlugInHost& MicrophonePlugInHost::ownerOf(AudioServerPlugInHostRef host) {
    return *reinterpret_cast<const HostBlock*>(host)->owner;
}

// One notice may carry several addresses, and the callback runs at most once for all of them.
// Changes on objects other than the plug-in object, or of other properties, are ignored.
OSStatus MicrophonePlugInHost::propertiesChanged(AudioServerPlugInHostRef host, AudioObjectID object,
                                                 std::uint32_t count, const AudioObjectPropertyAddress* addresses) {
    auto& self = ownerOf(host);
    bool devices = false;
    for (std::uint32_t i = 0; i < count; ++i) {
        devices = devices || (object == 1 && addresses[i].mSelector == ORVIA_FOURCC('d', 'e', 'v', '#'));
    }
    if (!devices) return 0;
    std::function<void()> callback;
    {
        // Copied under the lock but called after it is let go, so the callback may itself call
        // `setOnDeviceListChange` without a deadlock.
        std::lock_guard lock(self.callbackMutex_);
        callback = self.onDeviceListChange_;
    }
    if (callback) callback();
    return 0;
}

// An unknown key is no error: the result is 0 with `*out` null. A value found is retained for the
// caller, so it outlives a later overwrite or delete in the map.
OSStatus MicrophonePlugInHost::copyFromStorage(AudioServerPlugInHostRef host, OVStringRef key, OVRef* out) {
    if (!out) return kAudioHardwareIllegalOperationError;
    auto& self = ownerOf(host);
    std::lock_guard lock(self.storageMutex_);
    const auto found = self.storage_.find(text(key));
    *out = found == self.storage_.end() ? nullptr : OVRetain(found->second);
    return 0;
}

OSStatus MicrophonePlugInHost::writeToStorage(AudioServerPlugInHostRef host, OVStringRef key, OVRef value) {
    auto& self = ownerOf(host);
    const OVTypeID type = OVGetTypeID(value);
    // Only the types that `saveStorage` can put into JSON are accepted; others are refused before
    // the map is touched.
    if (type != OVTypeBoolean && type != OVTypeNumber && type != OVTypeString) {
        return kAudioHardwareIllegalOperationError;
    }
    std::lock_guard lock(self.storageMutex_);
    OVRef& slot = self.storage_[text(key)];
    OVRelease(slot);
    slot = OVRetain(value);
    self.saveStorage();
    return 0;
}

OSStatus MicrophonePlugInHost::deleteFromStorage(AudioServerPlugInHostRef host, OVStringRef key) {
    auto& self = ownerOf(host);
    std::lock_guard lock(self.storageMutex_);
    const auto found = self.storage_.find(text(key));
    // Deleting a missing key succeeds and leaves the file unwritten.
    if (found == self.storage_.end()) return 0;
    OVRelease(found->second);
    self.storage_.erase(found);
    self.saveStorage();
    return 0;
}

// The server performs the change at once: the device's rate is the plug-in's
// own, read again when its IO next starts.
OSStatus MicrophonePlugInHost::requestConfigurationChange(AudioServerPlugInHostRef host, AudioObjectID device,
                                                          std::uint64_t action, void* info) {
    // PerformDeviceConfigurationChange runs on the calling thread, inside the plug-in's own
    // request, and its status becomes the request's result.
    auto& self = ownerOf(host);
    return (*self.driver_)->PerformDeviceConfigurationChange(self.driver_, device, action, info);
}

// A missing file is the normal first start and is passed over in silence. JSON nulls, arrays and
// objects have no counterpart here and are skipped.
void MicrophonePlugInHost::loadStorage() {
    std::ifstream file(storageFile_);
    if (!file) return;
    // With exceptions off, a syntax error gives a discarded value instead of a throw.
    const auto stored = nlohmann::json::parse(file, nullptr, false);
    if (stored.is_discarded() || !stored.is_object()) {
        log().error("The microphone plug-in's storage is not readable; it starts empty.");
        return;
    }
    std::lock_guard lock(storageMutex_);
    for (const auto& [key, value] : stored.items()) {
        OVRef made = nullptr;
        if (value.is_boolean()) {
            made = value.get<bool>() ? kOVBooleanTrue : kOVBooleanFalse;
        } else if (value.is_number_integer()) {
            made = OVNumberCreateSInt64(value.get<std::int64_t>());
        } else if (value.is_number()) {
            made = OVNumberCreateFloat64(value.get<double>());
        } else if (value.is_string()) {
            made = OVStringCreate(value.get<std::string>().c_str());
        }
        if (made) storage_[key] = made;
    }
}

// Writes the whole map anew each time. A failed write is only logged: the value stays in memory
// and the plug-in's call still returns 0.
void MicrophonePlugInHost::saveStorage() {
    nlohmann::json stored = nlohmann::json::object();
    for (const auto& [key, value] : storage_) {
        switch (OVGetTypeID(value)) {
            case OVTypeBoolean:
                stored[key] = OVBooleanGetValue(value);
                break;
            case OVTypeNumber: {
                double number = 0;
                OVNumberGetFloat64(value, &number);
                stored[key] = number;
                break;
            }
            case OVTypeString:
                stored[key] = OVStringGetCString(value);
                break;
            default:
                break;
        }
    }
    std::error_code error;
    // The error is not looked at here; without the folder the write below fails and is logged.
    std::filesystem::create_directories(storageFile_.parent_path(), error);
    try {
        writeFileAtomically(storageFile_, stored.dump(), 0600);
    } catch (const std::system_error& failure) {
        log().error("The microphone plug-in's storage could not be written: " +
                    std::string(std::strerror(failure.code().value())));
    }
}

}  // namespace orvia
