#pragma once
// The JSON rules of message bodies.
//
// A record is a struct with a static `jsonFields()` returning a tuple of
// `field("key", &Record::member)`; members of type std::optional are optional
// keys (left out when absent; a missing key or null reads as absent). The same
// table drives encoding and decoding. Types with another shape specialise
// `Codec<T>`; enumerations with text values specialise `EnumNames<E>`.
//
// Decoding is strict: integers only as whole numbers within the member's range,
// booleans only true/false, byte strings only padded standard base64, UUIDs only
// the 36-character form, dates as seconds since 2001-01-01. Unknown keys are
// ignored. Encoding a non-finite number fails.
//
// A record whose fields all hold single values (numbers, booleans, strings,
// enumerations, and optionals of these) is decoded from one value per field,
// read straight from the text (simdjson's On-Demand parser, else nlohmann's
// streaming parse), with the same results and errors as through the whole
// tree, which is built only for other records and other text.

#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "base/bytes.hpp"
#include "base/date.hpp"
#include "base/uuid.hpp"

namespace orvia::json {

using Value = nlohmann::json;

// A failure of the JSON encoder or decoder. Its text is the description that
// travels where callers pass decoding errors on; `detail` names the place.
class JsonError : public std::runtime_error {
public:
    enum class Kind { missing, wrongFormat, notEncodable };
    JsonError(Kind kind, std::string detail);
    Kind kind() const { return kind_; }
    const std::string& detail() const { return detail_; }

private:
    Kind kind_;
    std::string detail_;
};

[[noreturn]] void fail(JsonError::Kind kind, std::string detail);

// Deepest nesting of arrays and objects accepted by `parse`.
inline constexpr std::size_t maximumDepth = 512;

// Parses a body. Invalid JSON, invalid UTF-8 or nesting deeper than
// `maximumDepth` fail with JsonError.
Value parse(std::string_view text);
inline Value parse(const Bytes& body) {
    return parse(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
}

namespace detail {
// Reads an object for the members named in `keys`, when each of them holds a
// single value: that value goes into the slot at the key's position (a key
// given twice keeps its last value; absent keys leave null). Other keys and
// everything under them are passed over. Returns false when the text is no
// object or one of the keys holds an array or object, and the caller must use
// the whole tree of `parse`. Text `parse` refuses fails the same way here.
bool readScalarMembers(std::string_view text, std::span<const std::string_view> keys, std::span<Value> slots);
// The same through nlohmann's streaming parser alone, which
// `readScalarMembers` uses for text its quick read leaves.
bool readScalarMembersStreaming(std::string_view text, std::span<const std::string_view> keys, std::span<Value> slots);
}  // namespace detail

// Compact output; invalid UTF-8 in strings is replaced by U+FFFD.
std::string dump(const Value& value);

// ---- codecs ---------------------------------------------------------------

template <class T, class = void>
struct Codec;

template <class E>
struct EnumNames;  // static constexpr std::array<std::pair<E, std::string_view>, N> cases

template <class T, class M>
struct Field {
    std::string_view key;
    M T::*member;
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view key, M T::*member) {
    return Field<T, M>{key, member};
}

template <class T>
concept Record = requires { T::jsonFields(); };

template <class T>
concept TextEnum = std::is_enum_v<T> && requires { EnumNames<T>::cases; };

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <>
struct Codec<bool> {
    static constexpr bool scalar = true;
    static Value encode(bool v) { return v; }
    static bool decode(const Value& v) {
        if (!v.is_boolean()) fail(JsonError::Kind::wrongFormat, "expected a boolean");
        return v.get<bool>();
    }
};

template <std::integral T>
    requires(!std::same_as<T, bool>)
struct Codec<T> {
    static constexpr bool scalar = true;
    static Value encode(T v) { return v; }
    static T decode(const Value& v) {
        if (v.is_number_unsigned()) {
            const auto u = v.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                fail(JsonError::Kind::wrongFormat, "integer out of range");
            return static_cast<T>(u);
        }
        if (v.is_number_integer()) {
            const auto s = v.get<std::int64_t>();
            if constexpr (std::is_unsigned_v<T>) {
                if (s < 0) fail(JsonError::Kind::wrongFormat, "integer out of range");
                if (static_cast<std::uint64_t>(s) > std::numeric_limits<T>::max())
                    fail(JsonError::Kind::wrongFormat, "integer out of range");
            } else {
                if (s < std::numeric_limits<T>::min() || s > std::numeric_limits<T>::max())
                    fail(JsonError::Kind::wrongFormat, "integer out of range");
            }
            return static_cast<T>(s);
        }
        if (v.is_number_float()) {
            // A whole number written with a fraction or exponent, exactly representable.
            const double d = v.get<double>();
            constexpr double exact = 9007199254740992.0;  // 2^53
            if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > exact)
                fail(JsonError::Kind::wrongFormat, "expected a whole number");
            if (d < static_cast<double>(std::numeric_limits<T>::min()) ||
                d > static_cast<double>(std::numeric_limits<T>::max()))
                fail(JsonError::Kind::wrongFormat, "integer out of range");
            return static_cast<T>(d);
        }
        fail(JsonError::Kind::wrongFormat, "expected a number");
    }
};

template <std::floating_point T>
struct Codec<T> {
    static constexpr bool scalar = true;
    static Value encode(T v) {
        if (!std::isfinite(v)) fail(JsonError::Kind::notEncodable, "non-finite number");
        return static_cast<double>(v);
    }
    static T decode(const Value& v) {
        if (!v.is_number()) fail(JsonError::Kind::wrongFormat, "expected a number");
        const double d = v.get<double>();
        if (!std::isfinite(d)) fail(JsonError::Kind::wrongFormat, "number out of range");
        if constexpr (std::same_as<T, float>) {
            if (std::fabs(d) > std::numeric_limits<float>::max())
                fail(JsonError::Kind::wrongFormat, "number out of range");
        }
        return static_cast<T>(d);
    }
};

template <>
struct Codec<std::string> {
    static constexpr bool scalar = true;
    static Value encode(const std::string& v) { return v; }
    static std::string decode(const Value& v) {
        if (!v.is_string()) fail(JsonError::Kind::wrongFormat, "expected a string");
        return v.get<std::string>();
    }
};

template <>
struct Codec<Bytes> {
    static constexpr bool scalar = true;
    static Value encode(const Bytes& v) { return base64::encode(v); }
    static Bytes decode(const Value& v) {
        if (!v.is_string()) fail(JsonError::Kind::wrongFormat, "expected a base64 string");
        auto bytes = base64::decode(v.get_ref<const std::string&>());
        if (!bytes) fail(JsonError::Kind::wrongFormat, "invalid base64");
        return std::move(*bytes);
    }
};

template <>
struct Codec<Uuid> {
    static constexpr bool scalar = true;
    static Value encode(const Uuid& v) { return v.string(); }
    static Uuid decode(const Value& v) {
        if (!v.is_string()) fail(JsonError::Kind::wrongFormat, "expected a UUID string");
        auto id = Uuid::parse(v.get_ref<const std::string&>());
        if (!id) fail(JsonError::Kind::wrongFormat, "invalid UUID");
        return *id;
    }
};

template <>
struct Codec<Date> {
    static constexpr bool scalar = true;
    static Value encode(const Date& v) { return Codec<double>::encode(v.sinceReferenceDate); }
    static Date decode(const Value& v) { return Date{Codec<double>::decode(v)}; }
};

template <class T>
struct Codec<std::vector<T>> {
    static Value encode(const std::vector<T>& items) {
        Value out = Value::array();
        for (const auto& item : items) out.push_back(Codec<T>::encode(item));
        return out;
    }
    static std::vector<T> decode(const Value& v) {
        if (!v.is_array()) fail(JsonError::Kind::wrongFormat, "expected an array");
        std::vector<T> out;
        out.reserve(v.size());
        for (const auto& item : v) out.push_back(Codec<T>::decode(item));
        return out;
    }
};

// A JSON object with text keys.
template <class T>
struct Codec<std::map<std::string, T>> {
    static Value encode(const std::map<std::string, T>& items) {
        Value out = Value::object();
        for (const auto& [key, item] : items) out[key] = Codec<T>::encode(item);
        return out;
    }
    static std::map<std::string, T> decode(const Value& v) {
        if (!v.is_object()) fail(JsonError::Kind::wrongFormat, "expected an object");
        std::map<std::string, T> out;
        for (const auto& [key, item] : v.items()) out.emplace(key, Codec<T>::decode(item));
        return out;
    }
};

template <TextEnum E>
struct Codec<E> {
    static constexpr bool scalar = true;
    static Value encode(E v) {
        for (const auto& [value, name] : EnumNames<E>::cases)
            if (value == v) return std::string(name);
        fail(JsonError::Kind::notEncodable, "enumeration value without a name");
    }
    static E decode(const Value& v) {
        if (!v.is_string()) fail(JsonError::Kind::wrongFormat, "expected an enumeration text");
        const auto& text = v.get_ref<const std::string&>();
        for (const auto& [value, name] : EnumNames<E>::cases)
            if (name == text) return value;
        fail(JsonError::Kind::wrongFormat, "unknown enumeration value \"" + text + "\"");
    }
};

// The text of an enumeration value, for code that needs it outside JSON.
template <TextEnum E>
std::string_view enumName(E v) {
    for (const auto& [value, name] : EnumNames<E>::cases)
        if (value == v) return name;
    return {};
}
template <TextEnum E>
std::optional<E> enumFromName(std::string_view text) {
    for (const auto& [value, name] : EnumNames<E>::cases)
        if (name == text) return value;
    return std::nullopt;
}

namespace detail {
template <class T, class M>
void encodeField(Value& out, const T& record, const Field<T, M>& f) {
    const M& member = record.*(f.member);
    if constexpr (IsOptional<M>::value) {
        if (member) out[std::string(f.key)] = Codec<typename M::value_type>::encode(*member);
    } else {
        out[std::string(f.key)] = Codec<M>::encode(member);
    }
}

// The member `key` of an object, or null when it has none.
inline const Value* memberValue(const Value& object, std::string_view key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// `in` is the field's value, null when the key is absent.
template <class T, class M>
void decodeField(const Value* in, T& record, const Field<T, M>& f) {
    M& member = record.*(f.member);
    try {
        if constexpr (IsOptional<M>::value) {
            if (!in || in->is_null()) {
                member.reset();
            } else {
                member = Codec<typename M::value_type>::decode(*in);
            }
        } else {
            if (!in || in->is_null()) fail(JsonError::Kind::missing, "missing key");
            member = Codec<M>::decode(*in);
        }
    } catch (const JsonError& e) {
        fail(e.kind(), std::string(f.key) + ": " + e.detail());
    }
}

template <class M>
struct Stored {
    using type = M;
};
template <class M>
struct Stored<std::optional<M>> {
    using type = M;
};

// Types whose codec reads one JSON value that is neither array nor object.
template <class M>
concept ScalarField = requires {
    requires Codec<typename Stored<M>::type>::scalar;
};

template <class T>
constexpr auto fieldKeys() {
    return std::apply([](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; },
                      T::jsonFields());
}

template <class T, class M>
constexpr bool scalarField(const Field<T, M>&) {
    return ScalarField<M>;
}

// Whether every field of `T` reads from one value that is neither array nor
// object, under a key no other field of `T` uses.
template <class T>
constexpr bool flatFields() {
    const bool scalars = std::apply([](const auto&... f) { return (scalarField(f) && ...); }, T::jsonFields());
    const auto keys = fieldKeys<T>();
    for (std::size_t i = 0; i < keys.size(); ++i)
        for (std::size_t j = i + 1; j < keys.size(); ++j)
            if (keys[i] == keys[j]) return false;
    return scalars;
}
}  // namespace detail

template <Record T>
struct Codec<T> {
    static constexpr bool fieldTable = true;

