// The value types: one allocation each, the payload right after the head.
#include "plugin/support/values.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Implements reference-counted immutable values: strings, URLs, data, numbers, booleans and UUIDs.
// Each record begins with an OVObject head, so a pointer to the head is also a pointer to the
// record. Accessors check the type through OVGetTypeID before they cast, and a null or mismatched
// value gives a null, zero or false result. Creators return a value with one reference, or null on
// failure, and the OVRelease that drops the last reference frees the whole record.
struct StringValue {
    OVObject head;
    const char* text;
    size_t length;
};
// Accessors read an OVConstantString through StringValue. Only the size is checked here, so the
// field order of the two must be kept in step by hand.
static_assert(sizeof(StringValue) == sizeof(OVConstantString), "constant and allocated strings share one layout");

// The bytes follow the record.
struct DataValue {
    OVObject head;
    size_t length;
    // One past the record is where allocate puts its extra bytes; the pointer is valid only for
    // records made with them.
    const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(this + 1); }
    uint8_t* bytes() { return reinterpret_cast<uint8_t*>(this + 1); }
};

enum class NumberKind : uint32_t { integer, real };
struct NumberValue {
    OVObject head;
    NumberKind kind;
    int64_t integer;
    double real;
};

struct BooleanValue {
    OVObject head;
    bool value;
};

struct UUIDValue {
    OVObject head;
    uint8_t bytes[16];
};

// The reference count of -1 marks a constant: OVRetain and OVRelease never write to it, and it is
// never freed.
const BooleanValue trueValue{{OV_MAGIC, OVTypeBoolean, -1}, true};
const BooleanValue falseValue{{OV_MAGIC, OVTypeBoolean, -1}, false};

template <class T>
T* allocate(OVTypeID type, size_t extra = 0) {
    // The memory is zeroed, so fields that a creator leaves unset, such as the unused half of a
    // NumberValue, read as 0. The extra bytes belong to the same block and go with it in one free.
    void* memory = std::calloc(1, sizeof(T) + extra);
    if (!memory) return nullptr;
    auto* value = static_cast<T*>(memory);
    value->head = OVObject{OV_MAGIC, static_cast<uint32_t>(type), 1};
    return value;
}

// Gives null unless the type matches exactly, so a URL read as OVTypeString yields null although
// both use StringValue.
template <class T>
const T* as(OVRef value, OVTypeID type) {
    return OVGetTypeID(value) == type ? reinterpret_cast<const T*>(value) : nullptr;
}

std::atomic_ref<long> count(OVRef value) { return std::atomic_ref<long>(const_cast<OVObject*>(value)->references); }

