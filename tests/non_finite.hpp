#pragma once
#include <limits>

// The values that no number of a record may take, for the tests of every
// folder that checks them.
namespace orvia {

inline constexpr double nan = std::numeric_limits<double>::quiet_NaN();
inline constexpr double inf = std::numeric_limits<double>::infinity();

}  // namespace orvia
