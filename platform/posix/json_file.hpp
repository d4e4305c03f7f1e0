#pragma once
#include <filesystem>
#include <optional>

#include "core/json/json.hpp"

namespace orvia {

// The JSON object stored in `file`; none when the file is missing or
// unreadable, or holds anything but a JSON object (json::parse's rules).
std::optional<json::Value> readJsonObject(const std::filesystem::path& file);

}  // namespace orvia
