/*
 * Compares the stored text with the new one: shared leading characters stay, each later old
 * character costs one key command, and the rest of the new text follows as text commands. The key
 * commands come first, because the old ending must be gone before the new one is typed. The stored
 * text is replaced last, so the next call compares against this result.
 */
#include "core/input/remote_text_buffer.hpp"

#include <unicode/utf8.h>

#include <algorithm>

#include "base/unicode.hpp"

namespace orvia {
namespace {

// Byte length of the Unicode scalar at `offset`; an ill-formed sequence
// counts as one unit of the length that the decoder skips.
std::size_t scalarLength(std::string_view text, std::size_t offset) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data() + offset);
    // A UTF-8 scalar takes at most 4 bytes, so the cap loses nothing and keeps the size within
    // int32_t.
    const auto length = static_cast<int32_t>(std::min<std::size_t>(text.size() - offset, 4));
    int32_t i = 0;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    (void)c;
    return static_cast<std::size_t>(i);
}

InputCommand typed(std::string piece) {
    return InputCommand(InputCommand::Action::text, 0, 0, std::move(piece), 0, 0);
}

}  // namespace

std::vector<InputCommand> RemoteTextBuffer::update(std::string_view text) {
    std::vector<InputCommand> commands;
    if (text == committed) return commands;

    const auto before = unicode::characters(committed);
    const auto after = unicode::characters(text);
    std::size_t common = 0;
    std::size_t commonBytes = 0;
    while (common < before.size() && common < after.size() && before[common] == after[common]) {
        commonBytes += after[common].size();
        ++common;
    }

    for (std::size_t i = common; i < before.size(); ++i)
        commands.emplace_back(InputCommand::Action::key, 0, 0, std::string(), deleteKey, 0);

    const std::string_view rest = text.substr(commonBytes);
    std::size_t pieceStart = 0;
    std::size_t offset = 0;
    while (offset < rest.size()) {
        const std::size_t length = scalarLength(rest, offset);
        // Cuts before the scalar that would not fit: with 8,190 bytes pending, a 4-byte scalar
        // starts a new piece.
        if (offset + length - pieceStart > maximumPieceBytes) {
            commands.push_back(typed(std::string(rest.substr(pieceStart, offset - pieceStart))));
            pieceStart = offset;
        }
        offset += length;
    }
    if (offset > pieceStart) commands.push_back(typed(std::string(rest.substr(pieceStart))));

    committed = std::string(text);
    return commands;
}

}  // namespace orvia
