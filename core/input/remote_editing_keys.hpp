#pragma once
#include <array>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "core/input/input_command.hpp"

namespace orvia {

// The phone's keys for editing on the Mac: the virtual key codes of the
// letters and digits of a US keyboard, and the entry point for typing a text.
struct RemoteEditingKeys {
    RemoteEditingKeys() = delete;

    // Most bytes of UTF-8 that one typing request may carry.
    static constexpr std::size_t maximumTypingBytes = 65536;

    // Lower-case letter or digit to its ANSI virtual key code.
    static constexpr std::array<std::pair<char, std::uint16_t>, 36> keys{{
        {'a', 0},  {'b', 11}, {'c', 8},  {'d', 2},  {'e', 14}, {'f', 3},  {'g', 5},  {'h', 4},  {'i', 34},
        {'j', 38}, {'k', 40}, {'l', 37}, {'m', 46}, {'n', 45}, {'o', 31}, {'p', 35}, {'q', 12}, {'r', 15},
        {'s', 1},  {'t', 17}, {'u', 32}, {'v', 9},  {'w', 13}, {'x', 7},  {'y', 16}, {'z', 6},
        {'0', 29}, {'1', 18}, {'2', 19}, {'3', 20}, {'4', 21}, {'5', 23}, {'6', 22}, {'7', 26}, {'8', 28},
        {'9', 25},
    }};

    // The `text` commands that type `text` (1 to 64 KB of UTF-8). Fails with
    // "Write up to 64 KB of text, or send a file instead." for an empty or a
    // longer text.
    static std::vector<InputCommand> typingCommands(std::string_view text);
};

}  // namespace orvia
