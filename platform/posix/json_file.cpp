#include "platform/posix/json_file.hpp"

#include <fstream>
#include <sstream>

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

}  // namespace orvia
