// The file actions of Controls: routed to the file offers and the library.
#include "core/orvia_error.hpp"
#include "services/utilities/system_utilities.hpp"
#include "services/utilities/utility_texts.hpp"

namespace orvia {

Task<UtilityResult> SystemUtilities::runFileAction(UtilityRequest request, std::function<bool()>) {
    if (request.action == UtilityRequest::Action::fileAccess) {
        throw OrviaError::invalid(utility_texts::fileAccessNeedsSession);
    }
    co_return UtilityResult(request.id, std::string(utility_texts::unsupportedAction));
}

}  // namespace orvia
