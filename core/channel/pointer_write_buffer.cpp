/*
 * Counts moves out in enqueue and back in acknowledge, so each move that either method returns
 * needs one acknowledge once its send completes; non-moves need none.
 */
#include "core/channel/pointer_write_buffer.hpp"

#include <algorithm>
#include <utility>

namespace orvia {

std::vector<InputCommand> PointerWriteBuffer::enqueue(const InputCommand& command) {
    if (isMove(command) && movesInFlight >= 1) {
        latest = command;
        return {};
    }
    std::vector<InputCommand> now;
    // With one move in flight and another waiting, a non-move returns {waiting move, non-move} and
    // raises the count to 2.
    if (latest) {
        now.push_back(std::move(*latest));
        latest.reset();
        movesInFlight += 1;
    }
    now.push_back(command);
    if (isMove(command)) movesInFlight += 1;
    return now;
}

std::optional<InputCommand> PointerWriteBuffer::acknowledge() {
    movesInFlight = std::max(movesInFlight - 1, 0);
    if (movesInFlight != 0 || !latest) return std::nullopt;
    std::optional<InputCommand> next = std::move(latest);
    latest.reset();
    movesInFlight = 1;
    return next;
}

}  // namespace orvia