    static Value encode(const T& record) {
        Value out = Value::object();
        std::apply([&](const auto&... f) { (detail::encodeField(out, record, f), ...); }, T::jsonFields());
        return out;
    }
    static T decode(const Value& in) {
        if (!in.is_object()) fail(JsonError::Kind::wrongFormat, "expected an object");
        T record{};
        std::apply([&](const auto&... f) { (detail::decodeField(detail::memberValue(in, f.key), record, f), ...); },
                   T::jsonFields());
        return record;
    }
    // From one value per field, in the order of `jsonFields()`; null for an
    // absent key.
    template <std::size_t N>
    static T decodeFields(const std::array<Value, N>& values) {
        T record{};
        std::size_t at = 0;
        std::apply([&](const auto&... f) { (detail::decodeField(&values[at++], record, f), ...); }, T::jsonFields());
        return record;
    }
};

// A record read from its fields' own values, without the whole tree: every
// field's codec reads one value that is neither array nor object (see
// `detail::flatFields`).
template <class T>
concept FlatRecord = Record<T> && requires {
    requires Codec<T>::fieldTable;
    requires detail::flatFields<T>();
};

// ---- entry points ---------------------------------------------------------

template <class T>
Value toValue(const T& value) {
    return Codec<T>::encode(value);
}

template <class T>
T fromValue(const Value& value) {
    return Codec<T>::decode(value);
}

template <class T>
std::string encode(const T& value) {
    return dump(toValue(value));
}

template <class T>
Bytes encodeBytes(const T& value) {
    return toBytes(encode(value));
}

// A flat record is read member by member, the same way as from the tree of
// `parse`; any other text and type goes through that tree.
template <class T>
T decode(std::string_view text) {
    if constexpr (FlatRecord<T>) {
        static constexpr auto keys = detail::fieldKeys<T>();
        std::array<Value, keys.size()> values;
        if (detail::readScalarMembers(text, keys, values)) return Codec<T>::decodeFields(values);
    }
    return fromValue<T>(parse(text));
}

template <class T>
T decode(const Bytes& body) {
    return decode<T>(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
}

}  // namespace orvia::json
