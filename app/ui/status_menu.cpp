/*
 * Turns the host's state into the ordered rows of the status menu, as plain data without any Qt
 * types. Optional rows depend on the connected name and the received files, while the status comes
 * first and the version last.
 */
#include "app/ui/status_menu.hpp"

namespace orvia::ui {

namespace {

StatusMenuRow separator() { return StatusMenuRow{.separator = true}; }

StatusMenuRow item(std::string title, StatusMenuAction action, std::string shortcut = {}) {
    return StatusMenuRow{.title = std::move(title), .action = action, .enabled = true, .shortcut = std::move(shortcut)};
}

// Leaves `enabled` false and the action at none, so the row is text that cannot be chosen.
StatusMenuRow label(std::string title) { return StatusMenuRow{.title = std::move(title)}; }

}  // namespace

std::vector<StatusMenuRow> statusMenuRows(const HostState& state, const std::string& versionLabel) {
    std::vector<StatusMenuRow> rows;
    rows.push_back(label(state.status));
    rows.push_back(separator());
    // A pending pairing changes only the title; both forms carry the same action.
    rows.push_back(item(state.pendingName ? "Review Pairing Request\u2026" : "Open Orvia\u2026", StatusMenuAction::open));
    if (state.connectedName) {
        rows.push_back(item("Send Files to iPhone\u2026", StatusMenuAction::send));
        rows.push_back(item("Disconnect", StatusMenuAction::disconnect));
    }
    if (!state.receivedFiles.empty()) rows.push_back(item("Show Received Files in Finder", StatusMenuAction::reveal));
    rows.push_back(separator());
    rows.push_back(item("iPhone Microphone\u2026", StatusMenuAction::microphone));
    rows.push_back(item("Quit Orvia", StatusMenuAction::quit, "Ctrl+Alt+Q"));
    rows.push_back(separator());
    rows.push_back(label(versionLabel));
    return rows;
}

}  // namespace orvia::ui
