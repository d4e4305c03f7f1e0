#pragma once
// Where a process's resident memory lies, from /proc/<pid>/smaps: the
// mappings grouped by what they hold (a file by its name, the X server's
// shared-memory pictures, glibc's malloc arenas, thread stacks, other
// anonymous blocks), each with its resident, proportional and anonymous
// kilobytes.
#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace orvia {

struct MappingGroup {
    std::string name;
    long long rss = 0, pss = 0, anonymous = 0;  // kB
    int mappings = 0;
};

namespace memory_map_detail {

struct Mapping {
    std::uint64_t start = 0, end = 0;
    std::string permissions, path;
    long long rss = 0, pss = 0, anonymous = 0;
};

inline std::vector<Mapping> mappingsOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
    std::vector<Mapping> out;
    std::string line;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        const auto dash = line.find('-');
        if (dash != std::string::npos && dash < line.find(' ') && (colon == std::string::npos || colon > dash + 1)) {
            std::istringstream fields(line);
            std::string range, offset, device, inode;
            Mapping mapping;
            fields >> range >> mapping.permissions >> offset >> device >> inode;
            std::getline(fields >> std::ws, mapping.path);
            mapping.start = std::strtoull(range.c_str(), nullptr, 16);
            mapping.end = std::strtoull(range.c_str() + dash + 1, nullptr, 16);
            out.push_back(std::move(mapping));
            continue;
        }
        if (out.empty() || colon == std::string::npos) continue;
        const std::string key = line.substr(0, colon);
        const long long value = std::atoll(line.c_str() + colon + 1);
        if (key == "Rss") out.back().rss = value;
        else if (key == "Pss") out.back().pss = value;
        else if (key == "Anonymous") out.back().anonymous = value;
    }
    return out;
}

// What an anonymous mapping is: glibc puts a thread's stack above a guard
// without access, and a thread arena's heap at a 64 MB boundary, the rest of
// its 64 MB reserved without access.
inline std::string anonymousKind(const std::vector<Mapping>& all, std::size_t index) {
    constexpr std::uint64_t arenaSpan = 64ull << 20;
    const Mapping& m = all[index];
    const bool guardBelow = index > 0 && all[index - 1].end == m.start && all[index - 1].permissions == "---p" &&
                            all[index - 1].path.empty() && all[index - 1].end - all[index - 1].start <= (64u << 10);
    if (m.start % arenaSpan == 0 && m.end - m.start <= arenaSpan) return "[malloc arenas]";
    if (guardBelow) return "[thread stacks]";
    return "[anonymous blocks]";
}

inline std::string groupName(const std::vector<Mapping>& all, std::size_t index) {
    const std::string& path = all[index].path;
    if (path.empty()) return anonymousKind(all, index);
    if (path.rfind("/SYSV", 0) == 0) return "[shared-memory pictures]";
    if (path.front() != '/') return path;
    auto name = path.substr(path.rfind('/') + 1);
    // libfoo.so.1.2.3 and its segments count as libfoo.so.
    if (const auto so = name.find(".so"); so != std::string::npos) name = name.substr(0, so + 3);
    return name;
}

}  // namespace memory_map_detail

// The groups of `pid`'s mappings, largest resident first.
inline std::vector<MappingGroup> memoryMap(pid_t pid) {
    using namespace memory_map_detail;
    const auto all = mappingsOf(pid);
    std::map<std::string, MappingGroup> groups;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].rss == 0) continue;
        const auto name = groupName(all, i);
        auto& group = groups[name];
        group.name = name;
        group.rss += all[i].rss;
        group.pss += all[i].pss;
        group.anonymous += all[i].anonymous;
        ++group.mappings;
    }
    std::vector<MappingGroup> out;
    for (auto& [name, group] : groups) out.push_back(group);
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.rss > b.rss; });
    return out;
}

// Prints the groups of at least `leastKilobytes` resident, the rest summed,
// in MB, to stderr under `title`.
inline void printMemoryMap(const std::string& title, const std::vector<MappingGroup>& groups,
                           long long leastKilobytes = 256) {
    std::fprintf(stderr, "%s (MB: rss pss anonymous, mappings)\n", title.c_str());
    MappingGroup rest{"(others)"};
    MappingGroup total{"(total)"};
    for (const auto& group : groups) {
        total.rss += group.rss;
        total.pss += group.pss;
        total.anonymous += group.anonymous;
        total.mappings += group.mappings;
        if (group.rss >= leastKilobytes) {
            std::fprintf(stderr, "  %-34s %7.1f %7.1f %7.1f %4d\n", group.name.c_str(), group.rss / 1024.0,
                         group.pss / 1024.0, group.anonymous / 1024.0, group.mappings);
            continue;
        }
        rest.rss += group.rss;
        rest.pss += group.pss;
        rest.anonymous += group.anonymous;
        rest.mappings += group.mappings;
    }
    for (const auto* line : {&rest, &total}) {
        std::fprintf(stderr, "  %-34s %7.1f %7.1f %7.1f %4d\n", line->name.c_str(), line->rss / 1024.0,
                     line->pss / 1024.0, line->anonymous / 1024.0, line->mappings);
    }
}

// Prints, in MB, the groups whose resident memory changed by at least
// `leastKilobytes` from `before` to `after`, and the change of the total.
inline void printMemoryMapChange(const std::string& title, const std::vector<MappingGroup>& before,
                                 const std::vector<MappingGroup>& after, long long leastKilobytes = 64) {
    std::map<std::string, std::pair<long long, long long>> rss;  // before, after
    for (const auto& group : before) rss[group.name].first = group.rss;
    for (const auto& group : after) rss[group.name].second = group.rss;
    std::fprintf(stderr, "%s (MB: rss before, after, change)\n", title.c_str());
    long long total = 0;
    for (const auto& [name, pair] : rss) {
        const long long change = pair.second - pair.first;
        total += change;
        if (change >= leastKilobytes || change <= -leastKilobytes) {
            std::fprintf(stderr, "  %-34s %7.1f %7.1f %+7.2f\n", name.c_str(), pair.first / 1024.0,
                         pair.second / 1024.0, change / 1024.0);
        }
    }
    std::fprintf(stderr, "  %-34s %7s %7s %+7.2f\n", "(total)", "", "", total / 1024.0);
}

}  // namespace orvia
