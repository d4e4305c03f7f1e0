#include "core/json/ondemand_object.hpp"

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include <simdjson.h>

namespace orvia::json::detail {
namespace {

namespace od = simdjson::ondemand;

// Longer bodies go to the streaming parser, so that no thread keeps a large
// copy or parser for a rare body.
constexpr std::size_t largestBody = 64 * 1024;

// The parser and the padded copy of the body that each decoding thread reuses.
struct OnDemandState {
    od::parser parser;
    std::string padded;
};

OnDemandState& threadState() {
    thread_local OnDemandState state;
    return state;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The text of a string that starts after its opening quote at `at`, when it
// holds no escape. simdjson has already refused the body if a string is left
// open or holds a control character or invalid UTF-8, which nlohmann refuses
// too; an escape is left to nlohmann, whose reading of it alone counts.
bool unescaped(const char* at, std::string_view& out) {
    const char* end = at;
    for (; *end != '"'; ++end)
        if (*end == '\\') return false;
    out = std::string_view(at, static_cast<std::size_t>(end - at));
    return true;
}

bool readValue(od::value& value, Value* out);

// A number, as nlohmann classes it: a whole number is unsigned, or signed when
// written with a minus; with a fraction or exponent it is a double. Whole
// numbers beyond 64 bits become doubles there, and are left to it.
bool readNumber(od::value& value, Value* out) {
    std::string_view token = value.raw_json_token();
    while (!token.empty() && isSpace(token.back())) token.remove_suffix(1);
    if (token.empty()) return false;
    const auto exponent = token.find_first_of("eE");
    if (exponent == std::string_view::npos && token.find('.') == std::string_view::npos) {
        if (token.front() == '-') {
            std::int64_t signedValue = 0;
            if (value.get_int64().get(signedValue)) return false;
            if (out) *out = static_cast<Value::number_integer_t>(signedValue);
        } else {
            std::uint64_t unsignedValue = 0;
            if (value.get_uint64().get(unsignedValue)) return false;
            if (out) *out = static_cast<Value::number_unsigned_t>(unsignedValue);
        }
        return true;
    }
    // simdjson 3.0 reads a fraction of more than 19 significant digits wrongly
    // (0.77777777777777777777 as 0.0399): such a number is left to nlohmann.
    int significant = 0;  // digits from the first that is not zero
    for (const char c : token.substr(0, exponent))
        if ((c >= '1' && c <= '9') || (c == '0' && significant > 0)) ++significant;
    if (significant > 19) return false;
    double number = 0;
    if (value.get_double().get(number)) return false;
    if (!std::isfinite(number)) return false;
    // Both round correctly otherwise; a result at or below the smallest normal
    // number is left to nlohmann unless every digit is zero.
    if (!std::isnormal(number) && significant > 0) return false;
    if (out) *out = static_cast<Value::number_float_t>(number);
    return true;
}

// Every member of `object`, read in full; the value of a key among `keys`
// goes into the slot at its position.
bool readMembers(od::object& object, std::span<const std::string_view> keys, std::span<Value> slots) {
    for (auto member : object) {
        od::field field;
        if (std::move(member).get(field)) return false;
        std::string_view key;
        if (!unescaped(field.key().raw(), key)) return false;
        Value* slot = nullptr;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (keys[i] == key) {
                slot = &slots[i];
                break;
            }
        }
        if (!readValue(field.value(), slot)) return false;
    }
    return true;
}

// An object under a key nobody reads, checked in full.
bool skipObject(od::value& value) {
    od::object object;
    if (value.get_object().get(object)) return false;
    return readMembers(object, {}, {});
}

bool skipArray(od::value& value) {
    od::array array;
    if (value.get_array().get(array)) return false;
    for (auto item : array) {
        od::value element;
        if (std::move(item).get(element)) return false;
        if (!readValue(element, nullptr)) return false;
    }
    return true;
}

// Reads one value in full, into `out` when given, which takes single values
// only. False when simdjson refuses it or its reading may differ from
// nlohmann's.
bool readValue(od::value& value, Value* out) {
    od::json_type type{};
    if (value.type().get(type)) return false;
    switch (type) {
        case od::json_type::string: {
            od::raw_json_string raw;
            if (value.get_raw_json_string().get(raw)) return false;
            std::string_view text;
            if (!unescaped(raw.raw(), text)) return false;
            if (out) *out = std::string(text);
            return true;
        }
        case od::json_type::boolean: {
            bool truth = false;
            if (value.get_bool().get(truth)) return false;
            if (out) *out = truth;
            return true;
        }
        case od::json_type::null: {
            bool isNull = false;
            if (value.is_null().get(isNull) || !isNull) return false;
            if (out) *out = nullptr;
            return true;
        }
        case od::json_type::number:
            return readNumber(value, out);
        case od::json_type::object:
            return !out && skipObject(value);
        case od::json_type::array:
            return !out && skipArray(value);
    }
    return false;
}

bool readObject(std::string_view text, std::span<const std::string_view> keys, std::span<Value> slots) {
    auto& state = threadState();
    state.padded.assign(text);
    state.padded.resize(text.size() + simdjson::SIMDJSON_PADDING, '\0');
    od::document document;
    if (state.parser.iterate(simdjson::padded_string_view(state.padded.data(), text.size(), state.padded.size()))
            .get(document))
        return false;
    od::object object;
    if (document.get_object().get(object) || !readMembers(object, keys, slots)) return false;
    // Nothing may follow the object.
    const char* rest = nullptr;
    return document.current_location().get(rest) == simdjson::OUT_OF_BOUNDS;
}

}  // namespace

bool readObjectOnDemand(std::string_view text, std::span<const std::string_view> keys, std::span<Value> slots) {
    if (text.size() <= largestBody && readObject(text, keys, slots)) return true;
    for (auto& slot : slots) slot = nullptr;
    return false;
}

}  // namespace orvia::json::detail
