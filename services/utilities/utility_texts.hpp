/*
 * Collects complete sentences as compile-time C strings, with no placeholders to fill, so each can
 * be sent as it stands. Being `inline`, each constant is one object for the whole program, however
 * many sources include the header.
 */
#pragma once
// The fixed texts with which the Controls services answer the phone.

namespace orvia::utility_texts {

inline constexpr const char* sessionEnded = "Session ended.";
inline constexpr const char* sessionEndedWhileOpening = "Session ended while opening the app.";
inline constexpr const char* unsupportedAction = "Unsupported utility action.";
inline constexpr const char* noClipboardText = "The Mac clipboard doesn\u2019t contain text or a link.";
inline constexpr const char* clipboardTooLarge = "Clipboard text is too large. Send it as a file instead.";
inline constexpr const char* clipboardNotUpdated = "The Mac clipboard couldn\u2019t be updated.";
inline constexpr const char* refreshApps = "Refresh Apps and choose the app again.";
// The texts that mention diagnostics blame the mode the host runs in, not the device or the
// request.
inline constexpr const char* audioChangesDisabled = "Audio changes disabled in diagnostics.";
inline constexpr const char* outputUnavailable = "This output is no longer available.";
inline constexpr const char* outputNotSwitched = "macOS couldn\u2019t switch to this audio output.";
inline constexpr const char* inputSwitchingDisabled = "Microphone switching is disabled in diagnostics.";
inline constexpr const char* inputUnavailable = "This microphone is no longer available.";
inline constexpr const char* continuityRefused = "Use Orvia\u2019s iPhone input to keep phone controls available.";
inline constexpr const char* inputNotSwitched = "macOS couldn\u2019t switch to this microphone.";
inline constexpr const char* inputChanged = "The microphone changed. Refresh and try again.";
inline constexpr const char* playbackDisabled = "Playback actions disabled in diagnostics.";
inline constexpr const char* fileAccessNeedsSession = "File access requires a paired session.";
inline constexpr const char* finderDisabled = "Finder access is disabled in diagnostics.";
inline constexpr const char* routingDisabled = "Audio routing disabled in diagnostics.";
// Gives the reason together with the way out, since choosing the phone again on the same output
// would not help.
inline constexpr const char* hardwareVolumeOnly =
    "This Mac output uses hardware volume controls. Choose a controllable Mac output before selecting iPhone.";

}  // namespace orvia::utility_texts
