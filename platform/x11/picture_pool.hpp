#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace orvia {

// A fixed number of picture buffers of one size, lent out as shared pixels
// that come back to the pool when the last holder lets go. A buffer carries a
// tag of its maker's (the X server's id of a shared-memory segment), so that
// it can be filled in place. Buffers are freed by the pool's `free` function:
// the free ones when the pool goes, a lent one when it comes back after that.
// A buffer that comes back while the pool lives calls the pool's `onReturn`
// (under the pool's lock: it must be short and must not touch the pool).
// Thread-safe.
class PicturePool {
public:
    struct Buffer {
        std::uint8_t* pixels = nullptr;
        std::uint32_t tag = 0;
    };
    struct Lent {
        std::shared_ptr<std::uint8_t[]> pixels;
        std::uint32_t tag = 0;
    };

    // `count` buffers of `bytes` bytes of ordinary memory, tagged 0.
    PicturePool(std::size_t count, std::size_t bytes);
    PicturePool(std::vector<Buffer> buffers, std::function<void(Buffer)> free);
    ~PicturePool();
    PicturePool(const PicturePool&) = delete;
    PicturePool& operator=(const PicturePool&) = delete;

    // The free buffer that came back first, or nothing when all are lent out.
    std::optional<Lent> acquire();

    // Whether a buffer is free.
    bool hasFree() const;

    // Called for every buffer that comes back from now on, until the pool goes.
    void setOnReturn(std::function<void()> callback);

private:
    struct Shelf {
        std::mutex mutex;
        std::vector<Buffer> free;
        bool closed = false;  // the pool is gone: returned buffers are freed
        std::function<void(Buffer)> release;
        std::function<void()> onReturn;
    };
    std::shared_ptr<Shelf> shelf_;
};

}  // namespace orvia
