#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace orvia {

// A fixed number of picture buffers of one size, lent out as shared pixels
// that come back to the pool when the last holder lets go. A buffer returned
// after the pool is gone is freed. Thread-safe.
class PicturePool {
public:
    PicturePool(std::size_t count, std::size_t bytes);

    // A free buffer to fill, or null when all are lent out.
    std::shared_ptr<std::uint8_t[]> acquire();

private:
    struct Shelf {
        std::mutex mutex;
        std::vector<std::unique_ptr<std::uint8_t[]>> free;
    };
    std::shared_ptr<Shelf> shelf_;
};

}  // namespace orvia
