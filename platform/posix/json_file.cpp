/*
 * Parses a whole file and lets through only a JSON object; JsonObjectFile hands that reading to
 * last_ as a function to call when needed.
 */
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
    // Malformed text and a valid array or number both end here, indistinguishable from a missing
    // file.
    return std::nullopt;
}

JsonObjectFile::JsonObjectFile(std::filesystem::path file, const Clocks& clocks)
    : file_(std::move(file)), last_(clocks) {}

std::optional<json::Value> JsonObjectFile::read() const {
    return last_.get(file_, [&] { return readJsonObject(file_); });
}

}  // namespace orvia
