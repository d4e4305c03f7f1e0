#pragma once
#include <cstdint>
#include <set>

namespace orvia {

// The process and up to eight of its ancestors, read from /proc; the walk
// stops at a process that cannot be read, at a parent below 2 and at one
// already seen.
std::set<std::int32_t> processLineage(std::int32_t processID);

}  // namespace orvia
