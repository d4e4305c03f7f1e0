/*
 * Holds the compile-time table that decides how each Controls action is recorded, counted, checked
 * and routed. The small predicates above the table are its argument checks: a row points to one,
 * and `UtilityRequest::validate` calls it and throws the row's refusal when it returns false.
 * Lookup is plain indexing by the action's numeric value, so the rows must stand in enum order,
 * which static assertions enforce while compiling. The table is constant, so lookups share no
 * mutable state.
 */
#include "core/records/utility_actions.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <string_view>

namespace orvia {
namespace {

using Action = UtilityRequest::Action;
using Runner = UtilityActionRunner;
using Files = UtilityFileAccess;

// --- argument checks

bool isUuidText(const std::optional<std::string>& text) { return text && Uuid::parse(*text).has_value(); }

// A whole number within [0, limit]; NaN and infinities fail.
bool isWholeWithin(double value, double limit) {
    // Both ends count as inside: with a limit of 20,000, 0 and 20,000 pass, 20,001 fails the last
    // test, and 2.5 fails because its floor is 2.
    return std::isfinite(value) && std::floor(value) == value && value >= 0 && value <= limit;
}

// Checks presence and a length of 1 to 256 bytes only; whether such a device exists is not looked
// up here.
bool isDeviceID(const std::optional<std::string>& text) {
    return text && !text->empty() && text->size() <= UtilityRequest::maximumDeviceIDBytes;
}

// The view points into the request's own string, so it must not outlive the request. Absent and
// empty text look the same through it.
std::string_view textOrEmpty(const UtilityRequest& r) { return r.text ? std::string_view(*r.text) : std::string_view(); }

// Asks for presence only: an empty string passes, so an empty clipboard text is not refused here.
bool hasText(const UtilityRequest& r) { return r.text.has_value(); }
bool hasUuidText(const UtilityRequest& r) { return isUuidText(r.text); }
// Tests that a flag was sent, not what it says: false passes, as unmuting needs.
bool hasFlag(const UtilityRequest& r) { return r.flag.has_value(); }
bool hasDeviceID(const UtilityRequest& r) { return isDeviceID(r.text); }

// The bounds are inclusive, so silence (0) and full volume (1) both pass; an absent value fails
// before it is read.
bool isVolume(const UtilityRequest& r) { return r.value && std::isfinite(*r.value) && *r.value >= 0 && *r.value <= 1; }

// Both parts must be present, so a shortcut without modifiers has to send 0 rather than leave the
// field out. The key is unsigned and needs no lower bound.
bool isShortcut(const UtilityRequest& r) {
    // Masking out the allowed bits must leave nothing. 0x120000 lies inside 0x1E0000 and leaves 0,
    // so it passes; 0x10000 survives the mask and is refused.
    return r.key && *r.key <= UtilityRequest::maximumKeyCode && r.modifiers &&
           (*r.modifiers & ~UtilityRequest::allowedModifiers) == 0;
}

// Tested in this order; an absent text is tested as the empty text.
bool isSupportedPlayer(const UtilityRequest& r) {
    const auto text = textOrEmpty(r);
    return text == "all" || Uuid::parse(text).has_value() || text == "com.apple.Music" ||
           text == "com.spotify.client";
}

// The match is exact, including case and the single space: "next track" passes, "Next Track" does
// not.
bool isMediaCommand(const UtilityRequest& r) {
    const auto text = textOrEmpty(r);
    return text == "playpause" || text == "next track" || text == "previous track";
}

// No text (the whole computer), or one app of the audio-source list.
bool isAudioSource(const UtilityRequest& r) { return !r.text || Uuid::parse(*r.text).has_value(); }

// Either flag value passes, but it must be sent along with the folder's UUID text.
bool isFolderToPin(const UtilityRequest& r) { return r.flag && isUuidText(r.text); }

// Every argument is optional here; one that is present must be valid. A request with none of them
// passes.
bool isFileList(const UtilityRequest& r) {
    // Stricter than the general text limit that `validate` applies first, and counted in bytes, so
    // accented letters use up more than one each.
    if (r.text && r.text->size() > UtilityRequest::maximumSearchBytes) return false;
    if (r.fileLocation && !Uuid::parse(*r.fileLocation)) return false;
    if (r.value && !isWholeWithin(*r.value, UtilityRequest::maximumListOffset)) return false;
    return true;
}

// Unlike the list offset, both the offset and the file's UUID are mandatory.
bool isDownloadOffset(const UtilityRequest& r) {
    // Has to come first, because the next line dereferences the value.
    if (!r.value || !r.text) return false;
    // An offset of exactly 2^30 still passes.
    if (!isWholeWithin(*r.value, UtilityRequest::maximumDownloadOffset)) return false;
    return isUuidText(r.text);
}

// --- the table, in the order of the actions

constexpr bool ledger = true;
// The ledger and rate columns are both plain bools, so the compiler would accept them swapped;
// these names make a swap visible in the table.
constexpr bool noLedger = false;
constexpr bool counted = true;
constexpr bool uncounted = false;

// clang-format off
constexpr auto rows = std::to_array<UtilityActionRow>({
    // action                  ledger    rate       file access                   runner
    {Action::status,           noLedger, counted,   Files::none,                  Runner::services, nullptr, nullptr},
    {Action::clipboardRead,    noLedger, counted,   Files::none,                  Runner::services, nullptr, nullptr},
    {Action::clipboardWrite,   ledger,   counted,   Files::none,                  Runner::session,  hasText,
     "No text to send."},
    {Action::apps,             noLedger, counted,   Files::none,                  Runner::services, nullptr, nullptr},
    {Action::appIcon,          noLedger, counted,   Files::none,                  Runner::services, hasUuidText,
     "Choose an app from the refreshed list."},
    {Action::launchApp,        ledger,   counted,   Files::none,                  Runner::services, hasUuidText,
     "Choose an app from the refreshed list."},
    {Action::volume,           ledger,   counted,   Files::none,                  Runner::services, isVolume,
     "Invalid volume."},
    {Action::mute,             ledger,   counted,   Files::none,                  Runner::services, hasFlag,
     "Invalid mute state."},
    {Action::shortcut,         ledger,   counted,   Files::none,                  Runner::session,  isShortcut,
     "Invalid keyboard shortcut."},
    {Action::startScreen,      ledger,   counted,   Files::none,                  Runner::session,  nullptr, nullptr},
    {Action::stopScreen,       ledger,   counted,   Files::none,                  Runner::session,  nullptr, nullptr},
    {Action::outputDevice,     ledger,   counted,   Files::none,                  Runner::services, hasDeviceID,
     "Choose an audio output."},
    {Action::inputDevice,      ledger,   counted,   Files::none,                  Runner::session,  hasDeviceID,
     "Choose a microphone."},
    {Action::mediaSelect,      ledger,   counted,   Files::none,                  Runner::session,  isSupportedPlayer,
     "Choose a supported player."},
    {Action::mediaCommand,     ledger,   counted,   Files::none,                  Runner::services, isMediaCommand,
     "Invalid media action."},
    {Action::audioSources,     noLedger, counted,   Files::none,                  Runner::session,  nullptr, nullptr},
    {Action::audioStart,       ledger,   counted,   Files::none,                  Runner::session,  isAudioSource,
     "Refresh the audio app list."},
    {Action::audioStop,        ledger,   counted,   Files::none,                  Runner::session,  nullptr, nullptr},
    {Action::microphoneStart,  ledger,   counted,   Files::none,                  Runner::session,  nullptr, nullptr},
    {Action::microphoneStop,   ledger,   counted,   Files::none,                  Runner::session,  nullptr, nullptr},
    {Action::offeredFiles,     noLedger, counted,   Files::none,                  Runner::files,    nullptr, nullptr},
    {Action::fileAccess,       noLedger, counted,   Files::none,                  Runner::session,  hasFlag,
     "Choose whether to enable file access."},
    {Action::filePin,          noLedger, counted,   Files::required,              Runner::files,    isFolderToPin,
     "Choose a folder to pin."},
    {Action::fileList,         noLedger, counted,   Files::required,              Runner::files,    isFileList,
     "Invalid file search."},
    {Action::filePreview,      noLedger, counted,   Files::required,              Runner::files,    hasUuidText,
     "Choose a file from your Mac."},
    {Action::finderSelection,  noLedger, counted,   Files::required,              Runner::files,    nullptr, nullptr},
    {Action::downloadStart,    ledger,   counted,   Files::requiredUnlessOffered, Runner::files,    hasUuidText,
     "Choose an offered file."},
    // Pieces of a running download: neither recorded nor counted.
    {Action::downloadNext,     noLedger, uncounted, Files::requiredUnlessOffered, Runner::files,    isDownloadOffset,
     "Invalid download offset."},
    {Action::downloadCancel,   ledger,   counted,   Files::none,                  Runner::files,    hasUuidText,
     "Choose an offered file."},
    {Action::lock,             ledger,   counted,   Files::none,                  Runner::session,  nullptr, nullptr},
});
// clang-format on

// Every action has its row, in the order of the actions, and a row that
// checks its arguments names the refusal.
constexpr bool rowsFollowTheActions() {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Swapping the `filePin` and `fileList` rows, for example, would put value 23 at index 22
        // and stop the build.
        if (static_cast<std::size_t>(rows[i].action) != i) return false;
        // Check and refusal must be both set or both null, since `validate` passes on the refusal
        // as soon as a check fails.
        if ((rows[i].accepts == nullptr) != (rows[i].refusal == nullptr)) return false;
    }
    return true;
}
// Needed beside the order check, which walks only the rows that exist and would not notice a
// missing last row.
static_assert(rows.size() == UtilityRequest::actionCount, "every Controls action needs its row");
static_assert(rowsFollowTheActions(), "row i describes action i, with a refusal for its check");

}  // namespace

// Does no range check, so `action` must be one of the named enumerators. The reference stays valid
// for the whole run, as the table has static storage.
const UtilityActionRow& utilityActionRow(UtilityRequest::Action action) {
    return rows[static_cast<std::size_t>(action)];
}

}  // namespace orvia
