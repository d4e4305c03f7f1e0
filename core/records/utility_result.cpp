/*
 * Measures a result by encoding it completely, so each size or fit check costs a full encoding.
 */
#include "core/records/utility_result.hpp"

#include "core/wire/message_kind.hpp"

namespace orvia {

const Uuid& UtilityResult::unsolicitedID() {
    static const Uuid id{};
    return id;
}

std::optional<std::size_t> UtilityResult::encodedSize() const {
    try {
        return json::encode(*this).size();
    } catch (const json::JsonError&) {
        return std::nullopt;
    }
}

bool UtilityResult::fitsMessageBody() const {
    const auto size = encodedSize();
    // A result that cannot be encoded has no size and therefore does not fit.
    return size && *size <= bodyLimit(MessageKind::utilityResult);
}

}  // namespace orvia
