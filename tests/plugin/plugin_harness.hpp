// Loads the real OrviaMicrophone.so for a test, with a fake host interface, a
// fake clock and a queue that the test runs by hand. The plug-in's state is
// static, so every test that loads it runs in a process of its own
// (`isolated`), and reads the plug-in's file-scope variables through their
// symbols in the library.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "plugin/driver_interface.h"
#include "plugin/microphone/feed.hpp"
#include "plugin/support/runtime.h"

namespace orvia::plugintest {

// The statuses the tests expect by name.
inline constexpr OSStatus badSize = kAudioHardwareBadPropertySizeError;
inline constexpr OSStatus illegal = kAudioHardwareIllegalOperationError;
inline constexpr OSStatus badObject = kAudioHardwareBadObjectError;

constexpr uint32_t cc(const char (&code)[5]) { return ORVIA_FOURCC(code[0], code[1], code[2], code[3]); }

// Runs `body` in a child process; its failures fail the test.
void isolated(const std::function<void()>& body);

// The clock of the plug-in's process, in nanoseconds.
class FakeClock {
public:
    FakeClock();
    ~FakeClock();
    void advanceSeconds(double seconds) { nanoseconds += static_cast<uint64_t>(seconds * 1e9); }
    uint64_t nanoseconds = 1'000'000'000'000;  // about 17 minutes after boot
};

// Work the plug-in handed to its background queue, run when the test says.
class ManualQueue {
public:
    ManualQueue();
    ~ManualQueue();
    // Runs the work due within `seconds` from now, in order.
    size_t runFor(double seconds);
    size_t pending() const { return jobs_.size(); }

private:
    struct Job {
        double due;
        OVWork work;
        void* context;
    };
    static void add(double seconds, OVWork work, void* workContext, void* context);
    std::vector<Job> jobs_;
    double now_ = 0;
};

struct Notice {
    AudioObjectID object;
    std::vector<AudioObjectPropertySelector> selectors;
};

// The host interface the plug-in is initialised with.
struct FakeHost {
    AudioServerPlugInHostInterface interface;  // first: the plug-in sees its address
    std::vector<Notice> notices;
    std::map<std::string, OVRef> storage;
    std::vector<uint64_t> configurationRequests;

    FakeHost();
    ~FakeHost();
};

class PlugIn {
public:
    // Loads the library and asks the factory for the driver.
    PlugIn();
    AudioServerPlugInDriverRef driver() const { return driver_; }
    AudioServerPlugInDriverInterface& operator*() const { return **driver_; }
    AudioServerPlugInDriverInterface* operator->() const { return *driver_; }
    OrviaPlugInFactory factory() const { return factory_; }

    OSStatus initialize(FakeHost& host) { return (*driver_)->Initialize(driver_, &host.interface); }

    // A file-scope variable of the plug-in by its qualified name.
    template <class T>
    T& variable(const std::string& name) const {
        return *static_cast<T*>(address(name));
    }
    orvia::microphone::Feed& feed() const { return variable<orvia::microphone::Feed>("orvia::microphone::gMic"); }

    // Property helpers on the plug-in's own objects.
    OSStatus size(AudioObjectID object, uint32_t selector, uint32_t* out,
                  uint32_t scope = kAudioObjectPropertyScopeGlobal, uint32_t element = 0, uint32_t qualifierSize = 0,
                  const void* qualifier = nullptr) const;
    OSStatus get(AudioObjectID object, uint32_t selector, void* out, uint32_t room, uint32_t* written,
                 uint32_t scope = kAudioObjectPropertyScopeGlobal, uint32_t element = 0, uint32_t qualifierSize = 0,
                 const void* qualifier = nullptr) const;
    OSStatus set(AudioObjectID object, uint32_t selector, const void* data, uint32_t size,
                 uint32_t scope = kAudioObjectPropertyScopeGlobal, uint32_t qualifierSize = 0,
                 const void* qualifier = nullptr) const;
    bool has(AudioObjectID object, uint32_t selector, uint32_t scope = kAudioObjectPropertyScopeGlobal,
             uint32_t element = 0) const;

    template <class T>
    T read(AudioObjectID object, uint32_t selector, uint32_t scope = kAudioObjectPropertyScopeGlobal) const {
        T value{};
        uint32_t written = 0;
        const OSStatus status = get(object, selector, &value, sizeof value, &written, scope);
        if (status != 0 || written != sizeof value) throw std::runtime_error("property read failed");
        return value;
    }
    std::vector<AudioObjectID> objects(AudioObjectID object, uint32_t selector,
                                       uint32_t scope = kAudioObjectPropertyScopeGlobal) const;
    std::string text(AudioObjectID object, uint32_t selector, uint32_t scope = kAudioObjectPropertyScopeGlobal,
                     uint32_t element = 0) const;

    // The microphone's custom properties.
    OSStatus setSwitch(uint32_t value) const;
    OSStatus push(const std::vector<float>& samples) const;
    // One ReadInput at `sampleTime`.
    std::vector<float> readInput(uint32_t frames, double sampleTime) const;

private:
    void* address(const std::string& name) const;
    void* handle_ = nullptr;
    void* base_ = nullptr;
    mutable std::map<std::string, uintptr_t> symbols_;  // offsets, read from the library on first use
    OrviaPlugInFactory factory_ = nullptr;
    AudioServerPlugInDriverRef driver_ = nullptr;
};

// `count` stereo frames, each `left` then `right`.
std::vector<float> frames(size_t count, float left, float right);

}  // namespace orvia::plugintest
