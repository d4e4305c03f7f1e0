/*
 * Diffs the text against a fresh, empty buffer, so the commands hold typed pieces only and no
 * Delete presses.
 */
#include "core/input/remote_editing_keys.hpp"

#include "core/input/remote_text_buffer.hpp"
#include "core/orvia_error.hpp"

namespace orvia {

std::vector<InputCommand> RemoteEditingKeys::typingCommands(std::string_view text) {
    if (text.empty() || text.size() > maximumTypingBytes)
        throw OrviaError::invalid("Write up to 64 KB of text, or send a file instead.");
    RemoteTextBuffer buffer;
    return buffer.update(text);
}

}  // namespace orvia
