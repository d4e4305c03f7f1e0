#include "platform/x11/picture_pool.hpp"

namespace orvia {

PicturePool::PicturePool(std::size_t count, std::size_t bytes) : shelf_(std::make_shared<Shelf>()) {
    for (std::size_t i = 0; i < count; ++i) shelf_->free.push_back(std::make_unique<std::uint8_t[]>(bytes));
}

std::shared_ptr<std::uint8_t[]> PicturePool::acquire() {
    std::unique_ptr<std::uint8_t[]> buffer;
    {
        std::lock_guard held(shelf_->mutex);
        if (shelf_->free.empty()) return nullptr;
        buffer = std::move(shelf_->free.back());
        shelf_->free.pop_back();
    }
    std::uint8_t* raw = buffer.release();
    return std::shared_ptr<std::uint8_t[]>(raw, [shelf = std::weak_ptr<Shelf>(shelf_)](std::uint8_t* pixels) {
        std::unique_ptr<std::uint8_t[]> returned(pixels);
        if (auto alive = shelf.lock()) {
            std::lock_guard held(alive->mutex);
            alive->free.push_back(std::move(returned));
        }
    });
}

}  // namespace orvia
