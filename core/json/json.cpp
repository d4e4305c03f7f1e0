/*
 * Parses and prints JSON, and reads chosen members of an object without building the whole tree.
 * Each way of reading checks the nesting first, so text that is too deep fails before a parser
 * runs. Member reading tries the On-Demand parser, then starts over with a streaming pass; if that
 * gives up too, the false result sends the caller to the full parse. Invalid text throws JsonError
 * instead.
 */
#include "core/json/json.hpp"

#include "core/json/ondemand_object.hpp"

namespace orvia::json {
namespace {

const char* describe(JsonError::Kind kind) {
    switch (kind) {
        case JsonError::Kind::missing:
            return "The data couldn\u2019t be read because it is missing.";
        case JsonError::Kind::wrongFormat:
            return "The data couldn\u2019t be read because it isn\u2019t in the correct format.";
        case JsonError::Kind::notEncodable:
            return "The data couldn\u2019t be written because it isn\u2019t in the correct format.";
    }
    return "The data couldn\u2019t be read.";
}

// Deepest nesting of arrays and objects, stopping early past `limit`.
std::size_t nestingDepth(std::string_view text, std::size_t limit) {
    // Only brackets outside strings count. Whether they match is left to the parser, since this
    // scan just bounds the depth.
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                inString = true;
                break;
            case '[':
            case '{':
                if (++depth > deepest) {
                    deepest = depth;
                    // Stops at limit + 1, which is enough for the caller's comparison and leaves
                    // the rest unread.
                    if (deepest > limit) return deepest;
                }
                break;
            case ']':
            case '}':
                // A stray closing bracket must not wrap the unsigned counter below zero.
                if (depth > 0) --depth;
                break;
            default:
                break;
        }
    }
    return deepest;
}

void checkNesting(std::string_view text) {
    // Each level takes a byte: a shorter text cannot nest too deep.
    if (text.size() > maximumDepth && nestingDepth(text, maximumDepth) > maximumDepth)
        fail(JsonError::Kind::wrongFormat, "nesting too deep");
}

// Parse events of one object, kept for the wanted keys only.
class ScalarMemberReader {
public:
    // Each event handler returns true to go on or false to stop the parser, and a stop sets either
    // invalid_ or needsTree_ to tell why. Both spans only refer to the caller's storage, which
    // must outlive the reader, and there must be a slot for each key.
    ScalarMemberReader(std::span<const std::string_view> keys, std::span<Value> slots) : keys_(keys), slots_(slots) {}

    bool invalid() const { return invalid_; }
    bool needsTree() const { return needsTree_; }

    bool null() { return take(Value()); }
    bool boolean(bool v) { return take(Value(v)); }
    bool number_integer(Value::number_integer_t v) { return take(Value(v)); }
    bool number_unsigned(Value::number_unsigned_t v) { return take(Value(v)); }
    bool number_float(Value::number_float_t v, const Value::string_t&) { return take(Value(v)); }
    bool string(Value::string_t& v) { return take(Value(v)); }
    bool binary(Value::binary_t&) { return giveUp(); }  // not in JSON text

    bool start_object(std::size_t) { return open(); }
    bool start_array(std::size_t) {
        if (depth_ == 0) return giveUp();
        return open();
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(Value::string_t& name) {
        // Keys of nested objects leave slot_ alone. It is none by then, because open() gives up
        // under a wanted key.
        if (depth_ != 1) return true;
        slot_ = none;
        for (std::size_t i = 0; i < keys_.size(); ++i) {
            if (keys_[i] == name) {
                slot_ = i;
                break;
            }
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        invalid_ = true;
        return false;
    }

private:
    static constexpr std::size_t none = static_cast<std::size_t>(-1);

    bool take(Value&& v) {
        if (depth_ == 0) return giveUp();  // a single value, no object
        // Only direct members are stored: for the key "a", {"a":1,"b":{"a":2}} leaves 1 in the
        // slot.
        if (depth_ == 1 && slot_ != none) slots_[slot_] = std::move(v);
        return true;
    }
    bool open() {
        // A slot holds a single value, so an array or object under a wanted key needs the tree.
        if (depth_ == 1 && slot_ != none) return giveUp();
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }
    bool giveUp() {
        needsTree_ = true;
        return false;
    }

    std::span<const std::string_view> keys_;
    std::span<Value> slots_;
    std::size_t depth_ = 0;  // 1 inside the outer object
    std::size_t slot_ = none;
    bool invalid_ = false;
    bool needsTree_ = false;
};

bool readStreaming(std::string_view text, std::span<const std::string_view> keys, std::span<Value> slots) {
    ScalarMemberReader reader(keys, slots);
    // After giving up, the rest of the text is unchecked and some slots may already be filled, so
    // a false result means the slots must not be used.
    if (Value::sax_parse(text.begin(), text.end(), &reader)) return true;
    if (reader.invalid()) fail(JsonError::Kind::wrongFormat, "not valid JSON");
    return false;
}

}  // namespace

// what() carries only the general description of the kind; the place of the failure is kept apart
// in detail().
JsonError::JsonError(Kind kind, std::string detail)
    : std::runtime_error(describe(kind)), kind_(kind), detail_(std::move(detail)) {}

void fail(JsonError::Kind kind, std::string detail) { throw JsonError(kind, std::move(detail)); }

Value parse(std::string_view text) {
    checkNesting(text);
    // With exceptions off, nlohmann returns a discarded value for bad input, so callers see a
    // JsonError and not the library's own exception type.
    Value value = Value::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) fail(JsonError::Kind::wrongFormat, "not valid JSON");
    return value;
}

bool detail::readScalarMembers(std::string_view text, std::span<const std::string_view> keys, std::span<Value> slots) {
    checkNesting(text);
    return readObjectOnDemand(text, keys, slots) || readStreaming(text, keys, slots);
}

bool detail::readScalarMembersStreaming(std::string_view text, std::span<const std::string_view> keys,
                                        std::span<Value> slots) {
    checkNesting(text);
    return readStreaming(text, keys, slots);
}

std::string dump(const Value& value) {
    // The -1 turns off indentation and line breaks, and false leaves non-ASCII characters
    // unescaped. The default error handler would throw on invalid UTF-8.
    return value.dump(-1, ' ', false, Value::error_handler_t::replace);
}

}  // namespace orvia::json
