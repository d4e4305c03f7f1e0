/* The audio-server driver interface: the table of entry points that a
 * microphone plug-in hands to the audio server, the host interface that the
 * server hands back, and the records that travel through property calls.
 * Both sides include this one header; the sizes below are fixed by the
 * protocol and checked at compile time, so a change on one side cannot go
 * unnoticed on the other. */
#ifndef ORVIA_DRIVER_INTERFACE_H
#define ORVIA_DRIVER_INTERFACE_H

#include <stdbool.h>
#include <stdint.h>

#include "plugin/support/values.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Packs four characters into one number, the first in the highest byte: 'r','e','a','d' gives
   0x72656164. The casts come before the shifts so that the arithmetic is unsigned. The characters
   must be plain ASCII: a negative char would be sign-extended and overwrite the bytes above its
   own. */
#define ORVIA_FOURCC(a, b, c, d) \
    ((uint32_t)(((uint32_t)(a) << 24) | ((uint32_t)(b) << 16) | ((uint32_t)(c) << 8) | (uint32_t)(d)))

/* Status codes travel as signed 32-bit values although the codes are built unsigned. An ASCII
   first character keeps the top bit clear, so the four-character codes below stay positive and can
   never equal the zero of success. */
typedef int32_t OSStatus;
typedef int32_t HRESULT;
typedef uint32_t AudioObjectID;
typedef uint32_t AudioObjectPropertySelector;
typedef uint32_t AudioObjectPropertyScope;
typedef uint32_t AudioObjectPropertyElement;

/* Status codes. */
enum {
    kAudioHardwareNoError = 0,
    /* 0x216F626A as a number. The microphone driver answers it for a foreign driver reference or
       object before it looks at any other argument. */
    kAudioHardwareBadObjectError = ORVIA_FOURCC('!', 'o', 'b', 'j'),
    kAudioHardwareIllegalOperationError = ORVIA_FOURCC('n', 'o', 'p', 'e'),
    kAudioHardwareUnsupportedOperationError = ORVIA_FOURCC('u', 'n', 'o', 'p'),
    kAudioHardwareUnknownPropertyError = ORVIA_FOURCC('w', 'h', 'o', '?'),
    kAudioHardwareBadPropertySizeError = ORVIA_FOURCC('!', 's', 'i', 'z'),
    kAudioDeviceUnsupportedFormatError = ORVIA_FOURCC('!', 'd', 'a', 't'),
    kAudioHardwareUnspecifiedError = ORVIA_FOURCC('w', 'h', 'a', 't'),
};
/* The top bit is set, so as a signed HRESULT this is negative (-2147483644) and cannot collide
   with the positive four-character codes, which QueryInterface returns as well. */
#define ORVIA_E_NOINTERFACE ((HRESULT)0x80000004u)

/* Scopes and the main element. */
enum {
    kAudioObjectPropertyScopeGlobal = ORVIA_FOURCC('g', 'l', 'o', 'b'),
    kAudioObjectPropertyScopeInput = ORVIA_FOURCC('i', 'n', 'p', 't'),
    kAudioObjectPropertyScopeOutput = ORVIA_FOURCC('o', 'u', 't', 'p'),
    /* Element 0 addresses the object or scope as a whole rather than a single channel. */
    kAudioObjectPropertyElementMain = 0,
};

/* The selectors that both sides name: the system's UID translation, the
 * device's UID and liveness, the system's default input, and the
 * microphone's two custom properties. */
enum {
    kAudioHardwarePropertyTranslateUIDToDevice = ORVIA_FOURCC('u', 'i', 'd', 'd'),
    kAudioHardwarePropertyDefaultInputDevice = ORVIA_FOURCC('d', 'I', 'n', ' '),
    /* The trailing space is a real fourth byte: this code is 0x75696420, while the UID translation
       above ends in 0x64. Dropping or changing it would make a different selector. */
    kAudioDevicePropertyDeviceUID = ORVIA_FOURCC('u', 'i', 'd', ' '),
    kAudioDevicePropertyDeviceIsAlive = ORVIA_FOURCC('l', 'i', 'v', 'n'),
    kOrviaMicrophonePropertySwitch = ORVIA_FOURCC('o', 'm', 'i', 'c'),
    kOrviaMicrophonePropertyPCM = ORVIA_FOURCC('o', 'p', 'c', 'm'),
};

