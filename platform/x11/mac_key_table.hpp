#pragma once
#include <cstdint>
#include <optional>

namespace orvia::x11 {

// The X keysym of a macOS virtual key code (the codes of a US ANSI keyboard
// that the phone sends), unshifted; none for a code without a key here.
std::optional<std::uint32_t> keysymForMacKey(std::uint16_t key);

// The modifier keys that the flag bits of a key command stand for, in the
// order they are pressed: Shift (0x20000) -> Shift_L, Control (0x40000) ->
// Control_L, Option (0x80000) -> Alt_L, Command (0x100000) -> Super_L.
struct ModifierKeys {
    std::uint32_t keysyms[4] = {};
    int count = 0;
};
ModifierKeys modifierKeysyms(std::uint64_t flags);

}  // namespace orvia::x11
