#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/input/input_command.hpp"

namespace orvia {

// The phone's mirror of a text field on the Mac: turns each edit of the local
// field into the Delete presses and typed pieces that repeat it remotely.
struct RemoteTextBuffer {
    static constexpr std::uint16_t deleteKey = 51;
    // Most UTF-8 bytes in one `text` command.
    static constexpr std::size_t maximumPieceBytes = 8192;

    std::string committed;  // what the Mac's field is believed to hold

    // The commands that turn `committed` into `text`: one Delete for each
    // character after the common prefix (compared by user-perceived
    // characters), then the rest of `text` in pieces of at most 8,192 bytes,
    // cut only between Unicode scalars. `committed` becomes `text`.
    std::vector<InputCommand> update(std::string_view text);
};

}  // namespace orvia
