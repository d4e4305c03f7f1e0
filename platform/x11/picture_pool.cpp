/*
 * Lends buffers from a shelf that the pool and the deleter of each lent buffer own together, so
 * the shelf outlives the pool while pixels are still out. Letting go of the last reference runs
 * the deleter, which puts the buffer back or, once the pool is closed, frees it. The shelf's mutex
 * guards the free list, the closed flag and the return callback.
 */
#include "platform/x11/picture_pool.hpp"

#include <utility>

namespace orvia {
namespace {

std::vector<PicturePool::Buffer> ordinaryBuffers(std::size_t count, std::size_t bytes) {
    std::vector<PicturePool::Buffer> buffers;
    for (std::size_t i = 0; i < count; ++i) buffers.push_back({new std::uint8_t[bytes], 0});
    return buffers;
}

}  // namespace

PicturePool::PicturePool(std::size_t count, std::size_t bytes)
    : PicturePool(ordinaryBuffers(count, bytes), [](Buffer buffer) { delete[] buffer.pixels; }) {}

PicturePool::PicturePool(std::vector<Buffer> buffers, std::function<void(Buffer)> free)
    : shelf_(std::make_shared<Shelf>()) {
    shelf_->free = std::move(buffers);
    shelf_->release = std::move(free);
}

PicturePool::~PicturePool() {
    std::vector<Buffer> free;
    {
        std::lock_guard held(shelf_->mutex);
        // Closing and emptying the list under one lock means each buffer is freed once: here if it
        // is on the shelf, by its deleter if it comes back later.
        shelf_->closed = true;
        shelf_->onReturn = nullptr;
        free.swap(shelf_->free);
    }
    for (const Buffer& buffer : free) shelf_->release(buffer);
}

std::optional<PicturePool::Lent> PicturePool::acquire() {
    Buffer buffer;
    {
        std::lock_guard held(shelf_->mutex);
        if (shelf_->free.empty()) return std::nullopt;
        // The one free longest: every buffer takes its turn, so all of them
        // are in use (and resident) from the first pictures on, rather than
        // as many as the busiest moment of a stream happened to need.
        buffer = shelf_->free.front();
        shelf_->free.erase(shelf_->free.begin());
    }
    auto pixels = std::shared_ptr<std::uint8_t[]>(buffer.pixels, [shelf = shelf_, tag = buffer.tag](std::uint8_t* raw) {
        const Buffer returned{raw, tag};
        {
            std::lock_guard held(shelf->mutex);
            if (!shelf->closed) {
                shelf->free.push_back(returned);
                if (shelf->onReturn) shelf->onReturn();
                return;
            }
        }
        shelf->release(returned);
    });
    return Lent{std::move(pixels), buffer.tag};
}

bool PicturePool::hasFree() const {
    std::lock_guard held(shelf_->mutex);
    return !shelf_->free.empty();
}

void PicturePool::setOnReturn(std::function<void()> callback) {
    // Declared before the lock and so destroyed after it: the old callback's captures are torn
    // down with the mutex released.
    std::function<void()> previous;
    std::lock_guard held(shelf_->mutex);
    previous = std::exchange(shelf_->onReturn, std::move(callback));
}

}  // namespace orvia
