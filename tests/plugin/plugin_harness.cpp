/*
 * Runs the real plug-in library inside a forked child and drives it through its driver interface,
 * with the clock, the background queue and the host replaced by fakes. A test first installs the
 * clock or queue, then loads the library, then initialises it with the fake host; property and
 * input helpers after that go through the driver's function table. Calls back from the plug-in
 * land in the free functions here, which recover the fake from a pointer and record what was
 * asked. Loading and lookup problems are thrown, and `isolated` turns them into test failures.
 */
#include "plugin_harness.hpp"

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

#include "plugin/support/runtime.h"

namespace orvia::plugintest {

void isolated(const std::function<void()>& body) {
    // Output still buffered at the fork would exist in both processes and could be printed twice.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // An exception must not leave the child: it would unwind into the test runner's copy,
        // which would then carry on with the remaining tests.
        try {
            body();
        } catch (const std::exception& error) {
            ADD_FAILURE() << "thrown: " << error.what();
        }
        // `_exit` neither flushes the streams nor runs exit handlers, so the failure messages are
        // written out first. The exit code is all the parent learns about the result.
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child ended by a signal has not exited normally, so a crash in the plug-in fails the test
    // as well.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the test's process failed (status " << status << ")";
}

namespace {

// The field is read at each call, so `advanceSeconds` takes effect at the plug-in's next look at
// the clock.
uint64_t readClock(void* context) { return static_cast<FakeClock*>(context)->nanoseconds; }

OSStatus propertiesChanged(AudioServerPlugInHostRef host, AudioObjectID object, uint32_t count,
                           const AudioObjectPropertyAddress* addresses) {
    // The plug-in knows only the address of `interface`. As that is the first member, the same
    // address is the FakeHost, and the cast holds only while it stays first.
    auto* fake = reinterpret_cast<FakeHost*>(const_cast<AudioServerPlugInHostInterface*>(host));
    Notice notice{object, {}};
    for (uint32_t i = 0; i < count; ++i) {
        // Notices are expected in the global scope only; the scope is checked here because
        // `Notice` does not keep it.
        EXPECT_EQ(addresses[i].mScope, static_cast<uint32_t>(kAudioObjectPropertyScopeGlobal));
        notice.selectors.push_back(addresses[i].mSelector);
    }
    fake->notices.push_back(notice);
    return 0;
}

OSStatus copyFromStorage(AudioServerPlugInHostRef host, OVStringRef key, OVRef* out) {
    auto* fake = reinterpret_cast<FakeHost*>(const_cast<AudioServerPlugInHostInterface*>(host));
    // A missing key is no error: the answer is null with status 0. A value that is found gets an
    // extra reference, which the caller has to release.
    const auto found = fake->storage.find(OVStringGetCString(key));
    *out = found == fake->storage.end() ? nullptr : OVRetain(found->second);
    return 0;
}

OSStatus writeToStorage(AudioServerPlugInHostRef host, OVStringRef key, OVRef value) {
    auto* fake = reinterpret_cast<FakeHost*>(const_cast<AudioServerPlugInHostInterface*>(host));
    // A new key starts with a null slot. The map owns one reference for each value, given back
    // when the value is replaced or the host is destroyed.
    auto& slot = fake->storage[OVStringGetCString(key)];
    OVRelease(slot);
    slot = OVRetain(value);
    return 0;
}

// Accepted without effect; stored values stay.
OSStatus deleteFromStorage(AudioServerPlugInHostRef, OVStringRef) { return 0; }

OSStatus requestChange(AudioServerPlugInHostRef host, AudioObjectID device, uint64_t action, void*) {
    auto* fake = reinterpret_cast<FakeHost*>(const_cast<AudioServerPlugInHostInterface*>(host));
    EXPECT_EQ(device, 3u);
    // The request is only noted. A test that wants the change made calls
    // PerformDeviceConfigurationChange itself.
    fake->configurationRequests.push_back(action);
    return 0;
}

}  // namespace

// The hook keeps this object's address, so the clock has to stay where it is until its destructor
// removes the hook.
FakeClock::FakeClock() { OVSetClockForTesting(readClock, this); }
FakeClock::~FakeClock() { OVSetClockForTesting(nullptr, nullptr); }

ManualQueue::ManualQueue() { OVSetDispatcherForTesting(add, this); }
ManualQueue::~ManualQueue() { OVSetDispatcherForTesting(nullptr, nullptr); }

void ManualQueue::add(double seconds, OVWork work, void* workContext, void* context) {
    auto* queue = static_cast<ManualQueue*>(context);
    // The delay counts from the queue's own time, which moves only in `runFor`.
    queue->jobs_.push_back(Job{queue->now_ + seconds, work, workContext});
}

size_t ManualQueue::runFor(double seconds) {
    // Time moves to the end of the span before any job runs, so work added by a job is due
    // relative to that end. With a delay of 0 it still runs in the same call.
    now_ += seconds;
    size_t ran = 0;
    for (;;) {
        // Sorting again on each turn takes in jobs added by the last one, and the stable sort
        // keeps jobs with equal times in the order they were added.
        std::stable_sort(jobs_.begin(), jobs_.end(), [](const Job& a, const Job& b) { return a.due < b.due; });
        if (jobs_.empty() || jobs_.front().due > now_) return ran;
        // The job is copied and removed before it runs, because it may add to `jobs_` and so
        // invalidate a reference into the vector.
        const Job job = jobs_.front();
        jobs_.erase(jobs_.begin());
        job.work(job.context);
        ++ran;
    }
}

// The functions are matched to the interface's fields by position, so their order must follow its
// declaration.
FakeHost::FakeHost() : interface{propertiesChanged, copyFromStorage, writeToStorage, deleteFromStorage, requestChange} {}

FakeHost::~FakeHost() {
    for (auto& [key, value] : storage) OVRelease(value);
}

PlugIn::PlugIn() {
    // RTLD_NOW resolves the library's functions here, so a missing one fails at load and not in
    // the middle of a test. The library is never closed; it goes with the child process.
    handle_ = dlopen(ORVIA_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) throw std::runtime_error(std::string("dlopen: ") + dlerror());
    factory_ = reinterpret_cast<OrviaPlugInFactory>(dlsym(handle_, kOrviaMicrophoneFactoryName));
    if (!factory_) throw std::runtime_error("no factory");
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(factory_), &info)) throw std::runtime_error("dladdr");
    // The load address, needed by `address` to turn offsets into pointers.
    base_ = info.dli_fbase;
    OVUUIDRef type = OVUUIDCreateFromString(kAudioServerPlugInTypeUUIDText);
    driver_ = static_cast<AudioServerPlugInDriverRef>(factory_(nullptr, type));
    OVRelease(type);
    if (!driver_) throw std::runtime_error("the factory answered null");
}