/* The value that reading the switch answers, so that the host can tell the
 * virtual microphone apart from every other device ("ORVM"). */
#define kOrviaMicrophoneHandshake ((uint32_t)0x4F52564Du)

/* The virtual microphone's UID. */
#define kOrviaMicrophoneDeviceUID "dev.lantrevo.orvia.microphone.input"

/* IO operations. */
enum {
    kAudioServerPlugInIOOperationReadInput = ORVIA_FOURCC('r', 'e', 'a', 'd'),
    /* The code is spelled 'rite'. Both sides compare only the number, so the spelling must stay as
       it is. */
    kAudioServerPlugInIOOperationWriteMix = ORVIA_FOURCC('r', 'i', 't', 'e'),
};

/* A property is named by all three fields together: the same selector can give different answers
   in another scope or element. Three 32-bit fields leave no padding, hence 12 bytes. */
typedef struct AudioObjectPropertyAddress {
    AudioObjectPropertySelector mSelector;
    AudioObjectPropertyScope mScope;
    AudioObjectPropertyElement mElement;
} AudioObjectPropertyAddress;

/* For uncompressed interleaved audio the fields depend on each other: bytes per frame are channels
   times bytes per sample, and a packet is one frame. Two channels of 32 bits give 8 bytes per
   frame and 8 per packet. A change to one field has to be carried through to the others. */
typedef struct AudioStreamBasicDescription {
    double mSampleRate;
    uint32_t mFormatID;
    uint32_t mFormatFlags;
    uint32_t mBytesPerPacket;
    uint32_t mFramesPerPacket;
    uint32_t mBytesPerFrame;
    uint32_t mChannelsPerFrame;
    uint32_t mBitsPerChannel;
    /* Fills the four bytes that the alignment of the double would otherwise leave as unnamed
       padding: 8 + 8 * 4 = 40. */
    uint32_t mReserved;
} AudioStreamBasicDescription;

/* Both ends belong to the range; a single fixed rate is written with equal minimum and maximum. */
typedef struct AudioValueRange {
    double mMinimum;
    double mMaximum;
} AudioValueRange;

/* The 40-byte format ends on an 8-byte boundary, so the range follows without a gap: 40 + 16 = 56.
   The range tells at which rates the format is available. */
typedef struct AudioStreamRangedDescription {
    AudioStreamBasicDescription mFormat;
    AudioValueRange mSampleRateRange;
} AudioStreamRangedDescription;

/* Two 32-bit fields and three floats, 8 + 12 = 20 bytes. With 4-byte alignment, an array of these
   has no gaps. */
typedef struct AudioChannelDescription {
    uint32_t mChannelLabel;
    uint32_t mChannelFlags;
    float mCoordinates[3];
} AudioChannelDescription;

/* A layout with two channel descriptions (the device's stereo layout). */
typedef struct AudioChannelLayoutStereo {
    uint32_t mChannelLayoutTag;
    uint32_t mChannelBitmap;
    /* The array below has a fixed length, so this count must not exceed 2; a reader that trusts a
       larger one would run past the record. The whole takes 12 + 2 * 20 = 52 bytes. */
    uint32_t mNumberChannelDescriptions;
    AudioChannelDescription mChannelDescriptions[2];
} AudioChannelLayoutStereo;

/* Describes one custom property so that the server knows what kind of value to carry for it. Both
   type fields take a value of the enumeration below, with None for a qualifier that the property
   does not use. */
typedef struct AudioServerPlugInCustomPropertyInfo {
    AudioObjectPropertySelector mSelector;
    uint32_t mPropertyDataType;
    uint32_t mQualifierDataType;
} AudioServerPlugInCustomPropertyInfo;

