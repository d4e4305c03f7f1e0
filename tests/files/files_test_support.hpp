#pragma once
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/bytes.hpp"
#include "base/manual_executor.hpp"
#include "base/task.hpp"
#include "testing/child_process.hpp"
#include "testing/pump_until.hpp"
#include "testing/temporary_folder.hpp"

namespace orvia::testing {

inline void writeFile(const std::filesystem::path& path, const Bytes& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
}

inline Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What ImageMagick's identify reads in `path`: "<format> <width> <height>",
// or "" when it reads nothing.
inline std::string identifyPicture(const std::filesystem::path& path) {
    auto result = runProgram({"identify", "-format", "%m %w %h", path.string()}, 30);
    if (result.exitCode != 0) return "";
    while (!result.output.empty() && result.output.back() == '\n') result.output.pop_back();
    return result.output;
}

// Bytes that differ from position to position.
inline Bytes patternBytes(std::size_t size, unsigned seed = 7) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 31 + seed + i / 251) & 0xff);
    return bytes;
}

// Whether files in `folder` can carry user extended attributes.
inline bool supportsUserAttributes(const std::filesystem::path& folder) {
    const auto probe = folder / "attribute-probe";
    writeFile(probe, {});
    const bool ok = ::setxattr(probe.c_str(), "user.orvia.probe", "1", 1, 0) == 0;
    std::filesystem::remove(probe);
    return ok;
}

// Runs the task that `make` starts on `main` until it ends; returns its
// result or throws its error.
template <class F>
auto runTask(ManualExecutor& main, F make) {
    auto task = spawn(main, std::move(make));
    if (!pumpUntil([&] { return main.runUntilIdle(); }, [&] { return task.done(); })) throw std::runtime_error("The task did not finish.");
    return task.takeResult();
}

}  // namespace orvia::testing
