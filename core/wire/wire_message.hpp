#pragma once
#include <utility>

#include "base/bytes.hpp"
#include "core/json/json.hpp"
#include "core/wire/message_kind.hpp"

namespace orvia {

// One message in memory.
struct WireMessage {
    MessageKind kind{};
    Bytes body;

    WireMessage() = default;
    WireMessage(MessageKind k, Bytes b) : kind(k), body(std::move(b)) {}

    // A message whose body is `value` encoded by the JSON rules; an encoding
    // failure (json::JsonError) reaches the caller.
    template <class T>
    static WireMessage make(MessageKind kind, const T& value) {
        return WireMessage(kind, json::encodeBytes(value));
    }

    // The body decoded by the JSON rules; throws json::JsonError.
    template <class T>
    T decode() const {
        return json::decode<T>(body);
    }

    bool operator==(const WireMessage&) const = default;
};

}  // namespace orvia
