#pragma once
#include <optional>
#include <vector>

#include "core/input/input_command.hpp"

namespace orvia {

// Pointer-move coalescing of a channel's outgoing input commands: moves never
// queue up behind one another. At most one move waits, only the newest
// survives, and it leaves as soon as no move is in flight. A non-move never
// overtakes the waiting move.
struct PointerWriteBuffer {
    int movesInFlight = 0;               // moves sent and not yet completed
    std::optional<InputCommand> latest;  // the newest move waiting to be sent

    // The commands to send now, in order.
    std::vector<InputCommand> enqueue(const InputCommand& command);

    // A sent move completed; returns the waiting move to send now, if any.
    std::optional<InputCommand> acknowledge();

    static bool isMove(const InputCommand& command) { return command.action == InputCommand::Action::move; }
};

}  // namespace orvia