void* PlugIn::address(const std::string& name) const {
    if (symbols_.empty()) {
        // The symbol table also lists variables that are not exported and that dlsym could not
        // find. Names are demangled, so callers can ask for a qualified C++ name.
        const std::string command = std::string("nm --defined-only -C '") + ORVIA_PLUGIN_PATH + "'";
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
        if (!pipe) throw std::runtime_error("nm");
        char line[1024];
        while (std::fgets(line, sizeof line, pipe.get())) {
            unsigned long long offset = 0;
            char type = 0;
            char symbol[900] = {};
            // The name is taken up to the end of the line because demangled names can contain
            // spaces, and 899 characters leave room for the terminator. Lines without all three
            // fields are skipped, and the first of several equal names is kept.
            if (std::sscanf(line, "%llx %c %899[^\n]", &offset, &type, symbol) == 3) {
                symbols_.emplace(symbol, static_cast<uintptr_t>(offset));
            }
        }
    }
    const auto found = symbols_.find(name);
    if (found == symbols_.end()) throw std::runtime_error("no symbol " + name);
    // Offset plus load address: offset 0x4040 in a library loaded at 0x7f0000000000 is the
    // variable at 0x7f0000004040.
    return static_cast<char*>(base_) + found->second;
}

OSStatus PlugIn::size(AudioObjectID object, uint32_t selector, uint32_t* out, uint32_t scope, uint32_t element,
                      uint32_t qualifierSize, const void* qualifier) const {
    const AudioObjectPropertyAddress address{selector, scope, element};
    return (*driver_)->GetPropertyDataSize(driver_, object, 0, &address, qualifierSize, qualifier, out);
}

