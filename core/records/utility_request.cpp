#include "core/records/utility_request.hpp"

#include <cmath>

#include "core/orvia_error.hpp"

namespace orvia {
namespace {

using Action = UtilityRequest::Action;

[[noreturn]] void refuse(const char* text) { throw OrviaError::invalid(text); }

bool isUuidText(const std::optional<std::string>& text) { return text && Uuid::parse(*text).has_value(); }

// A whole number within [0, limit]; NaN and infinities fail.
bool isWholeWithin(double value, double limit) {
    return std::isfinite(value) && std::floor(value) == value && value >= 0 && value <= limit;
}

bool isDeviceID(const std::optional<std::string>& text) {
    return text && !text->empty() && text->size() <= UtilityRequest::maximumDeviceIDBytes;
}

bool isSupportedPlayer(std::string_view text) {
    return text == "all" || Uuid::parse(text).has_value() || text == "com.apple.Music" ||
           text == "com.spotify.client";
}

bool isMediaCommand(std::string_view text) {
    return text == "playpause" || text == "next track" || text == "previous track";
}

bool isValidFileList(const UtilityRequest& r) {
    if (r.text && r.text->size() > UtilityRequest::maximumSearchBytes) return false;
    if (r.fileLocation && !Uuid::parse(*r.fileLocation)) return false;
    if (r.value && !isWholeWithin(*r.value, UtilityRequest::maximumListOffset)) return false;
    return true;
}

bool isValidDownloadNext(const UtilityRequest& r) {
    if (!r.value || !r.text) return false;
    if (!isWholeWithin(*r.value, UtilityRequest::maximumDownloadOffset)) return false;
    return isUuidText(r.text);
}

}  // namespace

void UtilityRequest::validate() const {
    if (text && text->size() > maximumTextBytes) refuse("Text is too large. Send it as a file instead.");
    const std::string_view textOrEmpty = text ? std::string_view(*text) : std::string_view();

    switch (action) {
        case Action::clipboardWrite:
            if (!text) refuse("No text to send.");
            break;
        case Action::appIcon:
        case Action::launchApp:
            if (!isUuidText(text)) refuse("Choose an app from the refreshed list.");
            break;
        case Action::volume:
            if (!value || !std::isfinite(*value) || !(*value >= 0 && *value <= 1)) refuse("Invalid volume.");
            break;
        case Action::mute:
            if (!flag) refuse("Invalid mute state.");
            break;
        case Action::shortcut:
            if (!key || *key > maximumKeyCode || !modifiers || (*modifiers & ~allowedModifiers) != 0)
                refuse("Invalid keyboard shortcut.");
            break;
        case Action::outputDevice:
            if (!isDeviceID(text)) refuse("Choose an audio output.");
            break;
        case Action::inputDevice:
            if (!isDeviceID(text)) refuse("Choose a microphone.");
            break;
        case Action::mediaSelect:
            if (!isSupportedPlayer(textOrEmpty)) refuse("Choose a supported player.");
            break;
        case Action::mediaCommand:
            if (!isMediaCommand(textOrEmpty)) refuse("Invalid media action.");
            break;
        case Action::audioStart:
            if (text && !Uuid::parse(*text)) refuse("Refresh the audio app list.");
            break;
        case Action::fileAccess:
            if (!flag) refuse("Choose whether to enable file access.");
            break;
        case Action::filePin:
            if (!flag || !isUuidText(text)) refuse("Choose a folder to pin.");
            break;
        case Action::fileList:
            if (!isValidFileList(*this)) refuse("Invalid file search.");
            break;
        case Action::filePreview:
            if (!isUuidText(text)) refuse("Choose a file from your Mac.");
            break;
        case Action::downloadStart:
        case Action::downloadCancel:
            if (!isUuidText(text)) refuse("Choose an offered file.");
            break;
        case Action::downloadNext:
            if (!isValidDownloadNext(*this)) refuse("Invalid download offset.");
            break;
        case Action::status:
        case Action::clipboardRead:
        case Action::apps:
        case Action::startScreen:
        case Action::stopScreen:
        case Action::audioSources:
        case Action::audioStop:
        case Action::microphoneStart:
        case Action::microphoneStop:
        case Action::offeredFiles:
        case Action::finderSelection:
        case Action::lock:
            break;
    }
}

std::optional<Action> UtilityRequest::actionFromName(std::string_view name) {
    return json::enumFromName<Action>(name);
}

std::string_view UtilityRequest::actionName(Action action) { return json::enumName(action); }

}  // namespace orvia
