#pragma once
// What the benchmarks measure with: the process's CPU time, and percentiles
// of collected times.
#include <sys/resource.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace orvia {

// CPU time of the whole process (all threads), in seconds.
inline double processSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The value nearest rank p·(n−1) of `values` sorted; 0 when there is none.
inline double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

// Times in milliseconds; a percentile is the value at rank ⌊p·n⌋ of them
// sorted.
class Times {
public:
    void add(double milliseconds) { values_.push_back(milliseconds); }

    double percentile(double p) {
        std::sort(values_.begin(), values_.end());
        return values_[std::min(values_.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values_.size())))];
    }

private:
    std::vector<double> values_;
};

}  // namespace orvia
