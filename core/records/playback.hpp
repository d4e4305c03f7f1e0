#pragma once
// Media playback records of the Controls status: the players that can be
// chosen and what is playing now.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "core/json/json.hpp"

namespace orvia {

// One media player that the phone can choose; the name is not cut.
struct MediaPlayerInfo {
    std::string id;  // as used in `UtilityStatus.selectedPlayer`
    std::string name;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("id", &MediaPlayerInfo::id), json::field("name", &MediaPlayerInfo::name)};
    }
    bool operator==(const MediaPlayerInfo&) const = default;
};

// What is playing now.
struct PlaybackInfo {
    // Longest title and artist, in characters; the constructor cuts to it.
    static constexpr std::size_t textCharacters = 256;

    std::string playerID;
    std::string title;
    std::string artist;
    std::optional<bool> canControl;  // play and pause can be sent
    std::optional<bool> canSkip;     // next and previous can be sent
    std::optional<std::string> service;
    bool playing = false;

    PlaybackInfo() = default;
    // Keeps the first 256 characters of `title` and of `artist`.
    PlaybackInfo(std::string playerID, std::string_view title, std::string_view artist, bool playing);

    static constexpr auto jsonFields() {
        return std::tuple{json::field("playerID", &PlaybackInfo::playerID),
                          json::field("title", &PlaybackInfo::title),
                          json::field("artist", &PlaybackInfo::artist),
                          json::field("canControl", &PlaybackInfo::canControl),
                          json::field("canSkip", &PlaybackInfo::canSkip),
                          json::field("service", &PlaybackInfo::service),
                          json::field("playing", &PlaybackInfo::playing)};
    }
    bool operator==(const PlaybackInfo&) const = default;
};

}  // namespace orvia