/* Data types of custom properties. */
enum {
    kAudioServerPlugInCustomPropertyDataTypeNone = 0,
    kAudioServerPlugInCustomPropertyDataTypeCFString = ORVIA_FOURCC('c', 'f', 's', 't'),
    kAudioServerPlugInCustomPropertyDataTypeCFPropertyList = ORVIA_FOURCC('p', 'l', 's', 't'),
};

/* Carries addresses, not the data itself, so it has a meaning only within one address space. Sizes
   are in bytes. Each 32-bit size is followed by four bytes of padding, which makes 8 + 8 + 8 + 8 =
   32. */
typedef struct AudioValueTranslation {
    void* mInputData;
    uint32_t mInputDataSize;
    void* mOutputData;
    uint32_t mOutputDataSize;
} AudioValueTranslation;

/* Takes 24 bytes without padding: two 16-bit fields, three 32-bit fields, then four 16-bit fields
   (4 + 12 + 8). The time stamp below relies on that size. */
typedef struct OrviaSMPTETime {
    int16_t mSubframes;
    int16_t mSubframeDivisor;
    uint32_t mCounter;
    uint32_t mType;
    uint32_t mFlags;
    int16_t mHours;
    int16_t mMinutes;
    int16_t mSeconds;
    int16_t mFrames;
} OrviaSMPTETime;

/* One moment expressed on several clocks. Only the fields that mFlags marks as valid may be used.
   The size adds up as 32 bytes of 8-byte fields, 24 of SMPTE time and 8 for the last two fields,
   64 in all. */
typedef struct AudioTimeStamp {
    double mSampleTime;
    uint64_t mHostTime;
    double mRateScalar;
    uint64_t mWordClockTime;
    OrviaSMPTETime mSMPTETime;
    uint32_t mFlags;
    uint32_t mReserved;
} AudioTimeStamp;

/* Timing of one IO cycle, lent to the Begin, Do and End operations by pointer. The input time says
   which frames are being read, the output time where written frames will be heard. Four bytes of
   padding follow the frame size, because time stamps start on 8-byte boundaries. */
typedef struct AudioServerPlugInIOCycleInfo {
    uint64_t mIOCycleCounter;
    uint32_t mNominalIOBufferFrameSize;
    AudioTimeStamp mInputTime;
    AudioTimeStamp mOutputTime;
    AudioTimeStamp mCurrentTime;
    double mMainHostTicksPerFrame;
    double mDeviceHostTicksPerFrame;
} AudioServerPlugInIOCycleInfo;

typedef struct AudioServerPlugInClientInfo {
    /* The number that the IO calls pass as clientID; the property calls name a client by its
       process ID instead. */
    uint32_t mClientID;
    int32_t mProcessID;
    bool mIsNativeEndian;
    OVStringRef mBundleID;
} AudioServerPlugInClientInfo;

/* A UUID as its sixteen bytes, in the order of its text. */
typedef struct OrviaUUIDBytes {
    /* The array is wrapped in a struct so that QueryInterface can take it by value; a bare array
       parameter would decay to a pointer. */
    uint8_t bytes[16];
} OrviaUUIDBytes;

/* Declared ahead of the tables because their own functions take these references as the first
   parameter. */
typedef struct AudioServerPlugInHostInterface AudioServerPlugInHostInterface;
typedef const AudioServerPlugInHostInterface* AudioServerPlugInHostRef;
typedef struct AudioServerPlugInDriverInterface AudioServerPlugInDriverInterface;
/* A pointer to a pointer to the table, unlike the host's single pointer. A call goes through both
   levels, as in (*driver)->StartIO(driver, ...), and the outer address is what identifies the
   driver. */
typedef AudioServerPlugInDriverInterface** AudioServerPlugInDriverRef;

/* What the audio server offers the plug-in. Storage values are retained
 * values of the support library; a copied value belongs to the caller. */
