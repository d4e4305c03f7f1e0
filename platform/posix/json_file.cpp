#include "platform/posix/json_file.hpp"

#include <fstream>
#include <sstream>
#include <utility>

namespace orvia {

std::optional<json::Value> readJsonObject(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    try {
        auto value = json::parse(text.str());
        if (value.is_object()) return value;
    } catch (const json::JsonError&) {
    }
    return std::nullopt;
}

JsonObjectFile::JsonObjectFile(std::filesystem::path file, const Clocks& clocks)
    : file_(std::move(file)), clocks_(clocks) {}

std::optional<json::Value> JsonObjectFile::read() const {
    // Stamped before the reading: a change made meanwhile gives the next
    // stamp another look, and the file is read again then.
    const auto stamp = FileStamp::of(file_);
    std::lock_guard lock(mutex_);
    if (stamp && last_ && last_->stamp == *stamp) return last_->object;
    auto object = readJsonObject(file_);
    if (stamp && stamp->settled(clocks_)) {
        last_ = Reading{*stamp, object};
    } else {
        last_.reset();
    }
    return object;
}

}  // namespace orvia
