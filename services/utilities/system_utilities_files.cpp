// The file actions of Controls: routed to the file offers and the library.
#include "files/library/file_actions.hpp"
#include "services/utilities/system_utilities.hpp"

namespace orvia {

Task<UtilityResult> SystemUtilities::runFileAction(UtilityRequest request, std::function<bool()> isCurrent) {
    co_return co_await performFileAction(*files_, std::move(request), allowsSideEffects_, std::move(isCurrent));
}

}  // namespace orvia
