/*
 * Finds an application's media players on the session bus, reads what they play and sends them
 * commands. The public coroutines wrap their work in guarded and run it on the queue, so the
 * private methods may block and share the connection without a lock. Each request starts with a
 * fresh playersOf, whose bus names state and call then use as addresses. The names from
 * browserScan come back as the mediaID of browserToggle.
 */
#include "platform/dbus/mpris_player_scripts.hpp"

#include <algorithm>
#include <map>

#include "base/completion.hpp"
#include "base/log.hpp"
#include "core/json/json.hpp"
#include "core/orvia_error.hpp"
#include "platform/dbus/freedesktop_names.hpp"
#include "platform/posix/process_lineage.hpp"

namespace orvia {

namespace {

const std::string busService = "org.freedesktop.DBus";
const std::string busPath = "/org/freedesktop/DBus";
const std::string playerPrefix = "org.mpris.MediaPlayer2.";
const std::string playerPath = "/org/mpris/MediaPlayer2";
const std::string playerInterface = "org.mpris.MediaPlayer2.Player";

// The host name of a web address ("https://www.example.com:8080/a" ->
// "www.example.com"); empty when it has none.
std::string hostOf(const std::string& url) {
    const auto scheme = url.find("://");
    if (scheme == std::string::npos) return "";
    auto start = scheme + 3;
    const auto end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (const auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
    // An IPv6 host has colons of its own, so it is cut at its bracket: "[::1]:8080" gives "[::1]".
    // Without a closing bracket, npos + 1 wraps to 0 and the result is empty.
    if (!authority.empty() && authority.front() == '[') return authority.substr(0, authority.find(']') + 1);
    return authority.substr(0, authority.find(':'));
}

std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Turns bus failures into the layer's texts.
template <class F>
auto guarded(F&& work) -> decltype(work()) {
    // Only bus errors are replaced. An OrviaError thrown inside the work, as by status when there
    // is no player, passes through unchanged.
    try {
        return work();
    } catch (const sdbus::Error&) {
        throw OrviaError::invalid(PlayerScripts::notAllowedText);
    }
}

}  // namespace

MprisPlayerScripts::MprisPlayerScripts(std::unique_ptr<sdbus::IConnection> connection, double timeoutSeconds)
    : connection_(std::move(connection)), timeoutMicroseconds_(static_cast<std::uint64_t>(timeoutSeconds * 1e6)) {}

MprisPlayerScripts::~MprisPlayerScripts() = default;

std::shared_ptr<PlayerScripts> MprisPlayerScripts::create() {
    try {
        return std::make_shared<MprisPlayerScripts>(sdbus::createSessionBusConnection());
    } catch (const sdbus::Error& error) {
        Logger("Playback").notice("The session bus is not available (" + error.getMessage() +
                                  "); media players cannot be asked what they play.");
        return nullptr;
    }
}

// Asks the bus for all names, keeps those with the player prefix, and asks for the process behind
// each. The lineage test also accepts players that run in a child process of the application. A
// failure of ListNames goes up to guarded, while a failed process lookup drops just that name.
std::vector<std::string> MprisPlayerScripts::playersOf(const RunningApplication& app) {
    auto bus = sdbus::createProxy(*connection_, busService, busPath);
    std::vector<std::string> names;
    bus->callMethod("ListNames").onInterface(busService).withTimeout(timeoutMicroseconds_).storeResultsTo(names);
    std::vector<std::string> players;
    for (const auto& name : names) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        if (name.rfind(playerPrefix, 0) != 0) continue;
        std::uint32_t pid = 0;
        try {
            bus->callMethod("GetConnectionUnixProcessID")
                .onInterface(busService)
                .withTimeout(timeoutMicroseconds_)
                .withArguments(name)
                .storeResultsTo(pid);
        } catch (const sdbus::Error&) {
            continue;  // it left the bus meanwhile
        }
        if (processLineage(static_cast<std::int32_t>(pid)).contains(app.processID)) players.push_back(name);
    }
    // The sorted order makes front() the same player in playerStatus and playerCommand as long as
    // the set of players is unchanged, whatever order the bus lists them in.
    std::sort(players.begin(), players.end());
    return players;
}

// Reads all properties in one call. One that is missing or has another type is no error but keeps
// the default of PlayerState: empty texts, no url, and canControl true. Only a failed call throws.
MprisPlayerScripts::PlayerState MprisPlayerScripts::state(const std::string& busName) {
    auto proxy = sdbus::createProxy(*connection_, busName, playerPath);
    std::map<std::string, sdbus::Variant> properties;
    proxy->callMethod("GetAll")
        .onInterface(freedesktop::propertiesInterface)
        .withTimeout(timeoutMicroseconds_)
        .withArguments(playerInterface)
        .storeResultsTo(properties);
    PlayerState result;
    if (auto found = properties.find("PlaybackStatus");
        found != properties.end() && found->second.containsValueOfType<std::string>()) {
        result.status = found->second.get<std::string>();
    }
    if (auto found = properties.find("CanControl");
        found != properties.end() && found->second.containsValueOfType<bool>()) {
        result.canControl = found->second.get<bool>();
    }
    auto found = properties.find("Metadata");
    if (found == properties.end() || !found->second.containsValueOfType<std::map<std::string, sdbus::Variant>>()) {
        return result;
    }
    const auto metadata = found->second.get<std::map<std::string, sdbus::Variant>>();
    if (auto title = metadata.find("xesam:title");
        title != metadata.end() && title->second.containsValueOfType<std::string>()) {
        result.title = title->second.get<std::string>();
    }
    if (auto artist = metadata.find("xesam:artist"); artist != metadata.end()) {
        if (artist->second.containsValueOfType<std::vector<std::string>>()) {
            const auto artists = artist->second.get<std::vector<std::string>>();
            // The separator is added only once there is some text: "A" and "B" give "A, B", while
            // an empty name followed by "B" gives "B". A player that sends one plain string is
            // accepted below.
            for (const auto& name : artists) result.artist += (result.artist.empty() ? "" : ", ") + name;
        } else if (artist->second.containsValueOfType<std::string>()) {
            result.artist = artist->second.get<std::string>();
        }
    }
    if (auto url = metadata.find("xesam:url"); url != metadata.end() && url->second.containsValueOfType<std::string>()) {
        result.url = url->second.get<std::string>();
    }
    return result;
}

void MprisPlayerScripts::call(const std::string& busName, const std::string& method) {
    auto proxy = sdbus::createProxy(*connection_, busName, playerPath);
    proxy->callMethod(method).onInterface(playerInterface).withTimeout(timeoutMicroseconds_).storeResultsTo();
}

// Answers with title, artist and state in lower case, for the first player only. No player gives
// the same error text as a bus failure.
std::vector<std::string> MprisPlayerScripts::status(const RunningApplication& app) {
    const auto players = playersOf(app);
    if (players.empty()) throw OrviaError::invalid(notAllowedText);
    const auto player = state(players.front());
    const std::string playbackState = lowercase(player.status);
    // A stopped player's title and artist are not used, even if it still reports them. A missing
    // status is empty, not "stopped", and so reaches the line below.
    if (playbackState == "stopped") return {"Nothing playing", "", playbackState};
    return {player.title, player.artist, playbackState};
}

std::vector<std::string> MprisPlayerScripts::scan(const RunningApplication& app) {
    std::vector<std::string> found;
    auto players = playersOf(app);
    // Cut after the sort, so the first 32 by name stay. This also bounds the scan, since each
    // player may take up to the whole timeout.
    if (players.size() > maximumMedia) players.resize(maximumMedia);
    for (const auto& name : players) {
        PlayerState player;
        // Caught for each player, because an error that reached guarded would fail the whole scan.
        try {
            player = state(name);
        } catch (const sdbus::Error&) {
            continue;  // this media does not answer; the others may
        }
        const json::Value item{{"title", player.title.substr(0, 256)},
                               {"artist", player.artist.substr(0, 256)},
                               {"playing", player.status == "Playing"},
                               {"controls", player.canControl},
                               {"host", player.url ? hostOf(*player.url) : std::string()}};
        // A bus name cannot contain a tab, so the first tab ends the name and the JSON follows it.
        found.push_back(name + "\t" + item.dump());
    }
    // With nothing found the list holds one empty string, so it is never empty.
    if (found.empty()) found.emplace_back();
    return found;
}

// Each piece of work is a named local before it is awaited: GCC 12 copies a
// lambda temporary inside a co_await expression bitwise.
Task<bool> MprisPlayerScripts::hasPlayer(RunningApplication app) {
    // The outer lambda holds its own copy of app because it runs later, on the queue. The inner
    // one may refer to it, since guarded calls it at once.
    auto work = [this, app] { return guarded([&] { return !playersOf(app).empty(); }); };
    co_return co_await runOn(queue_, std::move(work));
}

Task<std::vector<std::string>> MprisPlayerScripts::playerStatus(RunningApplication app) {
    auto work = [this, app] { return guarded([&] { return status(app); }); };
    co_return co_await runOn(queue_, std::move(work));
}

Task<std::vector<std::string>> MprisPlayerScripts::browserScan(RunningApplication app) {
    auto work = [this, app] { return guarded([&] { return scan(app); }); };
    co_return co_await runOn(queue_, std::move(work));
}

Task<std::vector<std::string>> MprisPlayerScripts::playerCommand(RunningApplication app, std::string command) {
    // Only these three words lead to a method name. Other text leaves it empty and is refused
    // before any bus call, so the caller's text is never sent as a method.
    std::string method;
    if (command == "playpause") method = "PlayPause";
    if (command == "next track") method = "Next";
    if (command == "previous track") method = "Previous";
    if (method.empty()) throw OrviaError::invalid(notCreatedText);
    auto work = [this, app, method] {
        return guarded([&] {
            const auto players = playersOf(app);
            if (players.empty()) throw OrviaError::invalid(notAllowedText);
            // Goes to the first player in name order, the one that playerStatus describes.
            call(players.front(), method);
            return std::vector<std::string>{""};
        });
    };
    co_return co_await runOn(queue_, std::move(work));
}

Task<std::vector<std::string>> MprisPlayerScripts::browserToggle(RunningApplication app, std::string mediaID) {
    auto work = [this, app, mediaID] {
        return guarded([&] {
            const auto players = playersOf(app);
            // A media that is gone, or not the browser's, is simply not found.
            if (std::find(players.begin(), players.end(), mediaID) == players.end()) {
                return std::vector<std::string>{""};
            }
            call(mediaID, "PlayPause");
            return std::vector<std::string>{"sent"};
        });
    };
    co_return co_await runOn(queue_, std::move(work));
}

}  // namespace orvia
