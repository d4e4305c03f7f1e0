// The plug-in's entry point, its driver interface table and the operations
// that are not about properties: lifetime, configuration changes, IO
// counting, zero time stamps and the IO operations.
#include <cstring>

#include "plugin/driver_interface.h"
#include "plugin/microphone/feed.hpp"
#include "plugin/microphone/properties.hpp"
#include "plugin/microphone/state.hpp"
#include "plugin/support/runtime.h"

namespace orvia::microphone {

namespace {

// At this count AddRef stops counting instead of wrapping round to 0.
constexpr uint32_t kMostReferences = UINT32_MAX;
constexpr uint64_t kMostIOStarts = UINT64_MAX;

OV_CONSTANT_STRING(kDefaultBoxName, "Orvia Microphone");

// Compares by value: the text is parsed into a UUID of its own, which is released before
// returning. The caller keeps its reference to `uuid`.
bool uuidMatches(OVUUIDRef uuid, const char* text) {
    OVUUIDRef expected = OVUUIDCreateFromString(text);
    const bool equal = OVEqual(uuid, expected);
    OVRelease(expected);
    return equal;
}

// The time base turns ticks into nanoseconds as numerator / denominator, so its inverse times 1e9
// is ticks per second. With 125/3 that is 24,000,000, and at 48,000 Hz 500 ticks per frame. The
// result depends on the sample rate, so it must be recomputed after every rate change. Both
// callers hold the state lock.
void computeHostTicksPerFrame() {
    uint32_t numerator = 1, denominator = 1;
    OVHostTimeBase(&numerator, &denominator);
    gDevice_HostTicksPerFrame =
        (static_cast<double>(denominator) / static_cast<double>(numerator)) * 1e9 / gDevice_SampleRate;
}

uint32_t AddRef(void* driver) {
    if (!isOurDriver(driver)) return 0;
    StateLock lock(gPlugIn_StateMutex);
    if (gPlugIn_RefCount < kMostReferences) ++gPlugIn_RefCount;
    return gPlugIn_RefCount;
}

HRESULT QueryInterface(void* driver, OrviaUUIDBytes uuid, void** outInterface) {
    if (!isOurDriver(driver)) return kAudioHardwareBadObjectError;
    if (!outInterface) return kAudioHardwareIllegalOperationError;
    OVUUIDRef requested = OVUUIDCreateFromBytes(uuid.bytes);
    if (!requested) return kAudioHardwareIllegalOperationError;
    HRESULT answer = ORVIA_E_NOINTERFACE;
    if (uuidMatches(requested, kIUnknownUUIDText) || uuidMatches(requested, kAudioServerPlugInDriverInterfaceUUIDText)) {
        // AddRef takes the state lock itself, so this function must not hold it here.
        AddRef(driver);
        *outInterface = &gAudioServerPlugInDriverInterfacePtr;
        answer = kAudioHardwareNoError;
    }
    OVRelease(requested);
    return answer;
}

// The count is only bookkeeping. The table is static, so reaching 0 frees nothing, and a surplus
// Release stays at 0 instead of wrapping.
uint32_t Release(void* driver) {
    if (!isOurDriver(driver)) return 0;
    StateLock lock(gPlugIn_StateMutex);
    if (gPlugIn_RefCount > 0) --gPlugIn_RefCount;
    return gPlugIn_RefCount;
}

OSStatus Initialize(AudioServerPlugInDriverRef driver, AudioServerPlugInHostRef host) {
    if (!isOurDriver(driver)) return kAudioHardwareBadObjectError;
    gPlugIn_Host = host;
    OVRef stored = nullptr;
    // The server is called before the state lock is taken, so a call back into the plug-in from
    // there cannot deadlock on it.
    if (host && host->CopyFromStorage) host->CopyFromStorage(host, OV_STRING(kBoxAcquiredKey), &stored);
    StateLock lock(gPlugIn_StateMutex);
    // A boolean is taken as it is, and a number counts as acquired unless it is 0. Any other value
    // leaves the current setting, which starts as true.
    if (OVGetTypeID(stored) == OVTypeBoolean) {
        gBox_Acquired = OVBooleanGetValue(stored);
    } else if (int32_t number = 0; OVNumberGetSInt32(stored, &number)) {
        gBox_Acquired = number != 0;
    }
    OVRelease(stored);
    // A name that is already set survives a further Initialize.
    if (!gBox_Name) gBox_Name = OV_STRING(kDefaultBoxName);
    computeHostTicksPerFrame();
    return kAudioHardwareNoError;
}

// The plug-in's one device is fixed, so creating or destroying devices is refused. A foreign
// driver reference is still reported as a bad object first.
OSStatus CreateDevice(AudioServerPlugInDriverRef driver, OVRef, const AudioServerPlugInClientInfo*, AudioObjectID*) {
    return isOurDriver(driver) ? kAudioHardwareUnsupportedOperationError : kAudioHardwareBadObjectError;
}

OSStatus DestroyDevice(AudioServerPlugInDriverRef driver, AudioObjectID) {
    return isOurDriver(driver) ? kAudioHardwareUnsupportedOperationError : kAudioHardwareBadObjectError;
}

bool isOurDevice(AudioServerPlugInDriverRef driver, AudioObjectID device) {
    return isOurDriver(driver) && device == kObjectID_Device;
}

// Clients are checked but not recorded; StartIO and StopIO keep a plain count and ignore the
// client number.
OSStatus AddDeviceClient(AudioServerPlugInDriverRef driver, AudioObjectID device, const AudioServerPlugInClientInfo*) {
    return isOurDevice(driver, device) ? kAudioHardwareNoError : kAudioHardwareBadObjectError;
}

OSStatus RemoveDeviceClient(AudioServerPlugInDriverRef driver, AudioObjectID device,
                            const AudioServerPlugInClientInfo*) {
    return isOurDevice(driver, device) ? kAudioHardwareNoError : kAudioHardwareBadObjectError;
}

OSStatus PerformDeviceConfigurationChange(AudioServerPlugInDriverRef driver, AudioObjectID device, uint64_t action,
                                          void*) {
    if (!isOurDevice(driver, device)) return kAudioHardwareBadObjectError;
    // The action is the new rate in hertz itself, as askForRate sent it: 44'100 becomes 44,100.0.
    // Any other number is refused before state is touched.
    if (action != 48'000 && action != 44'100) return kAudioHardwareBadObjectError;
    StateLock lock(gPlugIn_StateMutex);
    gDevice_SampleRate = static_cast<double>(action);
    computeHostTicksPerFrame();
    return kAudioHardwareNoError;
}

OSStatus AbortDeviceConfigurationChange(AudioServerPlugInDriverRef driver, AudioObjectID device, uint64_t, void*) {
    // There is nothing to undo, since requesting a rate leaves the current one in place until the
    // change is performed.
    return isOurDevice(driver, device) ? kAudioHardwareNoError : kAudioHardwareBadObjectError;
}

OSStatus StartIO(AudioServerPlugInDriverRef driver, AudioObjectID device, uint32_t) {
    if (!isOurDevice(driver, device)) return kAudioHardwareBadObjectError;
    StateLock lock(gPlugIn_StateMutex);
    if (gDevice_IOIsRunning == kMostIOStarts) return kAudioHardwareIllegalOperationError;
    // Only the first start sets a new anchor and begins counting periods from 0. Later starts join
    // the running timeline; resetting it for them would make the clock jump for clients already
    // doing IO.
    if (gDevice_IOIsRunning == 0) {
        gDevice_IOIsRunning = 1;
        gDevice_NumberTimeStamps = 0;
        gDevice_AnchorHostTime = OVHostTime();
    } else {
        ++gDevice_IOIsRunning;
    }
    return kAudioHardwareNoError;
}

OSStatus StopIO(AudioServerPlugInDriverRef driver, AudioObjectID device, uint32_t) {
    if (!isOurDevice(driver, device)) return kAudioHardwareBadObjectError;
    StateLock lock(gPlugIn_StateMutex);
    // A stop without a start is refused, because decrementing 0 would wrap the unsigned count to
    // its maximum.
    if (gDevice_IOIsRunning == 0) return kAudioHardwareIllegalOperationError;
    --gDevice_IOIsRunning;
    return kAudioHardwareNoError;
}

// One zero time stamp per period of 16,384 frames since IO started; each
// call moves on by at most one period.
OSStatus GetZeroTimeStamp(AudioServerPlugInDriverRef driver, AudioObjectID device, uint32_t, double* outSampleTime,
                          uint64_t* outHostTime, uint64_t* outSeed) {
    if (!isOurDevice(driver, device)) return kAudioHardwareBadObjectError;
    StateLock lock(gDevice_IOMutex);
    const uint64_t now = OVHostTime();
    // At 500 ticks per frame a period is 500 * 16,384 = 8,192,000 ticks.
    const double period = gDevice_HostTicksPerFrame * kZeroTimeStampPeriod;
    uint64_t n = gDevice_NumberTimeStamps;
    const uint64_t anchor = gDevice_AnchorHostTime;
    // With that period, an anchor of 1,000,000 and n at 0, the first step comes when `now` reaches
    // 9,192,000. A call at 20,000,000 still answers period 1, and only the next call moves on to
    // period 2.
    if (anchor + static_cast<uint64_t>(period * static_cast<double>(n + 1)) <= now) {
        ++n;
        gDevice_NumberTimeStamps = n;
    }
    if (outSampleTime) *outSampleTime = static_cast<double>(n * kZeroTimeStampPeriod);
    // Computed from the anchor each time rather than by adding to the previous stamp, so rounding
    // to whole ticks does not build up over a long run.
    if (outHostTime) *outHostTime = static_cast<uint64_t>(static_cast<double>(n) * period + static_cast<double>(anchor));
    if (outSeed) *outSeed = 1;
    return kAudioHardwareNoError;
}

OSStatus WillDoIOOperation(AudioServerPlugInDriverRef driver, AudioObjectID device, uint32_t, uint32_t operation,
                           bool* outWillDo, bool* outWillDoInPlace) {
    if (!isOurDevice(driver, device)) return kAudioHardwareBadObjectError;
    if (outWillDo) {
        *outWillDo = operation == kAudioServerPlugInIOOperationReadInput ||
                     operation == kAudioServerPlugInIOOperationWriteMix;
    }
    // In-place work uses the main buffer alone, which is why DoIOOperation ignores the secondary
    // one.
    if (outWillDoInPlace) *outWillDoInPlace = true;
    return kAudioHardwareNoError;
}

OSStatus BeginIOOperation(AudioServerPlugInDriverRef driver, AudioObjectID device, uint32_t, uint32_t, uint32_t,
                          const AudioServerPlugInIOCycleInfo*) {
    return isOurDevice(driver, device) ? kAudioHardwareNoError : kAudioHardwareBadObjectError;
}

OSStatus DoIOOperation(AudioServerPlugInDriverRef driver, AudioObjectID device, AudioObjectID stream, uint32_t,
                       uint32_t operation, uint32_t frameCount, const AudioServerPlugInIOCycleInfo* cycle,
                       void* mainBuffer, void*) {
    if (!isOurDevice(driver, device) || stream != kObjectID_Stream_Input) return kAudioHardwareBadObjectError;
    // Only reading input moves audio, through readInput. Any other operation on the input stream
    // succeeds without touching the buffer.
    if (operation == kAudioServerPlugInIOOperationReadInput) readInput(frameCount, cycle, mainBuffer);
    return kAudioHardwareNoError;
}

OSStatus EndIOOperation(AudioServerPlugInDriverRef driver, AudioObjectID device, uint32_t, uint32_t, uint32_t,
                        const AudioServerPlugInIOCycleInfo*) {
    return isOurDevice(driver, device) ? kAudioHardwareNoError : kAudioHardwareBadObjectError;
}

// Runs later on the dispatch queue. The rate arrives packed in the context pointer itself, so
// there is nothing to free. The host is looked up now, not at the time of the request, and without
// one the request is dropped.
void askForRate(void* context) {
    const auto rate = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(context));
    AudioServerPlugInHostRef host = gPlugIn_Host;
    if (host && host->RequestDeviceConfigurationChange) {
        host->RequestDeviceConfigurationChange(host, kObjectID_Device, rate, nullptr);
    }
}

}  // namespace

