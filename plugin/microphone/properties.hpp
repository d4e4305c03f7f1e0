// The five property entry points of the driver interface (properties.cpp).
#pragma once
#include "plugin/driver_interface.h"

namespace orvia::microphone {

// Lets a caller look up, read and change the properties of audio objects, each picked by object ID
// and property address. Every call starts with the same four parameters, and results come back
// through out pointers. HasProperty answers with a plain bool, while the other four return an
// OSStatus to be checked.
bool HasProperty(AudioServerPlugInDriverRef driver, AudioObjectID objectID, int32_t clientProcessID,
                 const AudioObjectPropertyAddress* address);
OSStatus IsPropertySettable(AudioServerPlugInDriverRef driver, AudioObjectID objectID, int32_t clientProcessID,
                            const AudioObjectPropertyAddress* address, bool* outIsSettable);
OSStatus GetPropertyDataSize(AudioServerPlugInDriverRef driver, AudioObjectID objectID, int32_t clientProcessID,
                             const AudioObjectPropertyAddress* address, uint32_t qualifierDataSize,
                             const void* qualifierData, uint32_t* outDataSize);
// The caller owns outData and passes its capacity as dataSize; outDataSize receives the number of
// bytes written.
OSStatus GetPropertyData(AudioServerPlugInDriverRef driver, AudioObjectID objectID, int32_t clientProcessID,
                         const AudioObjectPropertyAddress* address, uint32_t qualifierDataSize,
                         const void* qualifierData, uint32_t dataSize, uint32_t* outDataSize, void* outData);
OSStatus SetPropertyData(AudioServerPlugInDriverRef driver, AudioObjectID objectID, int32_t clientProcessID,
                         const AudioObjectPropertyAddress* address, uint32_t qualifierDataSize,
                         const void* qualifierData, uint32_t dataSize, const void* data);

}  // namespace orvia::microphone
