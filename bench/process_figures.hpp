#pragma once
// Figures of another process read from /proc: its CPU time and its memory.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/types.h>

namespace orvia {

inline std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// utime + stime of /proc/<pid>/stat or /proc/<pid>/task/<tid>/stat, in
// clock ticks; the command name may hold spaces, so fields count from ')'.
inline long cpuTicks(const std::filesystem::path& stat) {
    const std::string text = readText(stat);
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14) utime = std::stol(field);
        if (index == 15) {
            stime = std::stol(field);
            break;
        }
    }
    return utime + stime;
}

// A "Name:   value" line of a /proc status-like file, as a number.
inline long long procField(const std::string& text, const std::string& name) {
    const auto at = text.find("\n" + name + ":");
    if (at == std::string::npos) return 0;
    return std::atoll(text.c_str() + at + name.size() + 2);
}

struct Memory {
    double rssMegabytes = 0, pssMegabytes = 0, privateMegabytes = 0;
    int threads = 0;
};

inline Memory memory(pid_t pid) {
    const std::filesystem::path proc = "/proc/" + std::to_string(pid);
    const std::string status = "\n" + readText(proc / "status");
    const std::string rollup = "\n" + readText(proc / "smaps_rollup");
    Memory result;
    result.rssMegabytes = static_cast<double>(procField(status, "VmRSS")) / 1024;
    result.threads = static_cast<int>(procField(status, "Threads"));
    result.pssMegabytes = static_cast<double>(procField(rollup, "Pss")) / 1024;
    result.privateMegabytes =
        static_cast<double>(procField(rollup, "Private_Clean") + procField(rollup, "Private_Dirty")) / 1024;
    return result;
}

}  // namespace orvia
