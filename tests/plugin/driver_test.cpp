// The plug-in's entry point and lifetime, IO counting, zero time stamps and
// configuration changes, against the real library.
#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "plugin_harness.hpp"

namespace orvia::plugintest {
namespace {


// QueryInterface takes the identifier as plain bytes by value, while the factory takes a UUID
// object. The bytes are copied out before the object is released, so the result does not depend on
// it.
OrviaUUIDBytes uuidBytes(const char* text) {
    OVUUIDRef uuid = OVUUIDCreateFromString(text);
    OrviaUUIDBytes bytes{};
    OVUUIDGetBytes(uuid, bytes.bytes);
    OVRelease(uuid);
    return bytes;
}

// Compares the full set of dynamic symbols that nm finds defined in the built library, so a
// missing factory fails as well as an extra export. If nm prints nothing, the set is empty and the
// test fails too.
TEST(PlugInLibrary, ExportsOnlyItsFactory) {
    const std::string command = std::string("nm -D --defined-only '") + ORVIA_PLUGIN_PATH + "'";
    // The deleter is pclose because the stream comes from popen. A null pointer from a failed
    // popen is not passed to it.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_TRUE(pipe);
    std::set<std::string> symbols;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe.get())) {
        char name[900] = {};
        unsigned long long address = 0;
        char type = 0;
        // Lines that do not have an address, a type letter and a name are skipped. The width of
        // 899 leaves room for the terminating zero in `name`.
        if (std::sscanf(line, "%llx %c %899s", &address, &type, name) == 3) symbols.insert(name);
    }
    EXPECT_EQ(symbols, std::set<std::string>{"OrviaMicrophone_Create"});
}

TEST(PlugInDriver, FactoryAnswersOnlyThePlugInType) {
    isolated([] {
        PlugIn plugin;
        // This is the UUID of the driver interface, not of the plug-in type, so the factory must
        // answer null, as it does for a null type.
        OVUUIDRef other = OVUUIDCreateFromString(kAudioServerPlugInDriverInterfaceUUIDText);
        EXPECT_EQ(plugin.factory()(nullptr, other), nullptr);
        EXPECT_EQ(plugin.factory()(nullptr, nullptr), nullptr);
        OVRelease(other);
        // The factory leaves the count alone.
        EXPECT_EQ(plugin->AddRef(plugin.driver()), 1u);
        EXPECT_EQ(plugin->_reserved, nullptr);
    });
}