// Shared by strings and URLs. The extra byte holds the terminator, and text points into the
// record's own block, so the record must not be copied or moved bytewise.
OVStringRef makeString(const char* text, size_t length, OVTypeID type) {
    auto* value = allocate<StringValue>(type, length + 1);
    if (!value) return nullptr;
    char* copy = reinterpret_cast<char*>(value + 1);
    if (length) std::memcpy(copy, text, length);
    copy[length] = '\0';
    value->text = copy;
    value->length = length;
    return &value->head;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

extern "C" {

const OVBooleanRef kOVBooleanTrue = &trueValue.head;
const OVBooleanRef kOVBooleanFalse = &falseValue.head;

OVRef OVRetain(OVRef value) {
    if (OVGetTypeID(value) == OVTypeInvalid) return value;
    // Relaxed order is enough because the caller must already hold a reference that keeps the
    // value alive.
    if (value->references >= 0) count(value).fetch_add(1, std::memory_order_relaxed);
    return value;
}

void OVRelease(OVRef value) {
    if (OVGetTypeID(value) == OVTypeInvalid || value->references < 0) return;
    // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
    // The acquire-release order makes other threads' earlier uses of the value visible before it
    // is freed.
    if (count(value).fetch_sub(1, std::memory_order_acq_rel) == 1) {
        const_cast<OVObject*>(value)->magic = 0;
        std::free(const_cast<OVObject*>(value));
    }
}

// The gate for the functions below. It reads the head, so a non-null pointer must refer to
// readable memory.
OVTypeID OVGetTypeID(OVRef value) {
    if (!value || value->magic != OV_MAGIC || value->type < OVTypeString || value->type > OVTypeUUID) {
        return OVTypeInvalid;
    }
    return static_cast<OVTypeID>(value->type);
}

long OVGetRetainCount(OVRef value) {
    if (OVGetTypeID(value) == OVTypeInvalid) return 0;
    return value->references < 0 ? -1 : count(value).load(std::memory_order_relaxed);
}

bool OVEqual(OVRef a, OVRef b) {
    const OVTypeID type = OVGetTypeID(a);
    // Invalid values equal nothing, so two nulls compare as unequal. A string and a URL with the
    // same text also differ here, though OVStringCompare returns 0 for them.
    if (type == OVTypeInvalid || type != OVGetTypeID(b)) return false;
    // Identity comes before the contents, so a NaN number equals itself, while two separate NaN
    // numbers are unequal.
    if (a == b) return true;
    switch (type) {
        case OVTypeString:
        case OVTypeURL:
            return OVStringCompare(a, b) == 0;
        case OVTypeData:
            return OVDataGetLength(a) == OVDataGetLength(b) &&
                   std::memcmp(as<DataValue>(a, type)->bytes(), as<DataValue>(b, type)->bytes(), OVDataGetLength(a)) == 0;
        case OVTypeNumber: {
            const auto* x = as<NumberValue>(a, type);
            const auto* y = as<NumberValue>(b, type);
            // Two integers compare exactly. A mixed pair goes through double, so integer 1 equals
            // real 1.0, and integers beyond 2^53 may be rounded first.
            if (x->kind == NumberKind::integer && y->kind == NumberKind::integer) return x->integer == y->integer;
            double p = 0, q = 0;
            OVNumberGetFloat64(a, &p);
            OVNumberGetFloat64(b, &q);
            return p == q;
        }
        case OVTypeBoolean:
            return OVBooleanGetValue(a) == OVBooleanGetValue(b);
        case OVTypeUUID:
            return std::memcmp(as<UUIDValue>(a, type)->bytes, as<UUIDValue>(b, type)->bytes, 16) == 0;
        default:
            return false;
    }
}

void OVShow(OVRef value) {
    switch (OVGetTypeID(value)) {
        case OVTypeString:
            std::fprintf(stderr, "%s\n", OVStringGetCString(value));
            break;
        case OVTypeURL:
            std::fprintf(stderr, "file://%s\n", OVURLGetPath(value));
            break;
        case OVTypeData:
            std::fprintf(stderr, "<data, %zu bytes>\n", OVDataGetLength(value));
            break;
        case OVTypeNumber: {
            double real = 0;
            // Integers are printed through double as well, and %g keeps six significant digits:
            // 1234567 shows as 1.23457e+06.
            OVNumberGetFloat64(value, &real);
            std::fprintf(stderr, "%g\n", real);
            break;
        }
        case OVTypeBoolean:
            std::fprintf(stderr, "%s\n", OVBooleanGetValue(value) ? "true" : "false");
            break;
        case OVTypeUUID: {
            uint8_t b[16];
            OVUUIDGetBytes(value, b);
            std::fprintf(stderr,
                         "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X\n", b[0], b[1],
                         b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
            break;
        }
        default:
            std::fprintf(stderr, "(null)\n");
    }
}

OVStringRef OVStringCreate(const char* utf8) { return utf8 ? makeString(utf8, std::strlen(utf8), OVTypeString) : nullptr; }

const char* OVStringGetCString(OVStringRef string) {
    const auto* value = as<StringValue>(string, OVTypeString);
    return value ? value->text : nullptr;
}

int OVStringCompare(OVStringRef a, OVStringRef b) {
    const OVTypeID ta = OVGetTypeID(a), tb = OVGetTypeID(b);
    // If either value is neither a string nor a URL, the order falls back to the addresses, which
    // is not stable between runs.
    if ((ta != OVTypeString && ta != OVTypeURL) || (tb != OVTypeString && tb != OVTypeURL)) return a < b ? -1 : (a > b);
    const auto* x = reinterpret_cast<const StringValue*>(a);
    const auto* y = reinterpret_cast<const StringValue*>(b);
    const size_t common = x->length < y->length ? x->length : y->length;
    // Bytes decide first, then length: "ab" sorts before "abc" because the two common bytes match
    // and 2 < 3, while "b" sorts after "abc".
    const int order = std::memcmp(x->text, y->text, common);
    if (order != 0) return order < 0 ? -1 : 1;
    return x->length == y->length ? 0 : (x->length < y->length ? -1 : 1);
}

OVDataRef OVDataCreate(const void* bytes, size_t length) {
    // Null bytes are accepted only with length 0, which creates a valid empty value.
    if (!bytes && length) return nullptr;
    auto* value = allocate<DataValue>(OVTypeData, length);
    if (!value) return nullptr;
    value->length = length;
    if (length) std::memcpy(value->bytes(), bytes, length);
    return &value->head;
}

const uint8_t* OVDataGetBytePtr(OVDataRef data) {
    const auto* value = as<DataValue>(data, OVTypeData);
    // Empty data gives null, just like a value of another type; OVGetTypeID tells the two apart.
    return value && value->length ? value->bytes() : nullptr;
}

size_t OVDataGetLength(OVDataRef data) {
    const auto* value = as<DataValue>(data, OVTypeData);
    return value ? value->length : 0;
}

OVNumberRef OVNumberCreateSInt32(int32_t value) { return OVNumberCreateSInt64(value); }

OVNumberRef OVNumberCreateSInt64(int64_t value) {
    auto* number = allocate<NumberValue>(OVTypeNumber);
    if (!number) return nullptr;
    number->kind = NumberKind::integer;
    number->integer = value;
    return &number->head;
}

OVNumberRef OVNumberCreateFloat64(double value) {
    auto* number = allocate<NumberValue>(OVTypeNumber);
    if (!number) return nullptr;
    number->kind = NumberKind::real;
    number->real = value;
    return &number->head;
}

// A real is truncated toward zero, 2.9 to 2 and -2.9 to -2, and must fit in int64_t. On failure
// the output is left untouched.
bool OVNumberGetSInt64(OVNumberRef number, int64_t* out) {
    const auto* value = as<NumberValue>(number, OVTypeNumber);
    if (!value || !out) return false;
    *out = value->kind == NumberKind::integer ? value->integer : static_cast<int64_t>(value->real);
    return true;
}

// Keeps only the low 32 bits and still returns true: 4294967297 comes out as 1. Callers that need
// the full range use OVNumberGetSInt64.
bool OVNumberGetSInt32(OVNumberRef number, int32_t* out) {
    int64_t wide = 0;
    if (!out || !OVNumberGetSInt64(number, &wide)) return false;
    *out = static_cast<int32_t>(wide);
    return true;
}

bool OVNumberGetFloat64(OVNumberRef number, double* out) {
    const auto* value = as<NumberValue>(number, OVTypeNumber);
    if (!value || !out) return false;
    *out = value->kind == NumberKind::real ? value->real : static_cast<double>(value->integer);
    return true;
}

bool OVBooleanGetValue(OVBooleanRef boolean) {
    const auto* value = as<BooleanValue>(boolean, OVTypeBoolean);
    // False means either the false value or something that isn't a boolean.
    return value && value->value;
}

OVURLRef OVURLCreateWithPath(const char* path) { return path ? makeString(path, std::strlen(path), OVTypeURL) : nullptr; }

const char* OVURLGetPath(OVURLRef url) {
    return OVGetTypeID(url) == OVTypeURL ? reinterpret_cast<const StringValue*>(url)->text : nullptr;
}

OVUUIDRef OVUUIDCreateFromBytes(const uint8_t bytes[16]) {
    if (!bytes) return nullptr;
    auto* value = allocate<UUIDValue>(OVTypeUUID);
    if (!value) return nullptr;
    std::memcpy(value->bytes, bytes, 16);
    return &value->head;
}

OVUUIDRef OVUUIDCreateFromString(const char* text) {
    // The exact length keeps text[i + 1] in bounds below, as the last pair starts at index 34.
    if (!text || std::strlen(text) != 36) return nullptr;
    uint8_t bytes[16];
    size_t at = 0;
    for (size_t i = 0; i < 36;) {
        // Dashes split the digits into groups of 8, 4, 4, 4 and 12. Each group is even, so
        // stepping by two never straddles a dash, and the pairs fill exactly 16 bytes.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return nullptr;
            ++i;
            continue;
        }
        const int high = hexDigit(text[i]), low = hexDigit(text[i + 1]);
        // Either case of hex digit is accepted, and a misplaced dash fails here with -1. For "7F",
        // 7 << 4 | 15 gives 127.
        if (high < 0 || low < 0) return nullptr;
        bytes[at++] = static_cast<uint8_t>(high << 4 | low);
        i += 2;
    }
    return OVUUIDCreateFromBytes(bytes);
}

bool OVUUIDGetBytes(OVUUIDRef uuid, uint8_t out[16]) {
    const auto* value = as<UUIDValue>(uuid, OVTypeUUID);
    if (!value || !out) return false;
    std::memcpy(out, value->bytes, 16);
    return true;
}

}  // extern "C"
