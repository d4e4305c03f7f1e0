/*
 * Climbs from a process towards its ancestors, one /proc entry at a time, collecting their
 * numbers.
 */
#include "platform/posix/process_lineage.hpp"

#include <fstream>
#include <sstream>
#include <string>

namespace orvia {

namespace {

constexpr int maximumAncestors = 8;

}  // namespace

std::set<std::int32_t> processLineage(std::int32_t processID) {
    std::set<std::int32_t> pids{processID};
    std::int32_t current = processID;
    for (int step = 0; step < maximumAncestors; ++step) {
        std::ifstream stat("/proc/" + std::to_string(current) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) break;
        // "pid (name) state ppid ...": the name may hold spaces and brackets.
        const auto close = line.rfind(')');
        if (close == std::string::npos) break;
        // From "12 (a) b) S 7" the last bracket leaves " S 7", so the parent is 7.
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        std::int32_t parent = 0;
        if (!(rest >> state >> parent) || parent < 2 || pids.contains(parent)) break;
        pids.insert(parent);
        current = parent;
    }
    // The set holds processID itself even when its entry could not be read.
    return pids;
}

}  // namespace orvia
