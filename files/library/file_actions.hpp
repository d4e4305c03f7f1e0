#pragma once
#include <functional>

#include "base/task.hpp"
#include "core/records/utility_request.hpp"
#include "core/records/utility_result.hpp"
#include "files/library/host_file_offers.hpp"

namespace orvia {

// The file actions of Controls requests, as the Controls executor hands them
// to the file offers and the file library: the actions whose row in the
// Controls action table names the files as their runner, and `fileAccess`
// (always refused here: the session host answers it).

// Runs one file action of a request that was validated and found current.
// Never throws: a failure is the result's error. After each wait inside a
// listing, a preview or the file manager's selection, `isCurrent` is asked
// again and "Session ended." is answered when it gives false; pins and
// downloads answer what the library and the offers produce.
// `allowsSideEffects` false refuses the file manager's selection. Main
// executor.
Task<UtilityResult> performFileAction(HostFileOffers& files, UtilityRequest request, bool allowsSideEffects,
                                      std::function<bool()> isCurrent);

}  // namespace orvia
