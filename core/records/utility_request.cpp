/*
 * Validates requests and translates between actions and wire names, leaving the rules for each
 * action to its table row.
 */
#include "core/records/utility_request.hpp"

#include <cstddef>

#include "core/orvia_error.hpp"
#include "core/records/utility_actions.hpp"

namespace orvia {
namespace {

using Action = UtilityRequest::Action;

// Every action has its wire name, in the order of the actions.
constexpr bool namesFollowTheActions() {
    const auto& cases = json::EnumNames<Action>::cases;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (static_cast<std::size_t>(cases[i].first) != i) return false;
    }
    // The loop alone would accept a list that lacks its last names, so the count is compared too.
    return cases.size() == UtilityRequest::actionCount;
}
static_assert(namesFollowTheActions(), "every Controls action needs its wire name, in order");

}  // namespace

void UtilityRequest::validate() const {
    // Runs before the row's check and for every action, even one without a check; exactly 65,536
    // bytes pass.
    if (text && text->size() > maximumTextBytes) {
        throw OrviaError::invalid("Text is too large. Send it as a file instead.");
    }
    const auto& row = utilityActionRow(action);
    if (row.accepts && !row.accepts(*this)) throw OrviaError::invalid(row.refusal);
}

std::optional<Action> UtilityRequest::actionFromName(std::string_view name) {
    return json::enumFromName<Action>(name);
}

std::string_view UtilityRequest::actionName(Action action) { return json::enumName(action); }

}  // namespace orvia
