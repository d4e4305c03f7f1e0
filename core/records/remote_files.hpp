#pragma once
// The phone's view of the Mac's files: one entry and one page of entries, the
// `filePage` payload of the `fileList` and `finderSelection` results.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/date.hpp"
#include "base/uuid.hpp"
#include "core/json/json.hpp"
#include "core/records/file_transfer.hpp"

namespace orvia {

// One file or folder shown to the phone, named by an item id that the Mac
// issued. Equal and hashed over all seven fields.
struct RemoteFileItem {
    Uuid id;
    std::string name;
    std::string location;  // root name and path below it; empty for roots
    bool directory = false;
    std::int64_t size = 0;             // 0 for folders
    std::optional<Date> modified;      // absent when the system gives none
    std::optional<bool> pinned;        // absent on roots; set separately

    RemoteFileItem() = default;
    RemoteFileItem(Uuid id_, std::string name_, std::string location_, bool directory_, std::int64_t size_,
                   std::optional<Date> modified_ = std::nullopt)
        : id(id_),
          name(std::move(name_)),
          location(std::move(location_)),
          directory(directory_),
          size(size_),
          modified(modified_) {}

    // The offer for downloading this item: its id, name and size.
    FileOffer offer() const { return FileOffer{id, name, size, std::nullopt}; }

    static constexpr auto jsonFields() {
        return std::tuple{json::field("id", &RemoteFileItem::id),
                          json::field("name", &RemoteFileItem::name),
                          json::field("location", &RemoteFileItem::location),
                          json::field("directory", &RemoteFileItem::directory),
                          json::field("size", &RemoteFileItem::size),
                          json::field("modified", &RemoteFileItem::modified),
                          json::field("pinned", &RemoteFileItem::pinned)};
    }
    bool operator==(const RemoteFileItem&) const = default;
};

// One page of items, with the roots and pinned folders shown above it.
struct RemoteFilePage {
    // The most items one page carries.
    static constexpr std::size_t maximumItems = 40;

    std::vector<RemoteFileItem> folders;
    std::vector<RemoteFileItem> items;
    std::optional<std::int64_t> nextOffset;  // absent on the last page
    std::optional<std::string> notice;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("folders", &RemoteFilePage::folders),
                          json::field("items", &RemoteFilePage::items),
                          json::field("nextOffset", &RemoteFilePage::nextOffset),
                          json::field("notice", &RemoteFilePage::notice)};
    }
    bool operator==(const RemoteFilePage&) const = default;
};

}  // namespace orvia

template <>
struct std::hash<orvia::RemoteFileItem> {
    std::size_t operator()(const orvia::RemoteFileItem& item) const noexcept {
        std::size_t h = std::hash<orvia::Uuid>{}(item.id);
        const auto mix = [&h](std::size_t value) { h ^= value + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
        mix(std::hash<std::string>{}(item.name));
        mix(std::hash<std::string>{}(item.location));
        mix(std::hash<bool>{}(item.directory));
        mix(std::hash<std::int64_t>{}(item.size));
        mix(item.modified ? std::hash<double>{}(item.modified->sinceReferenceDate) : 0x51);
        mix(item.pinned ? (*item.pinned ? 2u : 1u) : 0u);
        return h;
    }
};
