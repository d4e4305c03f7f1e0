#pragma once
#include <filesystem>
#include <optional>

#include "base/clock.hpp"
#include "base/file_stamp.hpp"
#include "core/json/json.hpp"

namespace orvia {

// The JSON object stored in `file`; none when the file is missing or
// unreadable, or holds anything but a JSON object (json::parse's rules).
std::optional<json::Value> readJsonObject(const std::filesystem::path& file);

// readJsonObject for a file that is asked often and changes seldom: the
// file is read again only when its stamp has changed since the last
// reading (a stamp that has not settled is not trusted). Usable from any
// thread.
class JsonObjectFile {
public:
    explicit JsonObjectFile(std::filesystem::path file, const Clocks& clocks = SystemClocks::shared());

    std::optional<json::Value> read() const;

private:
    std::filesystem::path file_;
    StampedReading<std::optional<json::Value>> last_;
};

}  // namespace orvia
