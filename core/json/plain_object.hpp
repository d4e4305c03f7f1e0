#pragma once
// The quick read of a message body in its everyday form: one object of
// numbers, booleans, nulls and plain text, as the peers write it.

#include <span>
#include <string_view>

#include "core/json/json.hpp"

namespace orvia::json::detail {

// Reads `text` as `readScalarMembers` does when it is an object whose values
// are all numbers, booleans, nulls or strings of printable ASCII without
// escapes, with members and whitespace as JSON allows. Returns false, with the
// slots back to null, for any other text, valid or not: it must go through
// the full parser, which alone judges and describes errors.
bool readPlainObject(std::string_view text, std::span<const std::string_view> keys, std::span<Value> slots);

}  // namespace orvia::json::detail