// Filled by position, so the entries must follow the order of the struct's slots exactly.
AudioServerPlugInDriverInterface gAudioServerPlugInDriverInterface = {
    nullptr,
    QueryInterface,
    AddRef,
    Release,
    Initialize,
    CreateDevice,
    DestroyDevice,
    AddDeviceClient,
    RemoveDeviceClient,
    PerformDeviceConfigurationChange,
    AbortDeviceConfigurationChange,
    HasProperty,
    IsPropertySettable,
    GetPropertyDataSize,
    GetPropertyData,
    SetPropertyData,
    StartIO,
    StopIO,
    GetZeroTimeStamp,
    WillDoIOOperation,
    BeginIOOperation,
    DoIOOperation,
    EndIOOperation,
};
// The address of this variable, not its value, is the driver reference that QueryInterface and the
// factory hand out.
AudioServerPlugInDriverInterface* gAudioServerPlugInDriverInterfacePtr = &gAudioServerPlugInDriverInterface;

// Not recursive: code that holds it must not call AddRef, Release or any other function that takes
// it.
pthread_mutex_t gPlugIn_StateMutex = PTHREAD_MUTEX_INITIALIZER;
uint32_t gPlugIn_RefCount = 0;
AudioServerPlugInHostRef gPlugIn_Host = nullptr;
bool gBox_Acquired = true;
OVStringRef gBox_Name = nullptr;
double gDevice_SampleRate = kRate48000;
// Stays 0 until Initialize computes it, so time stamps have no meaning before that.
double gDevice_HostTicksPerFrame = 0;
// A count of starts not yet matched by a stop, not a flag.
uint64_t gDevice_IOIsRunning = 0;
pthread_mutex_t gDevice_IOMutex = PTHREAD_MUTEX_INITIALIZER;
uint64_t gDevice_NumberTimeStamps = 0;
uint64_t gDevice_AnchorHostTime = 0;
bool gStream_Input_IsActive = true;
float gVolume_Input_Master_Value = 0.0f;
bool gMute_Input_Master_Value = false;

void requestRateChange(double rate) {
    // Returns before anything has changed. The cast keeps whole hertz only, so 44,100.5 would be
    // asked for as 44,100.
    OVDispatchAsync(askForRate, reinterpret_cast<void*>(static_cast<uintptr_t>(rate)));
}

}  // namespace orvia::microphone

extern "C" __attribute__((visibility("default"))) void* OrviaMicrophone_Create(void*, OVUUIDRef requestedType) {
    OVUUIDRef pluginType = OVUUIDCreateFromString(kAudioServerPlugInTypeUUIDText);
    const bool matches = OVEqual(requestedType, pluginType);
    OVRelease(pluginType);
    // The factory itself adds no reference; counting begins with QueryInterface or AddRef.
    return matches ? &orvia::microphone::gAudioServerPlugInDriverInterfacePtr : nullptr;
}
