#pragma once
#include <memory>
#include <string>

#include <sdbus-c++/sdbus-c++.h>

#include "base/serial_queue.hpp"
#include "session/ports/file_revealer.hpp"

namespace orvia {

// Shows files through the desktop's file manager over the session bus
// (org.freedesktop.FileManager1 ShowItems): it opens their folder, selects
// them and raises its window. Calls run one at a time on the revealer's own
// queue.
class FileManagerRevealer final : public FileRevealer {
public:
    // How long one request may wait for the file manager.
    static constexpr std::uint64_t timeoutMicroseconds = 10'000'000;

    // `connection` is the session bus in the host, a private bus in tests.
    explicit FileManagerRevealer(std::unique_ptr<sdbus::IConnection> connection);
    // A revealer on the session bus, or none (after one log line) when the
    // bus cannot be reached.
    static std::unique_ptr<FileRevealer> create();
    ~FileManagerRevealer() override;
    FileManagerRevealer(const FileManagerRevealer&) = delete;
    FileManagerRevealer& operator=(const FileManagerRevealer&) = delete;

    Task<void> showItems(std::vector<std::filesystem::path> files) override;

    // The file URI of an absolute path, every byte but the unreserved ones
    // and "/" percent-encoded ("/tmp/a b" -> "file:///tmp/a%20b").
    static std::string fileURI(const std::filesystem::path& path);

private:
    void call(const std::vector<std::string>& uris);

    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IProxy> proxy_;
    // Last, so that a call still queued ends before the proxy goes.
    SerialQueue queue_{"dev.orvia.file-manager"};
};

}  // namespace orvia
