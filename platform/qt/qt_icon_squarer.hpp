#pragma once
#include "services/playback/player_scripts.hpp"

namespace orvia {

// Draws downloaded icon data (any image format Qt reads) over a whole
// transparent RGBA square, written as PNG. Any thread.
class QtIconSquarer final : public IconSquarer {
public:
    std::optional<Bytes> squarePNG(const Bytes& data, int side) override;
};

}  // namespace orvia
