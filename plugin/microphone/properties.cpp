// Every property of every object, as one table per object. A row names the
// property, where it exists, its size, how it is read and, when it can be
// written, its writer. The five entry points check their arguments, find the
// row and let it answer.
#include "plugin/microphone/properties.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "plugin/microphone/feed.hpp"
#include "plugin/microphone/state.hpp"
#include "plugin/support/runtime.h"

namespace orvia::microphone {

namespace {

// The length is ignored, so a literal needs four characters; shorter codes are padded with a
// space, as in "uid " and "pft ". Being constexpr, the result can serve as a template argument, as
// in constant<"aobj"_cc>.
constexpr uint32_t operator""_cc(const char* code, size_t) {
    return ORVIA_FOURCC(code[0], code[1], code[2], code[3]);
}

// These strings have static storage, which lets the tables pass their addresses as template
// arguments to text and translateUID.
OV_CONSTANT_STRING(kManufacturer, "Orvia");
OV_CONSTANT_STRING(kBoxModel, "Orvia Microphone");
OV_CONSTANT_STRING(kDeviceName, "Orvia iPhone Microphone");
OV_CONSTANT_STRING(kBoxUID, "OrviaMicrophoneBox_UID");
// The same constant answers "uid " and is what translateUID compares against, so the two cannot
// disagree.
OV_CONSTANT_STRING(kDeviceUID, kOrviaMicrophoneDeviceUID);
OV_CONSTANT_STRING(kDeviceModelUID, "dev.lantrevo.orvia.microphone.model");
OV_CONSTANT_STRING(kFirmwareVersion, "1.0");
OV_CONSTANT_STRING(kSerialNumber, "00000001");
OV_CONSTANT_STRING(kStreamName, "InputStreamName");
OV_CONSTANT_STRING(kElementMain, "Microphone");
OV_CONSTANT_STRING(kElementLeft, "Left");
OV_CONSTANT_STRING(kElementRight, "Right");
OV_CONSTANT_STRING(kElementUnknown, "unknown");
OV_CONSTANT_STRING(kResourceBundle, "");
OV_CONSTANT_STRING(kCustomPropertyValue, "OrviaMicrophone PlugIn Custom Property");
// Plain C strings, because they go straight to runtime calls in icon and writeIdentify and are
// never handed out as references.
constexpr const char* kBundleIdentifier = "dev.lantrevo.orvia.microphone";
constexpr const char* kIconResource = "DeviceIcon.icns";
constexpr const char* kIdentifyNotice = "The identify property has been set on the Box implemented by the OrviaMicrophone driver.";
constexpr double kIdentifyNoticeDelay = 2.0;

// The input volume's curve: a scalar v in [0, 1] is v² × 102 − 96 dB.
constexpr float kMinimumDecibels = -96.0f;
constexpr float kMaximumDecibels = 6.0f;
// A scalar of 0 gives -96 dB, 0.5 gives 0.25 × 102 - 96 = -70.5 dB, and 1 gives 6 dB. Expects a
// scalar already within 0 to 1.
float decibelsOf(float scalar) { return scalar * scalar * (kMaximumDecibels - kMinimumDecibels) + kMinimumDecibels; }
// The inverse of decibelsOf. Clamping first keeps the root's argument within 0 to 1: -100 dB
// counts as -96 and gives 0, while 0 dB gives the root of 96 / 102, about 0.970.
float scalarOf(float decibels) {
    const float d = std::fmax(kMinimumDecibels, std::fmin(kMaximumDecibels, decibels));
    return std::sqrt((d - kMinimumDecibels) / (kMaximumDecibels - kMinimumDecibels));
}
// fmin returns its other operand for NaN, so NaN comes out as 1; writers that must not accept it
// test before they call this.
float clampScalar(float scalar) { return std::fmax(0.0f, std::fmin(1.0f, scalar)); }

// Interleaved stereo of 32-bit samples: one frame per packet and 8 bytes per frame, which matches
// kBytesPerFrame in the feed. writeFormat compares a caller's format with this one byte for byte,
// so each field set here counts, the reserved 0 included.
AudioStreamBasicDescription streamFormat(double rate) {
    return AudioStreamBasicDescription{rate, "lpcm"_cc, 9, 8, 1, 8, 2, 32, 0};
}

// One call: the object, the address and the qualifier; for reads also the
// caller's buffer (which the conversions read in place).
struct Query {
    // The pointers are borrowed from the caller and hold for the duration of the call.
    AudioObjectID object;
    const AudioObjectPropertyAddress* address;
    uint32_t qualifierSize;
    const void* qualifier;
    // Size of the buffer at `out` in bytes. Size queries and writes pass 0 and a null `out`, so
    // sizers and setters must not read through it.
    uint32_t room;
    void* out;
};

// What a read answers; copied into the caller's buffer by the entry point.
class Answer {
public:
    // An answer larger than the storage is refused and leaves the size as it was, so nothing is
    // cut short here. Shortening lists is left to GetPropertyData.
    OSStatus bytes(const void* data, uint32_t size) {
        if (size > sizeof storage_) return kAudioHardwareUnspecifiedError;
        // none() passes a null pointer with size 0, which must not reach memcpy.
        if (size) std::memcpy(storage_, data, size);
        size_ = size;
        return kAudioHardwareNoError;
    }
    OSStatus u32(uint32_t value) { return bytes(&value, sizeof value); }
    OSStatus f32(float value) { return bytes(&value, sizeof value); }
    OSStatus f64(double value) { return bytes(&value, sizeof value); }
    // A reference that the caller releases (constants need no retain).
    OSStatus ref(OVRef value) { return bytes(&value, sizeof value); }
    // `count` may shorten the list but not exceed N. The first `count` IDs are used, so a getter
    // puts the IDs that are present in every case at the front.
    template <size_t N>
    OSStatus objects(const AudioObjectID (&ids)[N], size_t count = N) {
        return bytes(ids, static_cast<uint32_t>(count * sizeof(AudioObjectID)));
    }
    // Succeeds with zero bytes, which a caller can tell from an error.
    OSStatus none() { return bytes(nullptr, 0); }

