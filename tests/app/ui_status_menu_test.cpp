// The status icon's menu rows for the host's state when the menu opens.
#include "app/ui/status_menu.hpp"

#include <gtest/gtest.h>

namespace orvia::ui {
namespace {

// Each test fills in a HostState, passes it to statusMenuRows with a version text, and compares
// the titles of the whole menu in one go. Separators are written as "---", so a missing, extra or
// misplaced row or separator fails that comparison. The checks after it pick rows by index and
// therefore depend on the same order.
std::vector<std::string> titles(const std::vector<StatusMenuRow>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.separator ? "---" : row.title);
    return out;
}

TEST(StatusMenu, IdleHostHasNeitherSendNorDisconnect) {
    HostState state;
    state.status = "Ready to pair";
    const auto rows = statusMenuRows(state, "Version 1.0 (1)");
    EXPECT_EQ(titles(rows), (std::vector<std::string>{"Ready to pair", "---", "Open Orvia\u2026", "---",
                                                      "iPhone Microphone\u2026", "Quit Orvia", "---",
                                                      "Version 1.0 (1)"}));
    // The status line on top and the version at the bottom only inform, so neither can be chosen.
    EXPECT_FALSE(rows.front().enabled);
    EXPECT_FALSE(rows.back().enabled);
    EXPECT_EQ(rows[5].action, StatusMenuAction::quit);
    EXPECT_EQ(rows[5].shortcut, "Ctrl+Alt+Q");
    for (const auto& row : rows) {
        if (row.action != StatusMenuAction::quit) {
            EXPECT_TRUE(row.shortcut.empty()) << row.title;
        }
    }
}

TEST(StatusMenu, PendingRequestConnectedPhoneAndReceivedFiles) {
    HostState state;
    state.status = "Connected";
    // Each field brings its own rows: the pending name puts the review row where "Open Orvia…"
    // stood, the connected name adds sending and disconnecting, and a non-empty file list adds the
    // reveal row.
    state.pendingName = "Ada's iPhone";
    state.connectedName = "Ada's iPad";
    state.receivedFiles = {"/tmp/a.txt"};
    const auto rows = statusMenuRows(state, "v");
    EXPECT_EQ(titles(rows), (std::vector<std::string>{"Connected", "---", "Review Pairing Request\u2026",
                                                      "Send Files to iPhone\u2026", "Disconnect",
                                                      "Show Received Files in Finder", "---",
                                                      "iPhone Microphone\u2026", "Quit Orvia", "---", "v"}));
    const StatusMenuAction actions[] = {StatusMenuAction::open, StatusMenuAction::send, StatusMenuAction::disconnect,
                                        StatusMenuAction::reveal};
    // Rows 0 and 1 are the status and a separator, so i = 3 checks row 5, the reveal row.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(rows[2 + i].action, actions[i]);
        EXPECT_TRUE(rows[2 + i].enabled);
    }
}

}  // namespace
}  // namespace orvia::ui