OSStatus PlugIn::get(AudioObjectID object, uint32_t selector, void* out, uint32_t room, uint32_t* written,
                     uint32_t scope, uint32_t element, uint32_t qualifierSize, const void* qualifier) const {
    const AudioObjectPropertyAddress address{selector, scope, element};
    return (*driver_)->GetPropertyData(driver_, object, 0, &address, qualifierSize, qualifier, room, written, out);
}

OSStatus PlugIn::set(AudioObjectID object, uint32_t selector, const void* data, uint32_t size, uint32_t scope,
                     uint32_t qualifierSize, const void* qualifier) const {
    const AudioObjectPropertyAddress address{selector, scope, 0};
    return (*driver_)->SetPropertyData(driver_, object, 0, &address, qualifierSize, qualifier, size, data);
}

bool PlugIn::has(AudioObjectID object, uint32_t selector, uint32_t scope, uint32_t element) const {
    const AudioObjectPropertyAddress address{selector, scope, element};
    return (*driver_)->HasProperty(driver_, object, 0, &address);
}

std::vector<AudioObjectID> PlugIn::objects(AudioObjectID object, uint32_t selector, uint32_t scope) const {
    // Room for eight identifiers, more than the plug-in's six objects.
    AudioObjectID ids[8] = {};
    uint32_t written = 0;
    if (get(object, selector, ids, sizeof ids, &written, scope) != 0) throw std::runtime_error("list read failed");
    return std::vector<AudioObjectID>(ids, ids + written / sizeof(AudioObjectID));
}

std::string PlugIn::text(AudioObjectID object, uint32_t selector, uint32_t scope, uint32_t element) const {
    OVRef value = nullptr;
    uint32_t written = 0;
    if (get(object, selector, &value, sizeof value, &written, scope, element) != 0) {
        throw std::runtime_error("text read failed");
    }
    // The text is copied before the release, since the characters belong to `value`.
    std::string answer = OVStringGetCString(value) ? OVStringGetCString(value) : "(not a string)";
    OVRelease(value);
    return answer;
}

OSStatus PlugIn::setSwitch(uint32_t value) const {
    OVDataRef data = OVDataCreate(&value, sizeof value);
    // What is passed is the address of the reference, so the size is that of a pointer and not of
    // the 4 bytes it leads to.
    const OSStatus status = set(3, kOrviaMicrophonePropertySwitch, &data, sizeof data);
    OVRelease(data);
    return status;
}

OSStatus PlugIn::push(const std::vector<float>& samples) const {
    OVDataRef data = OVDataCreate(samples.data(), samples.size() * sizeof(float));
    const OSStatus status = set(3, kOrviaMicrophonePropertyPCM, &data, sizeof data);
    OVRelease(data);
    return status;
}

std::vector<float> PlugIn::readInput(uint32_t count, double sampleTime) const {
    std::vector<float> buffer(static_cast<size_t>(count) * 2, 7.0f);  // not silence, so that the clearing shows
    AudioServerPlugInIOCycleInfo cycle{};
    // The tests' cycle time goes into the output time stamp; the other times stay zero.
    cycle.mOutputTime.mSampleTime = sampleTime;
    const OSStatus status = (*driver_)->DoIOOperation(driver_, 3, 4, 0, kAudioServerPlugInIOOperationReadInput, count,
                                                      &cycle, buffer.data(), nullptr);
    // Refused input is expected as silence with status 0, so any other status is thrown.
    if (status != 0) throw std::runtime_error("ReadInput failed");
    return buffer;
}

std::vector<float> frames(size_t count, float left, float right) {
    std::vector<float> samples(count * 2);
    for (size_t i = 0; i < count; ++i) {
        samples[i * 2] = left;
        samples[i * 2 + 1] = right;
    }
    return samples;
}

}  // namespace orvia::plugintest
