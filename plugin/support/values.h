/* Reference-counted values that cross the driver interface: strings, data,
 * numbers, Booleans, URLs and UUIDs. The plug-in and the host link this one
 * shared library, so a value made on one side passes the type check on the
 * other. A value starts with one reference; OVRelease of the last one frees
 * it. Constant values (OV_CONSTANT_STRING, the two Booleans) are never freed,
 * so retaining and releasing them is harmless. Values are immutable; the
 * counts are atomic, so a value may be shared between threads. */
#ifndef ORVIA_SUPPORT_VALUES_H
#define ORVIA_SUPPORT_VALUES_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define OV_EXPORT __attribute__((visibility("default")))

typedef enum OVTypeID {
    OVTypeInvalid = 0,
    OVTypeString = 1,
    OVTypeData = 2,
    OVTypeNumber = 3,
    OVTypeBoolean = 4,
    OVTypeURL = 5,
    OVTypeUUID = 6,
} OVTypeID;

/* The head of every value. A negative count marks a constant. */
struct OVObject {
    uint32_t magic;
    uint32_t type;
    long references;
};
#define OV_MAGIC 0x4F565631u /* "OVV1" */

typedef const struct OVObject* OVRef;
typedef OVRef OVStringRef;
typedef OVRef OVDataRef;
typedef OVRef OVNumberRef;
typedef OVRef OVBooleanRef;
typedef OVRef OVURLRef;
typedef OVRef OVUUIDRef;

/* A string known at compile time, never freed. */
typedef struct OVConstantString {
    struct OVObject head;
    const char* text;
    size_t length;
} OVConstantString;
#define OV_CONSTANT_STRING(name, literal) \
    static const OVConstantString name = {{OV_MAGIC, OVTypeString, -1}, literal, sizeof(literal) - 1}
#define OV_STRING(name) ((OVStringRef) & (name).head)

OV_EXPORT OVRef OVRetain(OVRef value);
OV_EXPORT void OVRelease(OVRef value);
/* OVTypeInvalid for null or for a pointer that is not a value. */
OV_EXPORT OVTypeID OVGetTypeID(OVRef value);
/* The count of references; -1 for a constant. */
OV_EXPORT long OVGetRetainCount(OVRef value);
/* Same type and same content. */
OV_EXPORT bool OVEqual(OVRef a, OVRef b);
/* Prints a description of the value on standard error. */
OV_EXPORT void OVShow(OVRef value);

/* UTF-8 text, copied. Null for a null pointer. */
OV_EXPORT OVStringRef OVStringCreate(const char* utf8);
/* The text, nul-terminated; null when not a string. */
OV_EXPORT const char* OVStringGetCString(OVStringRef string);
/* Byte-wise order: -1, 0 or 1. */
OV_EXPORT int OVStringCompare(OVStringRef a, OVStringRef b);

/* Bytes, copied. */
OV_EXPORT OVDataRef OVDataCreate(const void* bytes, size_t length);
/* Null for an empty data value or a value that is not data. */
OV_EXPORT const uint8_t* OVDataGetBytePtr(OVDataRef data);
OV_EXPORT size_t OVDataGetLength(OVDataRef data);

OV_EXPORT OVNumberRef OVNumberCreateSInt32(int32_t value);
OV_EXPORT OVNumberRef OVNumberCreateSInt64(int64_t value);
OV_EXPORT OVNumberRef OVNumberCreateFloat64(double value);
/* The number converted to the type asked for; false when not a number. */
OV_EXPORT bool OVNumberGetSInt32(OVNumberRef number, int32_t* out);
OV_EXPORT bool OVNumberGetSInt64(OVNumberRef number, int64_t* out);
OV_EXPORT bool OVNumberGetFloat64(OVNumberRef number, double* out);

OV_EXPORT extern const OVBooleanRef kOVBooleanTrue;
OV_EXPORT extern const OVBooleanRef kOVBooleanFalse;
OV_EXPORT bool OVBooleanGetValue(OVBooleanRef boolean);

/* A file URL of an absolute path, copied. */
OV_EXPORT OVURLRef OVURLCreateWithPath(const char* path);
/* The path; null when not a URL. */
OV_EXPORT const char* OVURLGetPath(OVURLRef url);

OV_EXPORT OVUUIDRef OVUUIDCreateFromBytes(const uint8_t bytes[16]);
/* From its 36-character text (either case); null when it is not one. */
OV_EXPORT OVUUIDRef OVUUIDCreateFromString(const char* text);
/* False when not a UUID. */
OV_EXPORT bool OVUUIDGetBytes(OVUUIDRef uuid, uint8_t out[16]);

#ifdef __cplusplus
}
#endif

#endif
