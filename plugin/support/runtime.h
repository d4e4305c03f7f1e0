/* What the audio server's process gives a plug-in besides values: its clocks,
 * a queue for work that must not run on the calling thread, the system log,
 * and the bundles it has loaded. Tests replace the clocks and the queue. */
#ifndef ORVIA_SUPPORT_RUNTIME_H
#define ORVIA_SUPPORT_RUNTIME_H

#include <stdint.h>

#include "plugin/support/values.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The host clock in ticks: nanoseconds of the monotonic clock. */
OV_EXPORT uint64_t OVHostTime(void);
/* Ticks × numerator / denominator = nanoseconds. */
OV_EXPORT void OVHostTimeBase(uint32_t* numerator, uint32_t* denominator);
/* Seconds of the monotonic clock (since boot, not counting suspend). */
OV_EXPORT double OVUptimeSeconds(void);

typedef void (*OVWork)(void* context);
/* Runs `work` on the shared background thread, after `seconds` (0: soon). */
OV_EXPORT void OVDispatchAfter(double seconds, OVWork work, void* context);
OV_EXPORT void OVDispatchAsync(OVWork work, void* context);

/* A line in the system log at notice level. */
OV_EXPORT void OVLogNotice(const char* text);

/* The host records each plug-in bundle that it loads (its folder); a plug-in
 * finds its resources by its bundle identifier. Null when no bundle of that
 * identifier is loaded or the resource is missing from
 * <bundle>/Contents/Resources. */
OV_EXPORT void OVBundleRegister(const char* identifier, const char* folder);
OV_EXPORT OVURLRef OVBundleCopyResourceURL(const char* identifier, const char* resource);

/* Test hooks: a clock in nanoseconds for both clocks (null: the real ones),
 * and a queue that receives the work instead of the background thread. */
typedef uint64_t (*OVClock)(void* context);
OV_EXPORT void OVSetClockForTesting(OVClock clock, void* context);
typedef void (*OVDispatcher)(double seconds, OVWork work, void* workContext, void* context);
OV_EXPORT void OVSetDispatcherForTesting(OVDispatcher dispatcher, void* context);

#ifdef __cplusplus
}
#endif

#endif
