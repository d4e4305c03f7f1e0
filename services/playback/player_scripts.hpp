#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "base/task.hpp"
#include "services/audio/audio_capture_system.hpp"

namespace orvia {

// The layer that asks media players and browsers what they play and sends
// them commands. Every answer is a list of texts:
// - `playerStatus`: the title, the artist and the player's state in lower
//   case ("playing", "paused", "stopped"); a stopped player answers
//   "Nothing playing", "" and "stopped".
// - `browserScan`: one item per media of the browser (at most 32), each the
//   media's identifier, a tab character and a JSON object with `title`,
//   `artist`, `playing`, `controls` and `host`; one empty text when there is
//   none.
// - the commands: what the player answered, at least one text.
// Failures throw OrviaError with `notCreatedText` (the request could not be
// made) or `notAllowedText` (the player refused, failed or did not answer
// within 3 s).
class PlayerScripts {
public:
    static constexpr const char* notCreatedText = "The player command could not be created.";
    static constexpr const char* notAllowedText = "The player did not allow this action.";
    static constexpr double timeoutSeconds = 3;

    virtual ~PlayerScripts() = default;

    // Whether `app` runs a media player of its own that can be asked.
    virtual Task<bool> hasPlayer(RunningApplication app) = 0;
    virtual Task<std::vector<std::string>> playerStatus(RunningApplication app) = 0;
    virtual Task<std::vector<std::string>> browserScan(RunningApplication app) = 0;
    // `command` is one of "playpause", "next track", "previous track".
    virtual Task<std::vector<std::string>> playerCommand(RunningApplication app, std::string command) = 0;
    // Toggles play and pause of the media `mediaID` of a scan; a media that
    // is gone is not an error.
    virtual Task<std::vector<std::string>> browserToggle(RunningApplication app, std::string mediaID) = 0;
};

// Fetches a web service's icon.
class SiteIconFetcher {
public:
    virtual ~SiteIconFetcher() = default;
    // The data at `address` (GET, at most 2 s), or none when the fetch
    // fails; reads no more than `limit` + 1 bytes.
    virtual Task<std::optional<Bytes>> fetch(std::string address, std::size_t limit) = 0;
};

// Draws an image as a square picture.
class IconSquarer {
public:
    virtual ~IconSquarer() = default;
    // `data` decoded as an image and drawn over the whole `side`×`side`
    // transparent square, as PNG; none when it is not an image.
    virtual std::optional<Bytes> squarePNG(const Bytes& data, int side) = 0;
};

}  // namespace orvia
