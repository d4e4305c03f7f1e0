#include "core/json/json.hpp"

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
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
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
                    if (deepest > limit) return deepest;
                }
                break;
            case ']':
            case '}':
                if (depth > 0) --depth;
                break;
            default:
                break;
        }
    }
    return deepest;
}

}  // namespace

JsonError::JsonError(Kind kind, std::string detail)
    : std::runtime_error(describe(kind)), kind_(kind), detail_(std::move(detail)) {}

void fail(JsonError::Kind kind, std::string detail) { throw JsonError(kind, std::move(detail)); }

Value parse(std::string_view text) {
    if (nestingDepth(text, maximumDepth) > maximumDepth)
        fail(JsonError::Kind::wrongFormat, "nesting too deep");
    Value value = Value::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) fail(JsonError::Kind::wrongFormat, "not valid JSON");
    return value;
}

std::string dump(const Value& value) {
    return value.dump(-1, ' ', false, Value::error_handler_t::replace);
}

}  // namespace orvia::json
