#pragma once
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/unique_fd.hpp"

class QSocketNotifier;

namespace orvia::ui {

// The one running host of the user. The first launch listens on a local
// socket in the user's runtime folder; a later launch finds it there, asks it
// to bring its window forward and ends, so that no second host tries the
// ports. Built on the Qt main thread, before the host.
class SingleInstance final : public QObject {
public:
    ~SingleInstance() override;

    // The socket of this user's host: "orvia-host" in the runtime folder
    // ($XDG_RUNTIME_DIR).
    static QString defaultSocketPath();

    // Takes the place of the running host at `socketPath`, or, when a host
    // answers there, asks it to come forward and returns nothing. A socket
    // left behind by a host that was killed is replaced. Launches that race
    // are put in order by a lock file beside the socket.
    static std::unique_ptr<SingleInstance> claim(const QString& socketPath);

    // Called on the main thread when a later launch asks to come forward.
    void setOnReopen(std::function<void()> onReopen) { onReopen_ = std::move(onReopen); }

private:
    // A later launch's connection, until it has sent its request.
    struct Caller;

    SingleInstance() = default;
    void accept();
    void read(Caller* caller);

    std::string path_;  // removed when the host ends
    UniqueFd listener_;
    QSocketNotifier* acceptor_ = nullptr;
    std::vector<std::unique_ptr<Caller>> callers_;
    std::function<void()> onReopen_;
};

}  // namespace orvia::ui