    const uint8_t* data() const { return storage_; }
    uint32_t size() const { return size_; }

private:
    // Sized for the longest answer, the two stream formats of availableFormats: 2 × 56 = 112
    // bytes. A longer list needs more room here, or bytes() refuses it.
    alignas(8) uint8_t storage_[2 * sizeof(AudioStreamRangedDescription)];
    uint32_t size_ = 0;
};

// Properties reported changed by a write.
struct Changes {
    // Room for two selectors, and add() does not test the count, so a setter may report at most
    // two. SetPropertyData's `changed` array has the same size and must grow with this one.
    AudioObjectPropertySelector selectors[2];
    uint32_t count = 0;
    void add(AudioObjectPropertySelector selector) { selectors[count++] = selector; }
};

// inputOutputScopes is applied in rowFor and so holds for all five entry points. namedElements is
// tested in HasProperty alone; reading such a property for another element still gives an answer.
enum class Presence : uint8_t {
    everywhere,
    inputOutputScopes,  // absent in the global scope
    namedElements,      // HasProperty only for elements 0 to 2
};

using Getter = OSStatus (*)(const Query&, Answer&);
using Setter = OSStatus (*)(const Query&, uint32_t size, const void* data, Changes&);
using Sizer = OSStatus (*)(const Query&, uint32_t& size);

// The members with defaults come last, so a plain read-only row needs just its selector, size and
// getter.
struct Row {
    AudioObjectPropertySelector selector;
    uint32_t size;  // when `sizer` is null
    // Called without a null test, so each row needs one, even a property that cannot be read (see
    // readPCM).
    Getter get;
    // Null makes the property read-only: IsPropertySettable answers false and SetPropertyData
    // refuses the write.
    Setter set = nullptr;
    Presence presence = Presence::everywhere;
    Sizer sizer = nullptr;
    // Zero marks a fixed-size value, which needs a buffer of at least `size` bytes. Otherwise a
    // small buffer is accepted and receives fewer items.
    uint32_t itemSize = 0;  // a list: as many whole items as fit
};

// --- reads shared by several objects

template <uint32_t V>
OSStatus constant(const Query&, Answer& answer) {
    return answer.u32(V);
}

// Taking the string as a template parameter gives each one its own plain function, which fits the
// Getter pointer without extra data in the row.
template <const OVConstantString* S>
OSStatus text(const Query&, Answer& answer) {
    return answer.ref(OV_STRING(*S));
}

// Used for the "ownd" rows of objects that own nothing: the property exists and its list is empty.
OSStatus empty(const Query&, Answer& answer) { return answer.none(); }

// The device has input objects only, so its lists are empty in the output scope. Any other scope,
// the global one included, gets the input objects.
bool outputScope(const Query& query) { return query.address->mScope == kAudioObjectPropertyScopeOutput; }

// The qualifier of the translations and the custom property: one reference.
OSStatus qualifierReference(const Query& query, OVRef& value) {
    // The size must match exactly. The reference handed back is borrowed, so callers must not
    // release it.
    if (query.qualifierSize != sizeof(OVRef) || !query.qualifier) return kAudioHardwareBadPropertySizeError;
    value = *static_cast<const OVRef*>(query.qualifier);
    return kAudioHardwareNoError;
}

// The lock covers just the copy, so the flag may change before the caller acts on it.
bool boxAcquired() {
    StateLock lock(gPlugIn_StateMutex);
    return gBox_Acquired;
}

// Returns a copy taken under the lock; callers then work without holding it.
double sampleRate() {
    StateLock lock(gPlugIn_StateMutex);
    return gDevice_SampleRate;
}

// For notices that cannot go through Changes, because they concern another object than the one
// written or are sent later.
void notifyHost(AudioObjectID object, AudioObjectPropertySelector selector) {
    AudioServerPlugInHostRef host = gPlugIn_Host;
    const AudioObjectPropertyAddress address{selector, kAudioObjectPropertyScopeGlobal,
                                             kAudioObjectPropertyElementMain};
    // Both the host and its callback may be absent, and then the notice is dropped.
    if (host && host->PropertiesChanged) host->PropertiesChanged(host, object, 1, &address);
}

// --- plug-in

OSStatus customPropertySize(const Query& query, uint32_t& size) {
    OVRef qualifier = nullptr;
    // Success is 0, so this form enters the branch just for an error. A size query without a valid
    // qualifier therefore fails, as the read itself would.
    if (const OSStatus status = qualifierReference(query, qualifier)) return status;
    size = sizeof(OVRef);
    return kAudioHardwareNoError;
}

OSStatus readCustomProperty(const Query& query, Answer& answer) {
    OVRef qualifier = nullptr;
    if (const OSStatus status = qualifierReference(query, qualifier)) return status;
    // The qualifier is only shown; the answer is the same constant text whatever it holds.
    OVShow(qualifier);
    return answer.ref(OV_STRING(kCustomPropertyValue));
}

OSStatus writeCustomProperty(const Query& query, uint32_t size, const void* data, Changes&) {
    OVRef qualifier = nullptr;
    // Any trouble with the qualifier is reported as a bad size. Reading `data` below is possible
    // because SetPropertyData has refused a null pointer for this property.
    if (qualifierReference(query, qualifier) || size != sizeof(OVRef)) return kAudioHardwareBadPropertySizeError;
    OVShow(qualifier);
    // The value is shown and not stored, so a later read still gives the constant text.
    OVShow(*static_cast<const OVRef*>(data));
    return kAudioHardwareNoError;
}

OSStatus plugInCustomList(const Query&, Answer& answer) {
    // Declares "PCst" with a string as its value and a property list as its qualifier. The three
    // 4-byte fields make the row's 12 bytes.
    const AudioServerPlugInCustomPropertyInfo info{"PCst"_cc, kAudioServerPlugInCustomPropertyDataTypeCFString,
                                                   kAudioServerPlugInCustomPropertyDataTypeCFPropertyList};
    return answer.bytes(&info, sizeof info);
}

OSStatus deviceListSize(const Query&, uint32_t& size) {
    // Must use the same condition as deviceList. The flag can still change between the size query
    // and the read, which is why the read reports its own size.
    size = boxAcquired() ? sizeof(AudioObjectID) : 0;
    return kAudioHardwareNoError;
}

OSStatus deviceList(const Query&, Answer& answer) {
    const AudioObjectID ids[] = {kObjectID_Device};
    // The device is listed only while the box is acquired; otherwise the list is empty and the
    // read succeeds.
    return answer.objects(ids, boxAcquired() ? 1 : 0);
}

OSStatus plugInOwnedSize(const Query&, uint32_t& size) {
    // 8 bytes with the device, 4 with the box alone; keep in step with plugInOwned.
    size = (boxAcquired() ? 2 : 1) * sizeof(AudioObjectID);
    return kAudioHardwareNoError;
}

OSStatus plugInOwned(const Query&, Answer& answer) {
    // The box stands first because it is owned in either case; a count of 1 leaves out the device.
    const AudioObjectID ids[] = {kObjectID_Box, kObjectID_Device};
    return answer.objects(ids, boxAcquired() ? 2 : 1);
}

OSStatus boxList(const Query&, Answer& answer) {
    const AudioObjectID ids[] = {kObjectID_Box};
    return answer.objects(ids);
}

template <const OVConstantString* UID, AudioObjectID Found>
OSStatus translateUID(const Query& query, Answer& answer) {
    OVRef qualifier = nullptr;
    if (const OSStatus status = qualifierReference(query, qualifier)) return status;
    // The type is tested before the comparison, so a qualifier of another type simply does not
    // match.
    const bool matches = OVGetTypeID(qualifier) == OVTypeString && OVStringCompare(qualifier, OV_STRING(*UID)) == 0;
    // An unknown UID is no error: the call succeeds and answers object 0.
    return answer.u32(matches ? Found : 0);
}

// The second column is what a size query reports unless the row has a sizer, and for values that
// are not lists also the smallest buffer accepted. It has to agree with what the getter produces.
const Row plugInRows[] = {
    {"PCst"_cc, 8, readCustomProperty, writeCustomProperty, Presence::everywhere, customPropertySize},
    {"bcls"_cc, 4, constant<"aobj"_cc>},
    {"box#"_cc, 4, boxList, nullptr, Presence::everywhere, nullptr, 4},
    {"clas"_cc, 4, constant<"aplg"_cc>},
    {"cust"_cc, 12, plugInCustomList, nullptr, Presence::everywhere, nullptr, 12},
    {"dev#"_cc, 4, deviceList, nullptr, Presence::everywhere, deviceListSize, 4},
    {"lmak"_cc, 8, text<&kManufacturer>},
    {"ownd"_cc, 8, plugInOwned, nullptr, Presence::everywhere, plugInOwnedSize, 4},
    {"rsrc"_cc, 8, text<&kResourceBundle>},
    {"stdv"_cc, 4, constant<0>},
    {"uidb"_cc, 4, translateUID<&kBoxUID, kObjectID_Box>},
    {"uidd"_cc, 4, translateUID<&kDeviceUID, kObjectID_Device>},
};

// --- box

void announceDeviceList(void*) { notifyHost(kObjectID_PlugIn, "dev#"_cc); }
void announceIdentify(void*) { notifyHost(kObjectID_Box, "iden"_cc); }

OSStatus readAcquired(const Query&, Answer& answer) { return answer.u32(boxAcquired() ? 1 : 0); }

OSStatus writeAcquired(const Query&, uint32_t size, const void* data, Changes& changes) {
    if (size != sizeof(uint32_t)) return kAudioHardwareBadPropertySizeError;
    // Any value other than 0 counts as acquired.
    const bool acquired = *static_cast<const uint32_t*>(data) != 0;
    StateLock lock(gPlugIn_StateMutex);
    // Writing the present value ends here, with no store and no notices.
    if (acquired == gBox_Acquired) return kAudioHardwareNoError;
    gBox_Acquired = acquired;
    AudioServerPlugInHostRef host = gPlugIn_Host;
    if (host && host->WriteToStorage) {
        host->WriteToStorage(host, OV_STRING(kBoxAcquiredKey), acquired ? kOVBooleanTrue : kOVBooleanFalse);
    }
    // Only recorded here; SetPropertyData sends them after this function has returned and released
    // the lock.
    changes.add("bxon"_cc);
    changes.add("bdv#"_cc);
    // Changes are reported for the object written, here the box. The plug-in's device list changes
    // as well and needs its own notice, which is dispatched so that it is not sent from under the
    // lock.
    OVDispatchAsync(announceDeviceList, nullptr);
    return kAudioHardwareNoError;
}

OSStatus writeIdentify(const Query&, uint32_t size, const void*, Changes&) {
    // Logged before the size is tested, so a write of the wrong size leaves a notice too.
    OVLogNotice(kIdentifyNotice);
    if (size != sizeof(uint32_t)) return kAudioHardwareBadPropertySizeError;
    // The value written is not looked at, and "iden" keeps reading as 0; the write's effects are
    // the log line and this delayed change notice.
    OVDispatchAfter(kIdentifyNoticeDelay, announceIdentify, nullptr);
    return kAudioHardwareNoError;
}

OSStatus readBoxName(const Query&, Answer& answer) {
    StateLock lock(gPlugIn_StateMutex);
    // The retain happens under the lock, so writeBoxName cannot release the name between the read
    // and the retain. The caller receives that reference and releases it.
    return answer.ref(OVRetain(gBox_Name));
}

OSStatus writeBoxName(const Query&, uint32_t size, const void* data, Changes& changes) {
    if (size != sizeof(OVRef)) return kAudioHardwareBadPropertySizeError;
    OVRef name = *static_cast<const OVRef*>(data);
    if (OVGetTypeID(name) != OVTypeString) return kAudioHardwareIllegalOperationError;
    StateLock lock(gPlugIn_StateMutex);
    // Retain before release: when the same object is written again, releasing first could destroy
    // it.
    OVRetain(name);
    OVRelease(gBox_Name);
    gBox_Name = name;
    // Reported for each accepted write, even when the name is unchanged.
    changes.add("lnam"_cc);
    return kAudioHardwareNoError;
}

OSStatus boxDeviceList(const Query& query, Answer& answer) {
    // Stricter than the plug-in's "dev#", which answers a small buffer with an empty list: here it
    // is an error while there is a device to list. With the box not acquired, any room will do.
    if (boxAcquired() && query.room < sizeof(AudioObjectID)) return kAudioHardwareBadPropertySizeError;
    return deviceList(query, answer);
}

// The box owns nothing, so "ownd" is empty; the device is reachable through "bdv#", whose size
// follows the acquired flag.
const Row boxRows[] = {
    {"bcls"_cc, 4, constant<"aobj"_cc>},
    {"bdv#"_cc, 4, boxDeviceList, nullptr, Presence::everywhere, deviceListSize, 4},
    {"bhau"_cc, 4, constant<1>},
    {"bhmi"_cc, 4, constant<0>},
    {"bhvi"_cc, 4, constant<0>},
    {"bpro"_cc, 4, constant<0>},
    {"buid"_cc, 8, text<&kBoxUID>},
    {"bxof"_cc, 4, constant<0>},
    {"bxon"_cc, 4, readAcquired, writeAcquired},
    {"clas"_cc, 4, constant<"abox"_cc>},
    {"fwvn"_cc, 8, text<&kFirmwareVersion>},
    {"iden"_cc, 4, constant<0>, writeIdentify},
    {"lmak"_cc, 8, text<&kManufacturer>},
    {"lmod"_cc, 8, text<&kBoxModel>},
    {"lnam"_cc, 8, readBoxName, writeBoxName},
    {"ownd"_cc, 0, empty, nullptr, Presence::everywhere, nullptr, 4},
    {"snum"_cc, 8, text<&kSerialNumber>},
    {"stdv"_cc, 4, constant<1>},
    {"tran"_cc, 4, constant<"virt"_cc>},
};

// --- device

template <uint32_t Size>
OSStatus emptyInOutput(const Query& query, uint32_t& size) {
    // Size must equal the getter's list outside the output scope: 4 bytes per ID, so 8 for
    // controls, 12 for deviceOwned and 4 for streams.
    size = outputScope(query) ? 0 : Size;
    return kAudioHardwareNoError;
}

OSStatus controls(const Query& query, Answer& answer) {
    const AudioObjectID ids[] = {kObjectID_Volume_Input_Master, kObjectID_Mute_Input_Master};
    return answer.objects(ids, outputScope(query) ? 0 : 2);
}

OSStatus deviceOwned(const Query& query, Answer& answer) {
    // The stream, then the two controls. A caller with room for 10 bytes gets the first two IDs,
    // as GetPropertyData cuts lists to whole items.
    const AudioObjectID ids[] = {kObjectID_Stream_Input, kObjectID_Volume_Input_Master, kObjectID_Mute_Input_Master};
    return answer.objects(ids, outputScope(query) ? 0 : 3);
}

OSStatus streams(const Query& query, Answer& answer) {
    const AudioObjectID ids[] = {kObjectID_Stream_Input};
    return answer.objects(ids, outputScope(query) ? 0 : 1);
}

OSStatus relatedDevices(const Query&, Answer& answer) {
    const AudioObjectID ids[] = {kObjectID_Device};
    return answer.objects(ids);
}

OSStatus deviceCustomList(const Query&, Answer& answer) {
    // Both properties carry a property list and take no qualifier. Two entries of 12 bytes make
    // the row's 24; a third custom property needs an entry here, a row and a larger size.
    const AudioServerPlugInCustomPropertyInfo info[] = {
        {kOrviaMicrophonePropertySwitch, kAudioServerPlugInCustomPropertyDataTypeCFPropertyList,
         kAudioServerPlugInCustomPropertyDataTypeNone},
        {kOrviaMicrophonePropertyPCM, kAudioServerPlugInCustomPropertyDataTypeCFPropertyList,
         kAudioServerPlugInCustomPropertyDataTypeNone},
    };
    return answer.bytes(info, sizeof info);
}

OSStatus stereoChannels(const Query&, Answer& answer) {
    // Channel numbers start at 1, in line with elementName, where 1 is left and 2 is right.
    const uint32_t channels[] = {1, 2};
    return answer.bytes(channels, sizeof channels);
}

// The row is absent in the global scope, so 1 is the answer for the input scope.
OSStatus canBeDefault(const Query& query, Answer& answer) { return answer.u32(outputScope(query) ? 0 : 1); }

OSStatus isRunning(const Query&, Answer& answer) {
    StateLock lock(gPlugIn_StateMutex);
    // The state holds a count; the property answers just whether it is above zero.
    return answer.u32(gDevice_IOIsRunning > 0 ? 1 : 0);
}

OSStatus readSwitch(const Query&, Answer& answer) { return answer.ref(switchValue()); }

OSStatus writeSwitch(const Query&, uint32_t size, const void* data, Changes&) { return setSwitchProperty(size, data); }

// The samples can be written but not read. The property still exists, with a size of 8, and
// reading it fails here because each row needs a getter.
OSStatus readPCM(const Query&, Answer&) { return kAudioHardwareUnknownPropertyError; }

OSStatus writePCM(const Query&, uint32_t size, const void* data, Changes&) { return setPCMProperty(size, data); }

OSStatus icon(const Query&, Answer& answer) {
    // The URL reference passes to the caller, which releases it. GetPropertyData has already
    // refused a buffer too small to hold it.
    OVURLRef url = OVBundleCopyResourceURL(kBundleIdentifier, kIconResource);
    if (!url) return kAudioHardwareUnspecifiedError;
    return answer.ref(url);
}

OSStatus elementName(const Query& query, Answer& answer) {
    switch (query.address->mElement) {
        case 0:
            return answer.ref(OV_STRING(kElementMain));
        case 1:
            return answer.ref(OV_STRING(kElementLeft));
        case 2:
            return answer.ref(OV_STRING(kElementRight));
        default:
            // HasProperty denies elements above 2, yet a direct read is still answered, with this
            // text.
            return answer.ref(OV_STRING(kElementUnknown));
    }
}

OSStatus availableRates(const Query&, Answer& answer) {
    // Equal ends make each range a single rate, so nothing between the two is offered. Two ranges
    // of 16 bytes give the row's 32.
    const AudioValueRange ranges[] = {{kRate44100, kRate44100}, {kRate48000, kRate48000}};
    return answer.bytes(ranges, sizeof ranges);
}

OSStatus nominalRate(const Query&, Answer& answer) { return answer.f64(sampleRate()); }

OSStatus writeNominalRate(const Query&, uint32_t size, const void* data, Changes& changes) {
    if (size != sizeof(double)) return kAudioHardwareBadPropertySizeError;
    double rate = 0;
    std::memcpy(&rate, data, sizeof rate);
    // An exact comparison: 44,100.5 is refused, and so is NaN, which differs from both rates.
    if (rate != kRate44100 && rate != kRate48000) return kAudioHardwareIllegalOperationError;
    // A write of the current rate succeeds without a request or a notice.
    if (rate == sampleRate()) return kAudioHardwareNoError;
    changes.add("nsrt"_cc);
    // The rate is not stored here but requested. sampleRate() has released the state lock by now,
    // so none is held during the call.
    requestRateChange(rate);
    return kAudioHardwareNoError;
}

OSStatus channelLayout(const Query&, Answer& answer) {
    // The braces zero the other fields. In Core Audio a layout tag of 0 means that the channel
    // descriptions apply, and labels 1 and 2 are left and right. The size is 12 + 2 × 20 = 52
    // bytes.
    AudioChannelLayoutStereo layout{};
    layout.mNumberChannelDescriptions = 2;
    layout.mChannelDescriptions[0].mChannelLabel = 1;
    layout.mChannelDescriptions[1].mChannelLabel = 2;
    return answer.bytes(&layout, sizeof layout);
}

// Rows limited to the input and output scopes answer as unknown in the global scope. For "ctrl",
// "ownd" and "stm#" the sizer replaces the size given here when the size is asked for.
const Row deviceRows[] = {
    {"akin"_cc, 4, relatedDevices, nullptr, Presence::everywhere, nullptr, 4},
    {"bcls"_cc, 4, constant<"aobj"_cc>},
    {"clas"_cc, 4, constant<"adev"_cc>},
    {"clkd"_cc, 4, constant<0>},
    {"ctrl"_cc, 8, controls, nullptr, Presence::everywhere, emptyInOutput<8>, 4},
    {"cust"_cc, 24, deviceCustomList, nullptr, Presence::everywhere, nullptr, 12},
    {"dch2"_cc, 8, stereoChannels, nullptr, Presence::inputOutputScopes},
    {"dflt"_cc, 4, canBeDefault, nullptr, Presence::inputOutputScopes},
    {"goin"_cc, 4, isRunning},
    {"hidn"_cc, 4, constant<0>},
    {kOrviaMicrophonePropertySwitch, 8, readSwitch, writeSwitch},
    {kOrviaMicrophonePropertyPCM, 8, readPCM, writePCM},
    {"icon"_cc, 8, icon},
    {"lchn"_cc, 8, elementName, nullptr, Presence::namedElements},
    {"livn"_cc, 4, constant<1>},
    {"lmak"_cc, 8, text<&kManufacturer>},
    {"lnam"_cc, 8, text<&kDeviceName>},
    {"ltnc"_cc, 4, constant<0>, nullptr, Presence::inputOutputScopes},
    {"muid"_cc, 8, text<&kDeviceModelUID>},
    {"nsr#"_cc, 32, availableRates, nullptr, Presence::everywhere, nullptr, sizeof(AudioValueRange)},
    {"nsrt"_cc, 8, nominalRate, writeNominalRate},
    {"ownd"_cc, 12, deviceOwned, nullptr, Presence::everywhere, emptyInOutput<12>, 4},
    {"ring"_cc, 4, constant<kZeroTimeStampPeriod>},
    {"saft"_cc, 4, constant<0>, nullptr, Presence::inputOutputScopes},
    {"sflt"_cc, 4, constant<0>, nullptr, Presence::inputOutputScopes},
    {"srnd"_cc, 52, channelLayout, nullptr, Presence::inputOutputScopes},
    {"stdv"_cc, 4, constant<1>},
    {"stm#"_cc, 4, streams, nullptr, Presence::everywhere, emptyInOutput<4>, 4},
    {"tran"_cc, 4, constant<"virt"_cc>},
    {"uid "_cc, 8, text<&kDeviceUID>},
};

// --- input stream

OSStatus format(const Query&, Answer& answer) {
    // The rate is the one part of the format that varies; the rest is fixed in streamFormat.
    const AudioStreamBasicDescription description = streamFormat(sampleRate());
    return answer.bytes(&description, sizeof description);
}

OSStatus availableFormats(const Query&, Answer& answer) {
    // One entry per rate, each with a range of that single rate. Another entry means raising the
    // 112 in both stream rows and the storage in Answer.
    const AudioStreamRangedDescription formats[] = {
        {streamFormat(kRate44100), {kRate44100, kRate44100}},
        {streamFormat(kRate48000), {kRate48000, kRate48000}},
    };
    return answer.bytes(formats, sizeof formats);
}

OSStatus writeFormat(const Query&, uint32_t size, const void* data, Changes&) {
    if (size != sizeof(AudioStreamBasicDescription)) return kAudioHardwareBadPropertySizeError;
    AudioStreamBasicDescription wanted{};
    std::memcpy(&wanted, data, sizeof wanted);
    // Built with the caller's own rate, so the comparison judges everything except the rate. A
    // 16-bit format fails there as unsupported; a matching format at 96,000 passes it and is
    // refused by the rate test below.
    const AudioStreamBasicDescription supported = streamFormat(wanted.mSampleRate);
    // Comparing bytes works because the structure is one double and eight 4-byte fields, 40 bytes
    // without padding.
    if (std::memcmp(&wanted, &supported, sizeof wanted) != 0) return kAudioDeviceUnsupportedFormatError;
    if (wanted.mSampleRate != kRate44100 && wanted.mSampleRate != kRate48000) {
        return kAudioHardwareIllegalOperationError;
    }
    // Setting the format that already applies succeeds and requests nothing.
    if (wanted.mSampleRate != sampleRate()) requestRateChange(wanted.mSampleRate);
    return kAudioHardwareNoError;
}

OSStatus streamActive(const Query&, Answer& answer) {
    StateLock lock(gPlugIn_StateMutex);
    return answer.u32(gStream_Input_IsActive ? 1 : 0);
}

OSStatus writeStreamActive(const Query&, uint32_t size, const void* data, Changes& changes) {
    if (size != sizeof(uint32_t)) return kAudioHardwareBadPropertySizeError;
    const bool active = *static_cast<const uint32_t*>(data) != 0;
    StateLock lock(gPlugIn_StateMutex);
    if (active != gStream_Input_IsActive) {
        // An inactive stream makes readControls give a gain of 0. The feed is still consumed
        // meanwhile, so old audio does not pile up.
        gStream_Input_IsActive = active;
        changes.add("sact"_cc);
    }
    return kAudioHardwareNoError;
}

// "pft " and "sfmt" share a getter and a writer, and "pfta" and "sfma" a getter, so each pair
// gives the same answers and a write through one shows in the other.
const Row streamRows[] = {
    {"bcls"_cc, 4, constant<"aobj"_cc>},
    {"clas"_cc, 4, constant<"astr"_cc>},
    {"lnam"_cc, 8, text<&kStreamName>},
    {"ltnc"_cc, 4, constant<0>},
    {"ownd"_cc, 0, empty, nullptr, Presence::everywhere, nullptr, 4},
    {"pft "_cc, 40, format, writeFormat},
    {"pfta"_cc, 112, availableFormats, nullptr, Presence::everywhere, nullptr, sizeof(AudioStreamRangedDescription)},
    {"sact"_cc, 4, streamActive, writeStreamActive},
    {"schn"_cc, 4, constant<1>},
    {"sdir"_cc, 4, constant<1>},
    {"sfma"_cc, 112, availableFormats, nullptr, Presence::everywhere, nullptr, sizeof(AudioStreamRangedDescription)},
    {"sfmt"_cc, 40, format, writeFormat},
    {"stdv"_cc, 4, constant<3>},
    {"term"_cc, 4, constant<"micr"_cc>},
};

// --- input volume

float storedVolume() {
    StateLock lock(gPlugIn_StateMutex);
    return gVolume_Input_Master_Value;
}

OSStatus decibelRange(const Query&, Answer& answer) {
    // The range holds doubles, hence 16 bytes although the limits are floats.
    const AudioValueRange range{kMinimumDecibels, kMaximumDecibels};
    return answer.bytes(&range, sizeof range);
}

// The two conversions read the caller's buffer and answer in place.
OSStatus decibelsToScalar(const Query& query, Answer& answer) {
    // The input lies in the caller's buffer, so it must hold a whole float before it is read.
    if (query.room < sizeof(float)) return kAudioHardwareBadPropertySizeError;
    float value = 0;
    std::memcpy(&value, query.out, sizeof value);
    // The result overwrites the input once the getter has returned. Input outside the range is
    // limited: 20 dB counts as 6 and gives 1.
    return answer.f32(scalarOf(value));
}

OSStatus scalarToDecibels(const Query& query, Answer& answer) {
    if (query.room < sizeof(float)) return kAudioHardwareBadPropertySizeError;
    float value = 0;
    std::memcpy(&value, query.out, sizeof value);
    // decibelsOf expects 0 to 1, so a scalar of 2 is taken as 1 and gives 6 dB.
    return answer.f32(decibelsOf(clampScalar(value)));
}

// Only the scalar is stored; decibels are worked out on each read, so the two views cannot
// disagree.
OSStatus volumeDecibels(const Query&, Answer& answer) { return answer.f32(decibelsOf(storedVolume())); }
OSStatus volumeScalar(const Query&, Answer& answer) { return answer.f32(storedVolume()); }

// Shared by both volume writers, which pass a scalar already within 0 to 1 and not NaN.
OSStatus storeVolume(float scalar, Changes& changes) {
    StateLock lock(gPlugIn_StateMutex);
    if (scalar != gVolume_Input_Master_Value) {
        gVolume_Input_Master_Value = scalar;
        // One stored value stands behind two properties, so both are reported, and this fills the
        // room in Changes.
        changes.add("lcsv"_cc);
        changes.add("lcdv"_cc);
    }
    return kAudioHardwareNoError;
}

// A NaN names no volume (clamping would turn it into the loudest setting):
// it is refused and the stored volume stays.
OSStatus writeVolumeScalar(const Query&, uint32_t size, const void* data, Changes& changes) {
    if (size != sizeof(float)) return kAudioHardwareBadPropertySizeError;
    float value = 0;
    std::memcpy(&value, data, sizeof value);
    if (std::isnan(value)) return kAudioHardwareIllegalOperationError;
    return storeVolume(clampScalar(value), changes);
}

OSStatus writeVolumeDecibels(const Query&, uint32_t size, const void* data, Changes& changes) {
    if (size != sizeof(float)) return kAudioHardwareBadPropertySizeError;
    float value = 0;
    std::memcpy(&value, data, sizeof value);
    if (std::isnan(value)) return kAudioHardwareIllegalOperationError;
    // The conversion clamps, so 20 dB is stored as 1 and -200 dB as 0 instead of being refused.
    return storeVolume(scalarOf(value), changes);
}

// "lcds" and "lcsd" are conversions rather than state: they turn the number the caller left in its
// buffer into the other unit and do not touch the stored volume.
const Row volumeRows[] = {
    {"bcls"_cc, 4, constant<"lvel"_cc>},
    {"celm"_cc, 4, constant<0>},
    {"clas"_cc, 4, constant<"vlme"_cc>},
    {"cscp"_cc, 4, constant<"inpt"_cc>},
    {"lcdr"_cc, 16, decibelRange},
    {"lcds"_cc, 4, decibelsToScalar},
    {"lcdv"_cc, 4, volumeDecibels, writeVolumeDecibels},
    {"lcsd"_cc, 4, scalarToDecibels},
    {"lcsv"_cc, 4, volumeScalar, writeVolumeScalar},
    {"ownd"_cc, 0, empty, nullptr, Presence::everywhere, nullptr, 4},
    {"stdv"_cc, 4, constant<3>},
};

// --- input mute

OSStatus muted(const Query&, Answer& answer) {
    StateLock lock(gPlugIn_StateMutex);
    return answer.u32(gMute_Input_Master_Value ? 1 : 0);
}

OSStatus writeMuted(const Query&, uint32_t size, const void* data, Changes& changes) {
    if (size != sizeof(uint32_t)) return kAudioHardwareBadPropertySizeError;
    const bool mute = *static_cast<const uint32_t*>(data) != 0;
    StateLock lock(gPlugIn_StateMutex);
    // Writing the present state succeeds without a notice.
    if (mute != gMute_Input_Master_Value) {
        // readControls gives a gain of 0 while this is set; the stored volume is untouched and
        // applies again after unmuting.
        gMute_Input_Master_Value = mute;
        changes.add("bcvl"_cc);
    }
    return kAudioHardwareNoError;
}

const Row muteRows[] = {
    {"bcls"_cc, 4, constant<"togl"_cc>},
    {"bcvl"_cc, 4, muted, writeMuted},
    {"celm"_cc, 4, constant<0>},
    {"clas"_cc, 4, constant<"mute"_cc>},
    {"cscp"_cc, 4, constant<"inpt"_cc>},
    {"ownd"_cc, 0, empty, nullptr, Presence::everywhere, nullptr, 4},
    {"stdv"_cc, 4, constant<3>},
};

// --- lookup

struct Table {
    const Row* rows;
    size_t count;
};

// The length comes from the array itself, so adding a row needs no count to be updated.
template <size_t N>
constexpr Table tableOf(const Row (&rows)[N]) {
    return Table{rows, N};
}

// Null for the reserved IDs and anything outside 1 to 12.
const Table* tableFor(AudioObjectID object) {
    static const Table tables[] = {tableOf(plugInRows), tableOf(boxRows),   tableOf(deviceRows),
                                   tableOf(streamRows), tableOf(volumeRows), tableOf(muteRows)};
    if (object < kObjectID_PlugIn || object > kObjectID_Mute_Input_Master) return nullptr;
    return &tables[object - kObjectID_PlugIn];
}

bool inScope(const Row& row, const AudioObjectPropertyAddress& address) {
    return row.presence != Presence::inputOutputScopes || address.mScope == kAudioObjectPropertyScopeInput ||
           address.mScope == kAudioObjectPropertyScopeOutput;
}

const Row* rowFor(const Table& table, const AudioObjectPropertyAddress& address) {
    for (size_t i = 0; i < table.count; ++i) {
        const Row& row = table.rows[i];
        // The search ends at the first row with the selector, even when its scope does not fit. A
        // selector therefore belongs in a table once.
        if (row.selector == address.mSelector) return inScope(row, address) ? &row : nullptr;
    }
    return nullptr;
}

// The common checks: driver, address and outputs, object, property.
OSStatus find(AudioServerPlugInDriverRef driver, AudioObjectID object, const AudioObjectPropertyAddress* address,
              bool outputsPresent, const Row*& row) {
    // The order decides which error a call with several faults gets: a foreign driver first, then
    // missing pointers, then the object, then the property.
    if (!isOurDriver(driver)) return kAudioHardwareBadObjectError;
    if (!address || !outputsPresent) return kAudioHardwareIllegalOperationError;
    const Table* table = tableFor(object);
    if (!table) return kAudioHardwareBadObjectError;
    row = rowFor(*table, *address);
    return row ? kAudioHardwareNoError : kAudioHardwareUnknownPropertyError;
}

}  // namespace

bool HasProperty(AudioServerPlugInDriverRef driver, AudioObjectID objectID, int32_t,
                 const AudioObjectPropertyAddress* address) {
    const Row* row = nullptr;
    // Every failure, a null address included, becomes a plain false.
    if (find(driver, objectID, address, true, row) != kAudioHardwareNoError) return false;
    // Affects "lchn": it exists for elements 0, 1 and 2 and not for 3.
    return row->presence != Presence::namedElements || address->mElement <= 2;
}

OSStatus IsPropertySettable(AudioServerPlugInDriverRef driver, AudioObjectID objectID, int32_t,
                            const AudioObjectPropertyAddress* address, bool* outIsSettable) {
    const Row* row = nullptr;
    // find tests the output pointer too, so the write below cannot go through null.
    if (const OSStatus status = find(driver, objectID, address, outIsSettable != nullptr, row)) return status;
    *outIsSettable = row->set != nullptr;
    return kAudioHardwareNoError;
}

OSStatus GetPropertyDataSize(AudioServerPlugInDriverRef driver, AudioObjectID objectID, int32_t,
                             const AudioObjectPropertyAddress* address, uint32_t qualifierDataSize,
                             const void* qualifierData, uint32_t* outDataSize) {
    const Row* row = nullptr;
    if (const OSStatus status = find(driver, objectID, address, outDataSize != nullptr, row)) return status;
    // No room and no buffer here: a sizer works from the address, the qualifier and the current
    // state.
    const Query query{objectID, address, qualifierDataSize, qualifierData, 0, nullptr};
    uint32_t size = row->size;
    // The sizer is for sizes that depend on scope, qualifier or state; its result replaces the
    // fixed one.
    if (row->sizer) {
        if (const OSStatus status = row->sizer(query, size)) return status;
    }
    *outDataSize = size;
    return kAudioHardwareNoError;
}

OSStatus GetPropertyData(AudioServerPlugInDriverRef driver, AudioObjectID objectID, int32_t,
                         const AudioObjectPropertyAddress* address, uint32_t qualifierDataSize,
                         const void* qualifierData, uint32_t dataSize, uint32_t* outDataSize, void* outData) {
    const Row* row = nullptr;
    if (const OSStatus status = find(driver, objectID, address, outDataSize && outData, row)) return status;
    // A fixed-size value is refused before it is made, so that nothing
    // made for the caller is lost.
    if (row->itemSize == 0 && dataSize < row->size) return kAudioHardwareBadPropertySizeError;
    const Query query{objectID, address, qualifierDataSize, qualifierData, dataSize, outData};
    Answer answer;
    // On failure neither `outData` nor `outDataSize` is touched.
    if (const OSStatus status = row->get(query, answer)) return status;
    uint32_t size = answer.size();
    // Cuts a list to whole items: with room for 20 bytes and rates of 16 each, 20 / 16 × 16 = 16,
    // so one range is returned.
    if (row->itemSize != 0) size = std::min(size, dataSize / row->itemSize * row->itemSize);
    // Copied after the getter has run, since the conversions still need the caller's input in this
    // buffer.
    if (size) std::memcpy(outData, answer.data(), size);
    *outDataSize = size;
    return kAudioHardwareNoError;
}

OSStatus SetPropertyData(AudioServerPlugInDriverRef driver, AudioObjectID objectID, int32_t,
                         const AudioObjectPropertyAddress* address, uint32_t qualifierDataSize,
                         const void* qualifierData, uint32_t dataSize, const void* data) {
    // The tests of find are repeated here because the data test has to sit between the object and
    // the property: a missing pointer is reported before an unknown selector.
    if (!isOurDriver(driver)) return kAudioHardwareBadObjectError;
    if (!address) return kAudioHardwareIllegalOperationError;
    const Table* table = tableFor(objectID);
    if (!table) return kAudioHardwareBadObjectError;
    // The two custom properties test their data themselves; every other
    // writer reads it, so a missing data pointer is refused here.
    const bool custom = objectID == kObjectID_Device && (address->mSelector == kOrviaMicrophonePropertySwitch ||
                                                         address->mSelector == kOrviaMicrophonePropertyPCM);
    if (!data && !custom) return kAudioHardwareIllegalOperationError;
    const Row* row = rowFor(*table, *address);
    // A read-only property gets the same error as one that does not exist.
    if (!row || !row->set) return kAudioHardwareUnknownPropertyError;
    const Query query{objectID, address, qualifierDataSize, qualifierData, 0, nullptr};
    Changes changes;
    const OSStatus status = row->set(query, dataSize, data, changes);
    // Sent after the setter has returned and its lock is gone, so the host can read the new value
    // from within the callback. A failed write reports nothing.
    if (status == kAudioHardwareNoError && changes.count > 0) {
        AudioServerPlugInHostRef host = gPlugIn_Host;
        AudioObjectPropertyAddress changed[2];
        for (uint32_t i = 0; i < changes.count; ++i) {
            // The notice names the global scope and main element, whatever address was written.
            changed[i] = {changes.selectors[i], kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
        }
        if (host && host->PropertiesChanged) host->PropertiesChanged(host, objectID, changes.count, changed);
    }
    return status;
}

}  // namespace orvia::microphone