TEST(PlugInDriver, QueryInterfaceCountsOnlyKnownInterfaces) {
    isolated([] {
        PlugIn plugin;
        void* out = nullptr;
        EXPECT_EQ(plugin->QueryInterface(plugin.driver(), uuidBytes(kIUnknownUUIDText), nullptr), illegal);
        EXPECT_EQ(plugin->QueryInterface(nullptr, uuidBytes(kIUnknownUUIDText), &out), badObject);
        // The plug-in type is what the factory accepts, but it is not an interface. The failed
        // query leaves `out` null.
        EXPECT_EQ(plugin->QueryInterface(plugin.driver(), uuidBytes(kAudioServerPlugInTypeUUIDText), &out),
                  ORVIA_E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(plugin->QueryInterface(plugin.driver(), uuidBytes(kIUnknownUUIDText), &out), 0);
        EXPECT_EQ(out, plugin.driver());
        EXPECT_EQ(plugin->QueryInterface(plugin.driver(), uuidBytes(kAudioServerPlugInDriverInterfaceUUIDText), &out),
                  0);
        // The count starts at 0. The three refused queries add nothing, the two successful ones
        // add one each, and this call makes it 3.
        EXPECT_EQ(plugin->AddRef(plugin.driver()), 3u);
    });
}

TEST(PlugInDriver, ReferenceCountStopsAtBothEnds) {
    isolated([] {
        PlugIn plugin;
        // A release at 0 stays at 0 instead of wrapping round to the largest value.
        EXPECT_EQ(plugin->Release(plugin.driver()), 0u);
        EXPECT_EQ(plugin->AddRef(nullptr), 0u);
        // Sets the library's own counter to two below 2^32, since counting up to there is not
        // practical. The next AddRef reaches the largest 32-bit value, the one after it stays
        // there, and Release counts down from it.
        plugin.variable<uint32_t>("orvia::microphone::gPlugIn_RefCount") = 4'294'967'294u;
        EXPECT_EQ(plugin->AddRef(plugin.driver()), 4'294'967'295u);
        EXPECT_EQ(plugin->AddRef(plugin.driver()), 4'294'967'295u);
        EXPECT_EQ(plugin->Release(plugin.driver()), 4'294'967'294u);
    });
}

TEST(PlugInDriver, DevicesAreNeitherCreatedNorDestroyed) {
    isolated([] {
        PlugIn plugin;
        AudioObjectID id = 0;
        EXPECT_EQ(plugin->CreateDevice(plugin.driver(), nullptr, nullptr, &id),
                  kAudioHardwareUnsupportedOperationError);
        // Object 3 is the device, so the refusal is about the operation. The same call with a null
        // driver is turned away as a bad object before that.
        EXPECT_EQ(plugin->DestroyDevice(plugin.driver(), 3), kAudioHardwareUnsupportedOperationError);
        EXPECT_EQ(plugin->DestroyDevice(nullptr, 3), badObject);
        EXPECT_EQ(plugin->AddDeviceClient(plugin.driver(), 3, nullptr), 0);
        EXPECT_EQ(plugin->RemoveDeviceClient(plugin.driver(), 4, nullptr), badObject);
    });
}

TEST(PlugInDriver, InitializeReadsTheBoxStateFromStorage) {
    struct Case {
        const char* name;
        OVRef stored;
        bool acquired;
    };
    // A stored false or 0 releases the box. No value, a number other than 0, or a value of another
    // type such as a string leaves it acquired. The Create calls give the table references of its
    // own, which the loop at the end of the test releases.
    const Case cases[] = {
        {"nothing stored", nullptr, true},
        {"Boolean false", kOVBooleanFalse, false},
        {"number 0", OVNumberCreateSInt32(0), false},
        {"number 5", OVNumberCreateSInt32(5), true},
        {"a string", OVStringCreate("no"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        isolated([&] {
            FakeHost host;
            // The host's storage gets a reference separate from the table's, so the table's value
            // stays valid for its own release later.
            if (c.stored) host.storage["box acquired"] = OVRetain(c.stored);
            PlugIn plugin;
            ASSERT_EQ(plugin.initialize(host), 0);
            // Object 2 is the box and object 1 the plug-in, whose device list is empty unless the
            // box is acquired. The box's name does not depend on that state.
            EXPECT_EQ(plugin.read<uint32_t>(2, cc("bxon")), c.acquired ? 1u : 0u);
            EXPECT_EQ(plugin.objects(1, cc("dev#")).size(), c.acquired ? 1u : 0u);
            EXPECT_EQ(plugin.text(2, cc("lnam")), "Orvia Microphone");
        });
    }
    for (const Case& c : cases) OVRelease(c.stored);
}

TEST(PlugInDriver, IOStartsAndStopsAreCounted) {
    isolated([] {
        FakeClock clock;
        FakeHost host;
        PlugIn plugin;
        plugin.initialize(host);
        EXPECT_EQ(plugin.read<uint32_t>(3, cc("goin")), 0u);
        // Object 4 is not the device, so this start is refused without being counted; otherwise
        // two stops would not bring the count back to 0 below.
        EXPECT_EQ(plugin->StartIO(plugin.driver(), 4, 0), badObject);
        EXPECT_EQ(plugin->StartIO(plugin.driver(), 3, 0), 0);
        EXPECT_EQ(plugin->StartIO(plugin.driver(), 3, 0), 0);
        // The property tells whether IO runs, not how often it was started: it reads 1 after two
        // starts and goes to 0 with the second stop.
        EXPECT_EQ(plugin.read<uint32_t>(3, cc("goin")), 1u);
        EXPECT_EQ(plugin->StopIO(plugin.driver(), 3, 0), 0);
        EXPECT_EQ(plugin->StopIO(plugin.driver(), 3, 0), 0);
        EXPECT_EQ(plugin.read<uint32_t>(3, cc("goin")), 0u);
        EXPECT_EQ(plugin->StopIO(plugin.driver(), 3, 0), illegal);
        // With the counter at its largest value another start is refused, as adding one would wrap
        // it to 0 and make a running device look stopped.
        plugin.variable<uint64_t>("orvia::microphone::gDevice_IOIsRunning") = UINT64_MAX;
        EXPECT_EQ(plugin->StartIO(plugin.driver(), 3, 0), illegal);
    });
}

TEST(PlugInDriver, ZeroTimeStampsFollowTheAnchorOnePeriodPerCall) {
    isolated([] {
        FakeClock clock;
        FakeHost host;
        PlugIn plugin;
        plugin.initialize(host);
        const uint64_t anchor = clock.nanoseconds;
        // 16384 frames at 48000 per second last about 341,333,333.3 ns. This is the distance in
        // host time from one zero time stamp to the next.
        const double period = 1e9 / 48'000.0 * 16'384;  // host ticks are nanoseconds
        ASSERT_EQ(plugin->StartIO(plugin.driver(), 3, 0), 0);
        double sampleTime = -1;
        uint64_t hostTime = 0, seed = 0;
        // ASSERT_EQ leaves only this lambda when it fails, not the test around it.
        auto stamp = [&] {
            ASSERT_EQ(plugin->GetZeroTimeStamp(plugin.driver(), 3, 0, &sampleTime, &hostTime, &seed), 0);
        };
        stamp();
        EXPECT_EQ(sampleTime, 0.0);
        EXPECT_EQ(hostTime, anchor);
        EXPECT_EQ(seed, 1u);
        // One nanosecond before the first period is over the stamp still stands at the anchor; at
        // the whole period it moves to frame 16384.
        clock.nanoseconds = anchor + static_cast<uint64_t>(period) - 1;
        stamp();
        EXPECT_EQ(sampleTime, 0.0);
        clock.nanoseconds = anchor + static_cast<uint64_t>(period);
        stamp();
        EXPECT_EQ(sampleTime, 16'384.0);
        EXPECT_EQ(hostTime, static_cast<uint64_t>(period + static_cast<double>(anchor)));
        // The clock jumps from one period to three, so two steps are due. This call takes the
        // first, and the next call takes the second though the clock has not moved.
        clock.nanoseconds = anchor + static_cast<uint64_t>(3 * period);
        stamp();
        EXPECT_EQ(sampleTime, 2 * 16'384.0);  // one step per call
        stamp();
        EXPECT_EQ(sampleTime, 3 * 16'384.0);
        EXPECT_EQ(plugin->GetZeroTimeStamp(plugin.driver(), 2, 0, &sampleTime, &hostTime, &seed), badObject);
        // A later first start anchors again.
        ASSERT_EQ(plugin->StopIO(plugin.driver(), 3, 0), 0);
        // The time that passes while IO is stopped does not count: the next start takes the
        // current clock as its anchor and begins at frame 0 again.
        clock.advanceSeconds(10);
        ASSERT_EQ(plugin->StartIO(plugin.driver(), 3, 0), 0);
        stamp();
        EXPECT_EQ(sampleTime, 0.0);
        EXPECT_EQ(hostTime, clock.nanoseconds);
    });
}

TEST(PlugInDriver, ConfigurationChangeTakesOnlyTheTwoRates) {
    isolated([] {
        FakeHost host;
        PlugIn plugin;
        plugin.initialize(host);
        // The change carries the new rate itself as its action number. 96000 is not one of the
        // supported rates, so it is refused and the rate stays at 48000.
        EXPECT_EQ(plugin->PerformDeviceConfigurationChange(plugin.driver(), 3, 96'000, nullptr), badObject);
        EXPECT_EQ(plugin.read<double>(3, cc("nsrt")), 48'000.0);
        EXPECT_EQ(plugin->PerformDeviceConfigurationChange(plugin.driver(), 2, 44'100, nullptr), badObject);
        EXPECT_EQ(plugin->PerformDeviceConfigurationChange(plugin.driver(), 3, 44'100, nullptr), 0);
        EXPECT_EQ(plugin.read<double>(3, cc("nsrt")), 44'100.0);
        // A rate change must also update the length of a frame in host ticks, from which the time
        // stamps are worked out: at 44100 it is about 22675.7 ns. The stream, object 4, has to
        // report the new rate as well.
        EXPECT_DOUBLE_EQ(plugin.variable<double>("orvia::microphone::gDevice_HostTicksPerFrame"), 1e9 / 44'100.0);
        const auto format = plugin.read<AudioStreamBasicDescription>(4, cc("sfmt"));
        EXPECT_EQ(format.mSampleRate, 44'100.0);
        // Aborting succeeds and changes nothing: the rate given here is ignored and 44100 stays.
        EXPECT_EQ(plugin->AbortDeviceConfigurationChange(plugin.driver(), 3, 48'000, nullptr), 0);
        EXPECT_EQ(plugin.read<double>(3, cc("nsrt")), 44'100.0);
    });
}

TEST(PlugInDriver, IOOperationsAnswerForTheInputStreamOnly) {
    isolated([] {
        PlugIn plugin;
        bool willDo = false, inPlace = false;
        EXPECT_EQ(plugin->WillDoIOOperation(plugin.driver(), 3, 0, kAudioServerPlugInIOOperationReadInput, &willDo,
                                            &inPlace),
                  0);
        EXPECT_TRUE(willDo);
        EXPECT_TRUE(inPlace);
        // A null pointer for the in-place answer is accepted.
        EXPECT_EQ(plugin->WillDoIOOperation(plugin.driver(), 3, 0, kAudioServerPlugInIOOperationWriteMix, &willDo,
                                            nullptr),
                  0);
        EXPECT_TRUE(willDo);
        // An operation the device does not take part in is still a successful call. `willDo` was
        // true before, so the false has to come from this call.
        EXPECT_EQ(plugin->WillDoIOOperation(plugin.driver(), 3, 0, cc("mix "), &willDo, nullptr), 0);
        EXPECT_FALSE(willDo);
        EXPECT_EQ(plugin->WillDoIOOperation(plugin.driver(), 1, 0, cc("read"), &willDo, nullptr), badObject);
        // The buffer starts with ones so that a write by an operation that should leave it alone
        // would show.
        float buffer[4] = {1, 1, 1, 1};
        AudioServerPlugInIOCycleInfo cycle{};
        // Object 5 is not the input stream, so the operation is refused although the device and
        // the operation are valid.
        EXPECT_EQ(plugin->DoIOOperation(plugin.driver(), 3, 5, 0, cc("read"), 2, &cycle, buffer, nullptr), badObject);
        EXPECT_EQ(plugin->DoIOOperation(plugin.driver(), 3, 4, 0, cc("rite"), 2, &cycle, buffer, nullptr), 0);
        EXPECT_EQ(buffer[0], 1.0f);  // WriteMix does nothing
        EXPECT_EQ(plugin->BeginIOOperation(plugin.driver(), 3, 0, cc("read"), 2, &cycle), 0);
        EXPECT_EQ(plugin->EndIOOperation(plugin.driver(), 7, 0, cc("read"), 2, &cycle), badObject);
    });
}

}  // namespace
}  // namespace orvia::plugintest
