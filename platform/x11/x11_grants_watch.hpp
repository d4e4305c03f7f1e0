#pragma once
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.hpp"
#include "platform/x11/cached_permissions.hpp"
#include "platform/x11/permission_grants.hpp"
#include "platform/x11/x11_handles.hpp"

namespace orvia {

// Tells when the grants of `X11Permissions` may have changed, so that they
// are read again only then: the grants file changing (inotify on the file,
// its folder, or the nearest folder above it that exists, until the folder
// is made), and the X display going away or coming back (a connection of its
// own, whose descriptor says when the server closes it). While the display
// does not answer it tries to connect once a second, and tells when it
// answers again. A thread of its own sleeps until one of them has news.
//
// Without inotify (or with too many watches already) the file cannot be
// watched: `complete` then says so, and the cache reads the grants every
// second.
class X11GrantsWatch final : public GrantsChangeWatch {
public:
    // `display` names the X display; absent means $DISPLAY (none when unset).
    explicit X11GrantsWatch(std::filesystem::path grantsFile = PermissionGrantsFile::defaultPath(),
                            std::optional<std::string> display = std::nullopt);
    ~X11GrantsWatch() override { stop(); }
    X11GrantsWatch(const X11GrantsWatch&) = delete;
    X11GrantsWatch& operator=(const X11GrantsWatch&) = delete;

    void start(std::function<void()> maybeChanged) override;
    // Ends and joins the thread.
    void stop() override;
    bool complete() override { return fileWatched_.load(); }

    // Whether the display is watched now (for tests).
    bool displayWatched() const { return displayWatched_.load(); }

private:
    void run();
    // Watches the file and its folder (or the nearest existing ancestor);
    // false when inotify refuses.
    bool armFileWatches();
    // Reads the pending inotify events; whether one concerns the grants.
    bool readFileEvents();
    bool connectDisplay();
    // Reads what the display sent; false when the connection broke.
    bool drainDisplay();

    const std::filesystem::path file_;
    const std::optional<std::string> display_;
    std::function<void()> maybeChanged_;
    UniqueFd inotify_;
    UniqueFd stop_;  // an eventfd, written to end the thread
    std::vector<int> watches_;
    int folderWatch_ = -1;  // the file's own folder, when it exists
    XcbConnectionHandle connection_;
    std::atomic<bool> fileWatched_{false};
    std::atomic<bool> displayWatched_{false};
    std::thread thread_;
};

}  // namespace orvia
