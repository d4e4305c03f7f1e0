#pragma once
#include "core/records/utility_request.hpp"

namespace orvia {

// Who carries a Controls action out.
enum class UtilityActionRunner {
    // The session host itself: it touches the session's own state (screen
    // sharing, shortcuts, locking, file-access rights, Mac audio, the phone
    // microphone, the media player), and may hand a part to the services.
    session,
    // The Controls services (`HostUtilities::perform`).
    services,
    // The file offers and the file library, reached through the Controls
    // services.
    files,
};

// Whether a phone needs browsing rights for an action before it runs.
enum class UtilityFileAccess {
    none,
    required,
    // Required, except for a file that the Mac user offered explicitly.
    requiredUnlessOffered,
};

// Everything that decides how a Controls action is admitted, checked and
// routed, one row per action. Adding an action means its case in
// `UtilityRequest::Action` (with its wire name), its row here, and the code
// that performs it.
struct UtilityActionRow {
    UtilityRequest::Action action;
    // Runs at most once per id and session: a repeated id is answered from
    // the request ledger. Without it a repeated id simply runs again.
    bool usesLedger;
    // Counted by admission's one-second rate window.
    bool countsInRateWindow;
    UtilityFileAccess fileAccess;
    UtilityActionRunner runner;
    // The action's argument check: whether the request may run, and the text
    // the phone is shown otherwise. No check: any arguments pass.
    bool (*accepts)(const UtilityRequest& request);
    const char* refusal;
};

// The row of `action`.
const UtilityActionRow& utilityActionRow(UtilityRequest::Action action);

}  // namespace orvia
