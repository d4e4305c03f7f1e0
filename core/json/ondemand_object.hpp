#pragma once
// The quick read of a message body in its everyday form, through simdjson's
// On-Demand parser: one object whose wanted members hold single values.

#include <span>
#include <string_view>

#include "core/json/json.hpp"

namespace orvia::json::detail {

// Reads `text` as `readScalarMembers` does, when simdjson accepts it and its
// reading is surely the one of nlohmann's parser: an object whose wanted
// members hold numbers, booleans, nulls or strings without escapes, with
// keys without escapes. Returns false, with the slots back to null, for any
// other text, valid or not: it must go through nlohmann's parser, which alone
// judges and describes errors.
bool readObjectOnDemand(std::string_view text, std::span<const std::string_view> keys, std::span<Value> slots);

}  // namespace orvia::json::detail