struct AudioServerPlugInHostInterface {
    /* `addresses` points to `count` entries, all of the one object. */
    OSStatus (*PropertiesChanged)(AudioServerPlugInHostRef host, AudioObjectID objectID, uint32_t count,
                                  const AudioObjectPropertyAddress* addresses);
    /* On success the caller must release the value, as Initialize in the microphone driver does
       with OVRelease. */
    OSStatus (*CopyFromStorage)(AudioServerPlugInHostRef host, OVStringRef key, OVRef* outData);
    OSStatus (*WriteToStorage)(AudioServerPlugInHostRef host, OVStringRef key, OVRef data);
    OSStatus (*DeleteFromStorage)(AudioServerPlugInHostRef host, OVStringRef key);
    /* Only asks for a change. The server later calls PerformDeviceConfigurationChange, or
       AbortDeviceConfigurationChange, with the same action and info, and the driver must not alter
       the device before that. */
    OSStatus (*RequestDeviceConfigurationChange)(AudioServerPlugInHostRef host, AudioObjectID deviceID,
                                                 uint64_t changeAction, void* changeInfo);
};

/* The driver's 23 slots, in order; the first is reserved and null. */
struct AudioServerPlugInDriverInterface {
    /* The slot order is the contract: the server finds a function by its position, so inserting,
       removing or moving one shifts every later call onto the wrong function. */
    void* _reserved;
    /* Success adds a reference, which the caller gives back with Release. */
    HRESULT (*QueryInterface)(void* driver, OrviaUUIDBytes uuid, void** outInterface);
    uint32_t (*AddRef)(void* driver);
    uint32_t (*Release)(void* driver);
    OSStatus (*Initialize)(AudioServerPlugInDriverRef driver, AudioServerPlugInHostRef host);
    OSStatus (*CreateDevice)(AudioServerPlugInDriverRef driver, OVRef description,
                             const AudioServerPlugInClientInfo* clientInfo, AudioObjectID* outDeviceObjectID);
    OSStatus (*DestroyDevice)(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID);
    OSStatus (*AddDeviceClient)(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID,
                                const AudioServerPlugInClientInfo* clientInfo);
    OSStatus (*RemoveDeviceClient)(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID,
                                   const AudioServerPlugInClientInfo* clientInfo);
    OSStatus (*PerformDeviceConfigurationChange)(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID,
                                                 uint64_t changeAction, void* changeInfo);
    OSStatus (*AbortDeviceConfigurationChange)(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID,
                                               uint64_t changeAction, void* changeInfo);
    bool (*HasProperty)(AudioServerPlugInDriverRef driver, AudioObjectID objectID, int32_t clientProcessID,
                        const AudioObjectPropertyAddress* address);
    OSStatus (*IsPropertySettable)(AudioServerPlugInDriverRef driver, AudioObjectID objectID, int32_t clientProcessID,
                                   const AudioObjectPropertyAddress* address, bool* outIsSettable);
    /* Answers the size in bytes for the same address and qualifier that GetPropertyData will
       receive, so that the caller can provide a large enough buffer. */
    OSStatus (*GetPropertyDataSize)(AudioServerPlugInDriverRef driver, AudioObjectID objectID,
                                    int32_t clientProcessID, const AudioObjectPropertyAddress* address,
                                    uint32_t qualifierDataSize, const void* qualifierData, uint32_t* outDataSize);
    /* `dataSize` is the room in `outData`; `outDataSize` receives the number of bytes actually
       written. */
    OSStatus (*GetPropertyData)(AudioServerPlugInDriverRef driver, AudioObjectID objectID, int32_t clientProcessID,
                                const AudioObjectPropertyAddress* address, uint32_t qualifierDataSize,
                                const void* qualifierData, uint32_t dataSize, uint32_t* outDataSize, void* outData);
    OSStatus (*SetPropertyData)(AudioServerPlugInDriverRef driver, AudioObjectID objectID, int32_t clientProcessID,
                                const AudioObjectPropertyAddress* address, uint32_t qualifierDataSize,
                                const void* qualifierData, uint32_t dataSize, const void* data);
    OSStatus (*StartIO)(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, uint32_t clientID);
    OSStatus (*StopIO)(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, uint32_t clientID);
    /* Sample time and host time describe the same instant; from successive pairs the server works
       out how fast the device's clock runs. */
    OSStatus (*GetZeroTimeStamp)(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, uint32_t clientID,
                                 double* outSampleTime, uint64_t* outHostTime, uint64_t* outSeed);
    /* Asked per operation before IO, so that the server calls the Begin, Do and End functions only
       for operations that the driver wants. */
    OSStatus (*WillDoIOOperation)(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, uint32_t clientID,
                                  uint32_t operationID, bool* outWillDo, bool* outWillDoInPlace);
    OSStatus (*BeginIOOperation)(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, uint32_t clientID,
                                 uint32_t operationID, uint32_t ioBufferFrameSize,
                                 const AudioServerPlugInIOCycleInfo* ioCycleInfo);
    OSStatus (*DoIOOperation)(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, AudioObjectID streamObjectID,
                              uint32_t clientID, uint32_t operationID, uint32_t ioBufferFrameSize,
                              const AudioServerPlugInIOCycleInfo* ioCycleInfo, void* ioMainBuffer,
                              void* ioSecondaryBuffer);
    OSStatus (*EndIOOperation)(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, uint32_t clientID,
                               uint32_t operationID, uint32_t ioBufferFrameSize,
                               const AudioServerPlugInIOCycleInfo* ioCycleInfo);
};

