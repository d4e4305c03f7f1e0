#pragma once
#include <string>
#include <vector>

#include "session/host_state.hpp"

namespace orvia::ui {

enum class StatusMenuAction { none, open, send, disconnect, reveal, microphone, quit };

// One row of the status icon's menu: a separator or an item.
struct StatusMenuRow {
    bool separator = false;
    std::string title;
    StatusMenuAction action = StatusMenuAction::none;
    bool enabled = false;
    std::string shortcut;  // a key sequence in portable text, or empty

    bool operator==(const StatusMenuRow&) const = default;
};

// The menu's rows for the host's state at the moment the menu opens, ending
// with `versionLabel`.
std::vector<StatusMenuRow> statusMenuRows(const HostState& state, const std::string& versionLabel);

}  // namespace orvia::ui
