// The property tables of the plug-in's six objects, their argument checks,
// writes and notices.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include "plugin/support/runtime.h"
#include "plugin_harness.hpp"
#include "testing/temporary_folder.hpp"

namespace orvia::plugintest {
namespace {

constexpr uint32_t global = kAudioObjectPropertyScopeGlobal;
constexpr uint32_t input = kAudioObjectPropertyScopeInput;
constexpr uint32_t output = kAudioObjectPropertyScopeOutput;
constexpr OSStatus unknown = kAudioHardwareUnknownPropertyError;

// One expected answer, asked for at element 0 and without a qualifier.
struct SizeRow {
    const char* name;
    AudioObjectID object;
    uint32_t selector;
    uint32_t scope;
    // In bytes. For a list this is the item size times the number of items, and 0 means that the
    // property exists but its list is empty.
    uint32_t size;
    bool settable;
};

TEST(PlugInProperties, SizesAndSettability) {
    // Some sizes worked out: two rate ranges of 16 bytes make 32, two stream formats of 56 make
    // 112, and a channel layout is 12 bytes plus two descriptions of 20, so 52. Owned objects take
    // 4 bytes each, which gives 12 for the device's stream and two controls and 8 for the
    // plug-in's box and device.
    const SizeRow rows[] = {
        {"plug-in class", 1, cc("clas"), global, 4, false},
        {"plug-in boxes", 1, cc("box#"), global, 4, false},
        {"plug-in devices", 1, cc("dev#"), global, 4, false},
        {"plug-in owned", 1, cc("ownd"), global, 8, false},
        {"plug-in custom list", 1, cc("cust"), global, 12, false},
        {"plug-in translate UID", 1, cc("uidd"), global, 4, false},
        {"box acquired", 2, cc("bxon"), global, 4, true},
        {"box name", 2, cc("lnam"), global, 8, true},
        {"box identify", 2, cc("iden"), global, 4, true},
        {"box owned", 2, cc("ownd"), global, 0, false},
        {"box model", 2, cc("lmod"), global, 8, false},
        {"device custom list", 3, cc("cust"), global, 24, false},
        {"device switch", 3, kOrviaMicrophonePropertySwitch, output, 8, true},
        {"device PCM", 3, kOrviaMicrophonePropertyPCM, global, 8, true},
        {"device rates", 3, cc("nsr#"), global, 32, false},
        {"device rate", 3, cc("nsrt"), global, 8, true},
        {"device controls", 3, cc("ctrl"), global, 8, false},
        {"device controls, output", 3, cc("ctrl"), output, 0, false},
        {"device owned", 3, cc("ownd"), input, 12, false},
        {"device owned, output", 3, cc("ownd"), output, 0, false},
        {"device streams, output", 3, cc("stm#"), output, 0, false},
        {"device layout", 3, cc("srnd"), input, 52, false},
        {"device period", 3, cc("ring"), global, 4, false},
        {"stream format", 4, cc("sfmt"), global, 40, true},
        {"stream physical format", 4, cc("pft "), global, 40, true},
        {"stream formats", 4, cc("pfta"), global, 112, false},
        {"stream active", 4, cc("sact"), global, 4, true},
        {"volume range", 5, cc("lcdr"), global, 16, false},
        {"volume scalar", 5, cc("lcsv"), global, 4, true},
        {"volume decibels", 5, cc("lcdv"), global, 4, true},
        {"volume conversion", 5, cc("lcds"), global, 4, false},
        {"mute value", 6, cc("bcvl"), global, 4, true},
    };
    isolated([&] {
        FakeHost host;
        PlugIn plugin;
        plugin.initialize(host);
        for (const SizeRow& row : rows) {
            SCOPED_TRACE(row.name);
            const AudioObjectPropertyAddress address{row.selector, row.scope, 0};
            EXPECT_TRUE(plugin->HasProperty(plugin.driver(), row.object, 0, &address));
            // A value no row expects, so a call that answers 0 without writing the size is
            // noticed.
            uint32_t size = 99;
            EXPECT_EQ(plugin.size(row.object, row.selector, &size, row.scope), 0);
            EXPECT_EQ(size, row.size);
            // Starting from the opposite of the expected answer shows a call that leaves the
            // result untouched.
            bool settable = !row.settable;
            EXPECT_EQ(plugin->IsPropertySettable(plugin.driver(), row.object, 0, &address, &settable), 0);
            EXPECT_EQ(settable, row.settable);
        }
    });
}

TEST(PlugInProperties, FixedValues) {
    isolated([] {
        FakeHost host;
        PlugIn plugin;
        plugin.initialize(host);
        // The identifiers are fixed: 1 is the plug-in, 2 the box, 3 the device, 4 its stream, 5
        // the volume and 6 the mute control. The other tests rely on these numbers.
        EXPECT_EQ(plugin.read<uint32_t>(1, cc("clas")), cc("aplg"));
        EXPECT_EQ(plugin.read<uint32_t>(2, cc("clas")), cc("abox"));
        EXPECT_EQ(plugin.read<uint32_t>(3, cc("clas")), cc("adev"));
        EXPECT_EQ(plugin.read<uint32_t>(4, cc("clas")), cc("astr"));
        EXPECT_EQ(plugin.read<uint32_t>(5, cc("clas")), cc("vlme"));
        EXPECT_EQ(plugin.read<uint32_t>(5, cc("bcls")), cc("lvel"));
        EXPECT_EQ(plugin.read<uint32_t>(6, cc("bcls")), cc("togl"));
        EXPECT_EQ(plugin.read<uint32_t>(4, cc("term")), cc("micr"));
        EXPECT_EQ(plugin.read<uint32_t>(3, cc("ring")), 16'384u);
        EXPECT_EQ(plugin.read<uint32_t>(6, cc("stdv")), 3u);
        EXPECT_EQ(plugin.text(3, cc("uid ")), "dev.lantrevo.orvia.microphone.input");
        EXPECT_EQ(plugin.text(3, cc("lnam")), "Orvia iPhone Microphone");
        EXPECT_EQ(plugin.text(2, cc("buid")), "OrviaMicrophoneBox_UID");
        EXPECT_EQ(plugin.text(1, cc("lmak")), "Orvia");
        EXPECT_EQ(plugin.text(3, cc("lchn"), input, 2), "Right");
        // A channel number outside the stereo pair still gets a name when read directly, although
        // HasProperty denies such elements.
        EXPECT_EQ(plugin.text(3, cc("lchn"), input, 7), "unknown");
        EXPECT_EQ(plugin.objects(1, cc("ownd")), (std::vector<AudioObjectID>{2, 3}));
        EXPECT_EQ(plugin.objects(3, cc("ownd")), (std::vector<AudioObjectID>{4, 5, 6}));
        EXPECT_EQ(plugin.objects(3, cc("ctrl"), input), (std::vector<AudioObjectID>{5, 6}));
        // The device only records, so its output scope has no streams. The read succeeds with an
        // empty list.
        EXPECT_EQ(plugin.objects(3, cc("stm#"), output), std::vector<AudioObjectID>{});

        const auto format = plugin.read<AudioStreamBasicDescription>(4, cc("pft "));
        EXPECT_EQ(format.mSampleRate, 48'000.0);
        EXPECT_EQ(format.mFormatID, cc("lpcm"));
        // Flags 1 and 8 together: floating-point samples, packed.
        EXPECT_EQ(format.mFormatFlags, 9u);
        // Two channels of 4 bytes each.
        EXPECT_EQ(format.mBytesPerFrame, 8u);
        EXPECT_EQ(format.mChannelsPerFrame, 2u);
        const auto layout = plugin.read<AudioChannelLayoutStereo>(3, cc("srnd"), input);
        EXPECT_EQ(layout.mNumberChannelDescriptions, 2u);
        EXPECT_EQ(layout.mChannelDescriptions[1].mChannelLabel, 2u);
        AudioServerPlugInCustomPropertyInfo custom[2] = {};
        uint32_t written = 0;
        ASSERT_EQ(plugin.get(3, cc("cust"), custom, sizeof custom, &written), 0);
        // Two entries of 12 bytes each, the switch first and the PCM property second.
        EXPECT_EQ(written, 24u);
        EXPECT_EQ(custom[0].mSelector, cc("omic"));
        EXPECT_EQ(custom[1].mSelector, cc("opcm"));
        EXPECT_EQ(custom[1].mPropertyDataType, cc("plst"));
        // Zero stands for no qualifier, which is why the helpers for these properties pass none.
        EXPECT_EQ(custom[1].mQualifierDataType, 0u);
    });
}

TEST(PlugInProperties, ListsAnswerTheWholeItemsThatFit) {
    isolated([] {
        FakeHost host;
        PlugIn plugin;
        plugin.initialize(host);
        AudioStreamRangedDescription formats[2] = {};
        uint32_t written = 0;
        // Each entry is 56 bytes, a format of 40 and a rate range of 16. Room for 100 bytes
        // therefore takes one whole entry, the 44.1 kHz one, and the remaining 44 bytes are left
        // unused.
        EXPECT_EQ(plugin.get(4, cc("sfma"), formats, 100, &written), 0);
        EXPECT_EQ(written, 56u);
        EXPECT_EQ(formats[0].mFormat.mSampleRate, 44'100.0);
        EXPECT_EQ(plugin.get(4, cc("pfta"), formats, sizeof formats, &written), 0);
        EXPECT_EQ(written, 112u);
        EXPECT_EQ(formats[1].mSampleRateRange.mMaximum, 48'000.0);
        AudioObjectID ids[3] = {};
        // Seven bytes hold one identifier of 4 bytes and part of a second, so only the first is
        // written.
        EXPECT_EQ(plugin.get(3, cc("ownd"), ids, 7, &written), 0);
        EXPECT_EQ(written, 4u);
        // No room at all is still a success with nothing written, so a short buffer is not an
        // error for these lists.
        EXPECT_EQ(plugin.get(1, cc("dev#"), ids, 0, &written), 0);
        EXPECT_EQ(written, 0u);
        // The box's device list wants room for its one device.
        EXPECT_EQ(plugin.get(2, cc("bdv#"), ids, 3, &written), badSize);
        // Fixed values want their whole size.
        double rate = 0;
        // Half a double and a format one byte short are refused, because a part of a single value
        // would be useless.
        EXPECT_EQ(plugin.get(3, cc("nsrt"), &rate, 4, &written), badSize);
        AudioStreamBasicDescription format{};
        EXPECT_EQ(plugin.get(4, cc("sfmt"), &format, 39, &written), badSize);
    });
}

TEST(PlugInProperties, ArgumentChecksComeFirst) {
    isolated([] {
        FakeHost host;
        PlugIn plugin;
        plugin.initialize(host);
        const AudioObjectPropertyAddress name{cc("lnam"), global, 0};
        uint32_t size = 0;
        bool settable = false;
        OVRef value = nullptr;
        // HasProperty has no status to return, so each bad argument comes back as false: no
        // driver, no address, and identifiers outside the plug-in's objects.
        EXPECT_FALSE(plugin->HasProperty(nullptr, 3, 0, &name));
        EXPECT_FALSE(plugin->HasProperty(plugin.driver(), 3, 0, nullptr));
        EXPECT_FALSE(plugin->HasProperty(plugin.driver(), 0, 0, &name));
        EXPECT_FALSE(plugin->HasProperty(plugin.driver(), 9, 0, &name));
        EXPECT_FALSE(plugin->HasProperty(plugin.driver(), 13, 0, &name));
        // The other calls tell the causes apart: a wrong driver or object is a bad object, while a
        // missing address or result pointer is an illegal operation.
        EXPECT_EQ(plugin->IsPropertySettable(nullptr, 3, 0, &name, &settable), badObject);
        EXPECT_EQ(plugin->IsPropertySettable(plugin.driver(), 3, 0, &name, nullptr), illegal);
        EXPECT_EQ(plugin->IsPropertySettable(plugin.driver(), 13, 0, &name, &settable), badObject);
        EXPECT_EQ(plugin->GetPropertyDataSize(plugin.driver(), 3, 0, nullptr, 0, nullptr, &size), illegal);
        EXPECT_EQ(plugin->GetPropertyDataSize(plugin.driver(), 0, 0, &name, 0, nullptr, &size), badObject);
        // Both results are required, the written size as well as the value.
        EXPECT_EQ(plugin->GetPropertyData(plugin.driver(), 3, 0, &name, 0, nullptr, 8, nullptr, &value), illegal);
        EXPECT_EQ(plugin->GetPropertyData(plugin.driver(), 3, 0, &name, 0, nullptr, 8, &size, nullptr), illegal);
        // The object exists but has no such property: the mute control carries no name.
        EXPECT_EQ(plugin.size(6, cc("lnam"), &size), unknown);
        // The PCM property can only be written. It reports its presence and size, yet reading it
        // answers as if it were unknown.
        EXPECT_EQ(plugin.get(3, cc("opcm"), &value, 8, &size), unknown);
        EXPECT_EQ(plugin->SetPropertyData(plugin.driver(), 3, 0, nullptr, 0, nullptr, 4, &size), illegal);
        EXPECT_EQ(plugin.set(12, cc("lnam"), &value, 8), badObject);
        const uint32_t one = 1;
        // The device offers no write for this selector, and that too is answered as an unknown
        // property.
        EXPECT_EQ(plugin.set(3, cc("goin"), &one, 4), unknown);
    });
}

TEST(PlugInProperties, ScopedPropertiesExistOnlyInInputAndOutput) {
    isolated([] {
        FakeHost host;
        PlugIn plugin;
        plugin.initialize(host);
        for (const char* code : {"dflt", "dch2", "ltnc", "saft", "sflt", "srnd"}) {
            SCOPED_TRACE(code);
            // `cc` takes a literal of known length, so a code held in a pointer has to be put
            // together character by character.
            const uint32_t selector = ORVIA_FOURCC(code[0], code[1], code[2], code[3]);
            // The size query agrees with HasProperty: in the global scope both treat the property
            // as absent.
            EXPECT_FALSE(plugin.has(3, selector, global));
            EXPECT_TRUE(plugin.has(3, selector, input));
            EXPECT_TRUE(plugin.has(3, selector, output));
            uint32_t size = 0;
            EXPECT_EQ(plugin.size(3, selector, &size, global), unknown);
        }
        // The device offers itself as a default for input only, though the property can be asked
        // for in both directions.
        EXPECT_EQ(plugin.read<uint32_t>(3, cc("dflt"), input), 1u);
        EXPECT_EQ(plugin.read<uint32_t>(3, cc("dflt"), output), 0u);
        // Elements up to 2 are accepted for channel names, one for each side.
        EXPECT_TRUE(plugin.has(3, cc("lchn"), global, 2));
        EXPECT_FALSE(plugin.has(3, cc("lchn"), global, 3));
        // The microphone's own switch looks at neither scope nor element, so an unusual pair finds
        // it too.
        EXPECT_TRUE(plugin.has(3, cc("omic"), output, 5));
    });
}

TEST(PlugInProperties, UIDTranslations) {
    isolated([] {
        FakeHost host;
        PlugIn plugin;
        plugin.initialize(host);
        // The UID goes in as the qualifier, by the address of its reference, and the object
        // identifier comes back as the value. The starting 99 is no valid object, so the caller
        // can tell an untouched result from a written one.
        auto translate = [&](uint32_t selector, const char* uid, uint32_t qualifierSize, OSStatus expected) {
            OVStringRef string = OVStringCreate(uid);
            AudioObjectID id = 99;
            uint32_t written = 0;
            EXPECT_EQ(plugin.get(1, selector, &id, 4, &written, global, 0, qualifierSize, &string), expected);
            OVRelease(string);
            return id;
        };
        EXPECT_EQ(translate(cc("uidd"), "dev.lantrevo.orvia.microphone.input", 8, 0), 3u);
        // An unknown UID is a normal answer: the status is 0 and the object is 0.
        EXPECT_EQ(translate(cc("uidd"), "dev.lantrevo.orvia.microphone.model", 8, 0), 0u);
        // A refused qualifier leaves the result as it was, hence the 99.
        EXPECT_EQ(translate(cc("uidd"), "dev.lantrevo.orvia.microphone.input", 4, badSize), 99u);
        EXPECT_EQ(translate(cc("uidb"), "OrviaMicrophoneBox_UID", 8, 0), 2u);
        AudioObjectID id = 0;
        uint32_t written = 0;
        // A qualifier size of 8 with no data behind it is treated like a wrong size.
        EXPECT_EQ(plugin.get(1, cc("uidd"), &id, 4, &written, global, 0, 8, nullptr), badSize);
    });
}

TEST(PlugInProperties, ReleasingTheBoxRemovesTheDeviceAndTellsTheHost) {
    isolated([] {
        FakeHost host;
        // The queue is installed before the plug-in loads, so that work handed over by the plug-in
        // waits here until the test runs it.
        ManualQueue queue;
        PlugIn plugin;
        plugin.initialize(host);
        const uint32_t off = 0;
        ASSERT_EQ(plugin.set(2, cc("bxon"), &off, 4), 0);
        uint32_t size = 99;
        // The device leaves the plug-in's lists as soon as the write returns; only the plug-in's
        // own notice about it comes later.
        EXPECT_EQ(plugin.size(1, cc("dev#"), &size), 0);
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(plugin.objects(1, cc("ownd")), std::vector<AudioObjectID>{2});
        EXPECT_EQ(plugin.objects(2, cc("bdv#")), std::vector<AudioObjectID>{});
        // The box reports its two changed properties in one notice during the write itself.
        ASSERT_EQ(host.notices.size(), 1u);
        EXPECT_EQ(host.notices[0].object, 2u);
        EXPECT_EQ(host.notices[0].selectors, (std::vector<uint32_t>{cc("bxon"), cc("bdv#")}));
        // This compares references, not contents: the booleans are shared constants, so equal
        // values have the same address.
        EXPECT_EQ(host.storage.at("box acquired"), kOVBooleanFalse);
        // The notice for the plug-in's device list is sent from the background queue. It is due at
        // once, so moving time by 0 is enough to run it.
        EXPECT_EQ(queue.runFor(0), 1u);
        ASSERT_EQ(host.notices.size(), 2u);
        EXPECT_EQ(host.notices[1].object, 1u);
        EXPECT_EQ(host.notices[1].selectors, std::vector<uint32_t>{cc("dev#")});

        ASSERT_EQ(plugin.set(2, cc("bxon"), &off, 4), 0);  // unchanged: nothing
        EXPECT_EQ(queue.runFor(0), 0u);
        EXPECT_EQ(host.notices.size(), 2u);
        EXPECT_EQ(plugin.set(2, cc("bxon"), &off, 2), badSize);
        // Any value other than 0 means acquired. It is stored as the plain true constant, so the 7
        // does not survive.
        const uint32_t on = 7;
        ASSERT_EQ(plugin.set(2, cc("bxon"), &on, 4), 0);
        EXPECT_EQ(plugin.objects(1, cc("dev#")), std::vector<AudioObjectID>{3});
        EXPECT_EQ(host.storage.at("box acquired"), kOVBooleanTrue);
    });
}

TEST(PlugInProperties, IdentifyIsAnnouncedTwoSecondsLater) {
    isolated([] {
        FakeHost host;
        ManualQueue queue;
        PlugIn plugin;
        plugin.initialize(host);
        const uint32_t one = 1;
        EXPECT_EQ(plugin.set(2, cc("iden"), &one, 2), badSize);
        ASSERT_EQ(plugin.set(2, cc("iden"), &one, 4), 0);
        // One job waits with a delay of two seconds. At 1.9 s it is not due, and another 0.1 s
        // brings the queue to exactly 2.0, which counts as due.
        EXPECT_EQ(queue.runFor(1.9), 0u);
        EXPECT_TRUE(host.notices.empty());
        // The single job also shows that the write of the wrong size before it scheduled nothing.
        EXPECT_EQ(queue.runFor(0.1), 1u);
        ASSERT_EQ(host.notices.size(), 1u);
        EXPECT_EQ(host.notices[0].object, 2u);
        EXPECT_EQ(host.notices[0].selectors, std::vector<uint32_t>{cc("iden")});
        // Writing 1 starts the announcement but is not remembered, so the property reads 0.
        EXPECT_EQ(plugin.read<uint32_t>(2, cc("iden")), 0u);
    });
}

TEST(PlugInProperties, BoxNameIsKeptInMemoryOnly) {
    isolated([] {
        FakeHost host;
        PlugIn plugin;
        plugin.initialize(host);
        OVStringRef name = OVStringCreate("Desk");
        ASSERT_EQ(plugin.set(2, cc("lnam"), &name, 8), 0);
        // The test gives up its own reference before reading the name back, so the plug-in must be
        // keeping one of its own.
        OVRelease(name);
        EXPECT_EQ(plugin.text(2, cc("lnam")), "Desk");
        ASSERT_EQ(host.notices.size(), 1u);
        EXPECT_EQ(host.notices[0].selectors, std::vector<uint32_t>{cc("lnam")});
        // Unlike the acquired state, a new name is not written to the host's storage.
        EXPECT_TRUE(host.storage.empty());
        // A null name, a value that is not a string or no data at all is refused.
        OVRef none = nullptr;
        EXPECT_EQ(plugin.set(2, cc("lnam"), &none, 8), illegal);
        OVNumberRef number = OVNumberCreateSInt32(3);
        EXPECT_EQ(plugin.set(2, cc("lnam"), &number, 8), illegal);
        OVRelease(number);
        EXPECT_EQ(plugin.set(2, cc("lnam"), nullptr, 8), illegal);
        EXPECT_EQ(plugin.set(2, cc("lnam"), &name, 4), badSize);
        // None of the refused writes has replaced the name.
        EXPECT_EQ(plugin.text(2, cc("lnam")), "Desk");
    });
    // Every load starts with the default name again.
    isolated([] {
        FakeHost host;
        PlugIn plugin;
        plugin.initialize(host);
        EXPECT_EQ(plugin.text(2, cc("lnam")), "Orvia Microphone");
    });
}

TEST(PlugInProperties, EveryWriterRefusesMissingData) {
    isolated([] {
        FakeHost host;
        PlugIn plugin;
        plugin.initialize(host);
        // Each row has the size its property expects, so the missing pointer is the only thing
        // wrong with its data. The microphone's switch and PCM property are not in the table, as
        // they answer a null pointer with a bad size.
        const struct {
            AudioObjectID object;
            uint32_t selector;
            uint32_t size;
        } writes[] = {{2, cc("bxon"), 4}, {2, cc("iden"), 4},  {2, cc("lnam"), 8}, {3, cc("nsrt"), 8},
                      {4, cc("sfmt"), 40}, {4, cc("pft "), 40}, {4, cc("sact"), 4}, {5, cc("lcsv"), 4},
                      {5, cc("lcdv"), 4},  {6, cc("bcvl"), 4},  {1, cc("PCst"), 8}};
        for (const auto& write : writes) {
            SCOPED_TRACE(write.selector);
            EXPECT_EQ(plugin.set(write.object, write.selector, nullptr, write.size), illegal);
        }
        EXPECT_TRUE(host.notices.empty());
    });
}

TEST(PlugInProperties, RateAndFormatWritesAskForAConfigurationChange) {
    isolated([] {
        FakeHost host;
        ManualQueue queue;
        PlugIn plugin;
        plugin.initialize(host);
        // Starting from the current format means that each write below differs from an acceptable
        // one only in the field under test.
        auto format = plugin.read<AudioStreamBasicDescription>(4, cc("sfmt"));
        format.mSampleRate = 96'000;
        // An unsupported rate is an illegal operation, but a sample layout the stream cannot carry
        // is an unsupported format.
        EXPECT_EQ(plugin.set(4, cc("sfmt"), &format, sizeof format), illegal);
        format.mSampleRate = 44'100;
        format.mBitsPerChannel = 16;
        EXPECT_EQ(plugin.set(4, cc("sfmt"), &format, sizeof format), kAudioDeviceUnsupportedFormatError);
        format.mBitsPerChannel = 32;
        EXPECT_EQ(plugin.set(4, cc("sfmt"), &format, 39), badSize);
        EXPECT_EQ(plugin.set(4, cc("sfmt"), &format, sizeof format), 0);
        // The accepted write only asks for the change. The old rate stays in force until the host
        // has the plug-in carry it out.
        EXPECT_EQ(plugin.read<double>(3, cc("nsrt")), 48'000.0);
        EXPECT_TRUE(host.notices.empty());
        queue.runFor(0);
        // The request goes out from the background queue, and its action number is simply the rate
        // wanted.
        EXPECT_EQ(host.configurationRequests, std::vector<uint64_t>{44'100});

        double rate = 48'000;
        // The rate in force is still 48,000, as the first request was never carried out, so this
        // write succeeds without a notice or a request.
        EXPECT_EQ(plugin.set(3, cc("nsrt"), &rate, 8), 0);  // the current rate: nothing
        rate = 32'000;
        EXPECT_EQ(plugin.set(3, cc("nsrt"), &rate, 8), illegal);
        rate = 44'100;
        EXPECT_EQ(plugin.set(3, cc("nsrt"), &rate, 8), 0);
        // A rate write is announced at once, whereas the format write before it sent no notice.
        ASSERT_EQ(host.notices.size(), 1u);
        EXPECT_EQ(host.notices[0].selectors, std::vector<uint32_t>{cc("nsrt")});
        queue.runFor(0);
        // Exactly two entries: neither the unchanged rate nor the refused 32,000 queued anything.
        EXPECT_EQ(host.configurationRequests, (std::vector<uint64_t>{44'100, 44'100}));
        // The test plays the host's part here, handing back the action number it was given; only
        // now does the rate change.
        EXPECT_EQ(plugin->PerformDeviceConfigurationChange(plugin.driver(), 3, 44'100, nullptr), 0);
        EXPECT_EQ(plugin.read<double>(3, cc("nsrt")), 44'100.0);
    });
}

TEST(PlugInProperties, VolumeCurveAndConversions) {
    isolated([] {
        FakeHost host;
        PlugIn plugin;
        plugin.initialize(host);
        // A fresh volume has the scalar 0, the bottom of the range.
        EXPECT_EQ(plugin.read<float>(5, cc("lcdv")), -96.0f);
        const float half = 0.5f;
        ASSERT_EQ(plugin.set(5, cc("lcsv"), &half, 4), 0);
        // The decibels follow the square of the scalar over a span of 102: 0.5 squared is 0.25, a
        // quarter of 102 is 25.5, and −96 + 25.5 gives −70.5.
        EXPECT_FLOAT_EQ(plugin.read<float>(5, cc("lcdv")), -70.5f);
        ASSERT_EQ(host.notices.size(), 1u);
        // Scalar and decibels are two views of one value, so a write to either is announced for
        // both.
        EXPECT_EQ(host.notices[0].selectors, (std::vector<uint32_t>{cc("lcsv"), cc("lcdv")}));
        // Values below the range are clamped to −96 dB, which is the scalar 0. Writing the same
        // value again gives the same clamped result, so nothing has changed.
        const float low = -200.0f;
        ASSERT_EQ(plugin.set(5, cc("lcdv"), &low, 4), 0);
        EXPECT_EQ(plugin.read<float>(5, cc("lcsv")), 0.0f);
        ASSERT_EQ(plugin.set(5, cc("lcdv"), &low, 4), 0);
        EXPECT_EQ(host.notices.size(), 2u);  // unchanged: no notice
        // A NaN is refused by both, and the volume stays where it was.
        const float nan = std::numeric_limits<float>::quiet_NaN();
        ASSERT_EQ(plugin.set(5, cc("lcsv"), &half, 4), 0);
        EXPECT_EQ(plugin.set(5, cc("lcsv"), &nan, 4), illegal);
        EXPECT_EQ(plugin.set(5, cc("lcdv"), &nan, 4), illegal);
        EXPECT_EQ(plugin.read<float>(5, cc("lcsv")), 0.5f);
        // The third notice belongs to the write of 0.5; the two refused NaN writes added none.
        EXPECT_EQ(host.notices.size(), 3u);

        // A conversion reads its input from the buffer that later receives the answer, so `value`
        // serves as both. The stored volume is not involved.
        auto convert = [&](uint32_t selector, float value) {
            uint32_t written = 0;
            EXPECT_EQ(plugin.get(5, selector, &value, sizeof value, &written), 0);
            return value;
        };
        // The scalar is clamped to 1 before it is converted, which gives the top of the range.
        EXPECT_FLOAT_EQ(convert(cc("lcsd"), 2.0f), 6.0f);
        // The reverse takes the root: 0 dB lies 96 above the bottom of a span of 102, so the
        // scalar is the root of 96/102, about 0.970.
        EXPECT_NEAR(convert(cc("lcds"), 0.0f), std::sqrt(96.0 / 102.0), 1e-6);
        // Fifty decibels are clamped to 6 first, the scalar 1.
        EXPECT_FLOAT_EQ(convert(cc("lcds"), 50.0f), 1.0f);
        const auto range = plugin.read<AudioValueRange>(5, cc("lcdr"));
        EXPECT_EQ(range.mMinimum, -96.0);
        EXPECT_EQ(range.mMaximum, 6.0);
    });
}

TEST(PlugInProperties, MuteAndStreamActivityNotifyOnChange) {
    isolated([] {
        FakeHost host;
        PlugIn plugin;
        plugin.initialize(host);
        const uint32_t on = 1;
        ASSERT_EQ(plugin.set(6, cc("bcvl"), &on, 4), 0);
        // Muting twice must not be announced twice; the count of two notices below leaves room for
        // one from the mute and one from the stream.
        ASSERT_EQ(plugin.set(6, cc("bcvl"), &on, 4), 0);
        EXPECT_EQ(plugin.read<uint32_t>(6, cc("bcvl")), 1u);
        const uint32_t off = 0;
        ASSERT_EQ(plugin.set(4, cc("sact"), &off, 4), 0);
        EXPECT_EQ(plugin.read<uint32_t>(4, cc("sact")), 0u);
        ASSERT_EQ(host.notices.size(), 2u);
        EXPECT_EQ(host.notices[0].object, 6u);
        EXPECT_EQ(host.notices[0].selectors, std::vector<uint32_t>{cc("bcvl")});
        EXPECT_EQ(host.notices[1].object, 4u);
        EXPECT_EQ(host.notices[1].selectors, std::vector<uint32_t>{cc("sact")});
    });
}

TEST(PlugInProperties, CustomPropertyOfThePlugInWantsAReferenceQualifier) {
    isolated([] {
        FakeHost host;
        PlugIn plugin;
        plugin.initialize(host);
        // The qualifier's content is free here; what is checked is that it has the size of a
        // reference.
        OVStringRef qualifier = OVStringCreate("hello");
        uint32_t size = 0;
        EXPECT_EQ(plugin.size(1, cc("PCst"), &size, global, 0, 4, &qualifier), badSize);
        // The qualifier is required even to ask for the size.
        EXPECT_EQ(plugin.size(1, cc("PCst"), &size, global, 0, 8, &qualifier), 0);
        EXPECT_EQ(size, 8u);
        OVRef value = nullptr;
        EXPECT_EQ(plugin.get(1, cc("PCst"), &value, 8, &size, global, 0, 8, &qualifier), 0);
        EXPECT_STREQ(OVStringGetCString(value), "OrviaMicrophone PlugIn Custom Property");
        // Without a qualifier the write is refused, although its data is right.
        EXPECT_EQ(plugin.set(1, cc("PCst"), &value, 8, global, 0, nullptr), badSize);
        // With the qualifier the write is accepted, and it causes no notice.
        EXPECT_EQ(plugin.set(1, cc("PCst"), &value, 8, global, 8, &qualifier), 0);
        OVRelease(value);
        OVRelease(qualifier);
        EXPECT_TRUE(host.notices.empty());
    });
}

TEST(PlugInProperties, IconComesFromTheLoadedBundle) {
    isolated([] {
        FakeHost host;
        PlugIn plugin;
        plugin.initialize(host);
        OVRef url = nullptr;
        uint32_t size = 0;
        // No bundle is registered yet, so there is no folder in which to look for the icon.
        EXPECT_EQ(plugin.get(3, cc("icon"), &url, 8, &size), kAudioHardwareUnspecifiedError);

        const testing::TemporaryFolder folder("orvia-bundle");
        const std::filesystem::path resources = folder.path() / "Contents" / "Resources";
        OVBundleRegister("dev.lantrevo.orvia.microphone", folder.path().c_str());
        // The bundle is known now but its icon file does not exist, and the error is the same. The
        // earlier failure must not be remembered, or the later read could not succeed in this
        // process.
        EXPECT_EQ(plugin.get(3, cc("icon"), &url, 8, &size), kAudioHardwareUnspecifiedError);
        std::filesystem::create_directories(resources);
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the next read.
        std::ofstream(resources / "DeviceIcon.icns") << "icns";
        ASSERT_EQ(plugin.get(3, cc("icon"), &url, 8, &size), 0);
        EXPECT_EQ(size, 8u);
        EXPECT_EQ(OVURLGetPath(url), (resources / "DeviceIcon.icns").string());
        // The caller owns the returned URL and releases it after its path has been compared.
        OVRelease(url);
    });
}

}  // namespace
}  // namespace orvia::plugintest
