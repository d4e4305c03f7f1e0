// The microphone feed: the ring of recent frames that the host fills through
// the device's 'opcm' property and the real-time input path plays out.
//
// The host pushes 20 ms packets of 48 kHz stereo float as they arrive from
// the phone, with the jitter of a network; the audio server asks for input
// on its own clock. The ring absorbs the difference: playing starts once
// 30 ms are held (priming), so a late packet or two does not cut the sound,
// and a small speed correction (at most 0.3 %, inaudible) pulls the amount
// held back towards those 30 ms, so that the two clocks never drift apart by
// more than the ring can hold. More than 100 ms held means the host's pushes
// ran far ahead of the reads: the old audio is dropped rather than played
// late. A feed without a push for 150 ms is stale (the phone fell silent or
// the host stopped) and starts over empty.
//
// Threads: pushes and switches come from the host's property calls and take
// the feed's mutex with a blocking lock; ReadInput runs on the IO thread and
// only tries it, giving silence for that cycle when it is busy.
#pragma once
#include <pthread.h>

#include <cstdint>

#include "plugin/driver_interface.h"

namespace orvia::microphone {

constexpr uint64_t kRingFrames = 9'600;           // 200 ms at 48 kHz
constexpr uint64_t kMostFramesHeld = 4'800;       // 100 ms
constexpr uint64_t kPrimingFrames = 1'440;        // 30 ms
constexpr double kStaleSeconds = 0.15;
constexpr uint32_t kLargestPushBytes = 7'680;     // 960 frames, 20 ms
constexpr uint32_t kLargestReadFrames = 16'384;   // the size of the replay cache
constexpr double kPushedRate = 48'000.0;
constexpr double kCorrectionDivisor = 480'000.0;  // 1,440 frames off the target: 0.3 %
constexpr double kCorrectionLimit = 0.003;
constexpr uint32_t kBytesPerFrame = 8;
static_assert(kMostFramesHeld * 2 == kRingFrames, "the ring holds twice the most frames held");
static_assert(kLargestPushBytes / kBytesPerFrame * 5 == kMostFramesHeld, "five packets fill the feed");

struct Feed {
    pthread_mutex_t mutex;
    float ring[kRingFrames * 2];
    float cache[kLargestReadFrames * 2];
    uint64_t readIndex;
    uint64_t buffered;
    double phase;
    double lastPushTime;
    double cacheSampleTime;
    uint32_t cacheFrameCount;
    bool active;
    bool primed;
    bool cacheValid;
};

extern Feed gMic;

// Switches the feed on or off; either way it starts over empty.
void OMActivate(bool active);

// The device's two custom properties. Reading the switch answers a new data
// value of the handshake, which the caller releases; the property entry
// point has already refused a buffer too small for its reference.
OVDataRef switchValue();
OSStatus setSwitchProperty(uint32_t size, const void* data);
OSStatus setPCMProperty(uint32_t size, const void* data);

// Plays the feed into `mainBuffer` (frameCount stereo float frames); every
// problem gives silence.
void readInput(uint32_t frameCount, const AudioServerPlugInIOCycleInfo* cycle, void* mainBuffer);

}  // namespace orvia::microphone
