#pragma once
#include <unistd.h>

#include <utility>

namespace orvia {

// Owns one open file descriptor and closes it when it goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes the descriptor, ignoring an error.
    void reset() {
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    }
    // Closes the descriptor; returns close()'s result (errno is set on -1).
    // A file whose writes matter is closed this way, since close() may be
    // the first to report a failed write.
    int close() { return fd_ >= 0 ? ::close(std::exchange(fd_, -1)) : 0; }
    // Gives the descriptor up to a new owner (fdopen, fdopendir) that closes it.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

}  // namespace orvia