/* The factory that the plug-in exports: the driver reference when `type` is
 * the audio-server plug-in type (kAudioServerPlugInTypeUUID), else null. */
typedef void* (*OrviaPlugInFactory)(void* allocator, OVUUIDRef type);
/* Must equal the name of the exported function letter for letter. That function has C linkage, so
   its symbol carries no C++ mangling. */
#define kOrviaMicrophoneFactoryName "OrviaMicrophone_Create"

/* The interface UUIDs, as text. */
#define kAudioServerPlugInTypeUUIDText "443ABAB8-E7B3-491A-B985-BEB9187030DB"
#define kAudioServerPlugInDriverInterfaceUUIDText "EEA5773D-CC43-49F1-8E00-8F96E7D23B17"
/* The base interface of COM. The microphone driver answers this UUID and the driver interface UUID
   with the same table. */
#define kIUnknownUUIDText "00000000-0000-0000-C000-000000000046"

#ifdef __cplusplus
}
/* C++ has static_assert as a keyword; C11 spells it _Static_assert. The macro lets both languages
   check the same sizes. */
#define ORVIA_STATIC_ASSERT static_assert
#else
#define ORVIA_STATIC_ASSERT _Static_assert
#endif

/* The sizes that property data carries. */
ORVIA_STATIC_ASSERT(sizeof(AudioObjectPropertyAddress) == 12, "property address");
ORVIA_STATIC_ASSERT(sizeof(AudioStreamBasicDescription) == 40, "stream format");
ORVIA_STATIC_ASSERT(sizeof(AudioValueRange) == 16, "value range");
ORVIA_STATIC_ASSERT(sizeof(AudioStreamRangedDescription) == 56, "ranged format");
ORVIA_STATIC_ASSERT(sizeof(AudioChannelDescription) == 20, "channel description");
ORVIA_STATIC_ASSERT(sizeof(AudioChannelLayoutStereo) == 52, "stereo channel layout");
ORVIA_STATIC_ASSERT(sizeof(AudioServerPlugInCustomPropertyInfo) == 12, "custom property info");
/* Holds only with 8-byte pointers; with 4-byte ones the record would shrink to 16 bytes, so a
   32-bit build stops here. */
ORVIA_STATIC_ASSERT(sizeof(AudioValueTranslation) == 32, "value translation");
ORVIA_STATIC_ASSERT(sizeof(AudioTimeStamp) == 64, "time stamp");
ORVIA_STATIC_ASSERT(sizeof(OrviaUUIDBytes) == 16, "UUID bytes");
/* Catches an added or removed slot, but not two that were swapped. */
ORVIA_STATIC_ASSERT(sizeof(AudioServerPlugInDriverInterface) == 23 * sizeof(void*), "23 driver slots");
ORVIA_STATIC_ASSERT(sizeof(OVRef) == 8, "a value reference is 8 bytes of property data");

#endif
