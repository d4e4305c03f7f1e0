// The plug-in's state: every piece of it a variable of static storage, set
// up when the library loads, with no object of its own on the heap.
//
// Locks: gPlugIn_StateMutex guards the reference count, the box, the rate,
// the IO count and the stream and control values; property calls take it
// with a blocking lock, the real-time IO path only tries it.
// gDevice_IOMutex guards the zero-time-stamp count. The feed has its own
// mutex (feed.hpp). No path holds two of them at once.
#pragma once
#include <pthread.h>

#include <cstdint>

#include "plugin/driver_interface.h"

namespace orvia::microphone {

// Object IDs. 7 to 12 are reserved and listed by nobody.
enum : AudioObjectID {
    kObjectID_PlugIn = 1,
    kObjectID_Box = 2,
    kObjectID_Device = 3,
    kObjectID_Stream_Input = 4,
    kObjectID_Volume_Input_Master = 5,
    kObjectID_Mute_Input_Master = 6,
    kObjectID_Last = 12,
};

// The nominal rates the device runs at.
constexpr double kRate44100 = 44'100.0;
constexpr double kRate48000 = 48'000.0;
// Frames between two zero time stamps.
constexpr uint32_t kZeroTimeStampPeriod = 16'384;
// The host's storage key of the box's acquired state: Initialize reads it,
// a write of the box's 'bxon' stores it.
OV_CONSTANT_STRING(kBoxAcquiredKey, "box acquired");

extern AudioServerPlugInDriverInterface gAudioServerPlugInDriverInterface;
extern AudioServerPlugInDriverInterface* gAudioServerPlugInDriverInterfacePtr;

extern pthread_mutex_t gPlugIn_StateMutex;
extern uint32_t gPlugIn_RefCount;
extern AudioServerPlugInHostRef gPlugIn_Host;
extern bool gBox_Acquired;
extern OVStringRef gBox_Name;
extern double gDevice_SampleRate;
extern double gDevice_HostTicksPerFrame;
extern uint64_t gDevice_IOIsRunning;
extern pthread_mutex_t gDevice_IOMutex;
extern uint64_t gDevice_NumberTimeStamps;
extern uint64_t gDevice_AnchorHostTime;
extern bool gStream_Input_IsActive;
extern float gVolume_Input_Master_Value;
extern bool gMute_Input_Master_Value;

// Whether `driver` is the reference this plug-in handed out.
inline bool isOurDriver(const void* driver) { return driver == &gAudioServerPlugInDriverInterfacePtr; }

// Holds a mutex for one scope.
class StateLock {
public:
    explicit StateLock(pthread_mutex_t& mutex) : mutex_(mutex) { pthread_mutex_lock(&mutex_); }
    ~StateLock() { pthread_mutex_unlock(&mutex_); }
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

private:
    pthread_mutex_t& mutex_;
};

// Asks the host, from the background queue, to change the device's rate.
void requestRateChange(double rate);

}  // namespace orvia::microphone
