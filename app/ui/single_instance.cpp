#include "app/ui/single_instance.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "base/log.hpp"

namespace orvia::ui {

// The local socket is a plain Unix stream socket watched by the Qt event
// loop: the program needs no more of a network library for it.
struct SingleInstance::Caller {
    UniqueFd socket;
    std::unique_ptr<QSocketNotifier> readable;
    std::string received;
};

namespace {

// What a later launch writes; anything else is ignored.
constexpr char reopenRequest[] = "show\n";
constexpr std::size_t reopenRequestSize = sizeof reopenRequest - 1;
// Start-up wait of a launch: the lock is held only while a launch checks
// and listens.
constexpr int lockWaitMilliseconds = 5000;

std::optional<sockaddr_un> socketAddress(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) return std::nullopt;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// Whether a host listens at `path`; if so it has been asked to come forward.
// A host that listens takes the connection at once (the kernel queues it for
// the host's event loop), and the request fits the socket's buffer.
bool askRunningHost(const std::string& path) {
    const auto address = socketAddress(path);
    if (!address) return false;
    const UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) return false;
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) return false;
    const auto written = ::send(socket.get(), reopenRequest, reopenRequestSize, MSG_NOSIGNAL);
    return written >= 0;
}

}  // namespace

SingleInstance::~SingleInstance() {
    delete acceptor_;  // before its descriptor closes
    callers_.clear();
    if (listener_.get() >= 0) ::unlink(path_.c_str());
}

QString SingleInstance::defaultSocketPath() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation)).filePath("orvia-host");
}

std::unique_ptr<SingleInstance> SingleInstance::claim(const QString& socketPath) {
    QDir().mkpath(QFileInfo(socketPath).absolutePath());
    QLockFile lock(socketPath + ".lock");
    // Without the lock (a folder that cannot be written) the check still runs.
    const bool locked = lock.tryLock(lockWaitMilliseconds);
    const std::string path = socketPath.toStdString();
    if (askRunningHost(path)) return nullptr;

    std::unique_ptr<SingleInstance> instance(new SingleInstance);
    const auto address = socketAddress(path);
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    // Nothing answers at the path: a socket left there by a host that was
    // killed is replaced.
    ::unlink(path.c_str());
    const bool listening = address && listener.get() >= 0 &&
                           ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0 &&
                           ::chmod(path.c_str(), S_IRUSR | S_IWUSR) == 0 && ::listen(listener.get(), 8) == 0;
    if (listening) {
        instance->path_ = path;
        instance->listener_ = std::move(listener);
        instance->acceptor_ = new QSocketNotifier(instance->listener_.get(), QSocketNotifier::Read, instance.get());
        connect(instance->acceptor_, &QSocketNotifier::activated, instance.get(),
                [raw = instance.get()] { raw->accept(); });
    } else {
        // The host runs, but a later launch will not find it.
        const std::string reason = address ? std::strerror(errno) : "the path is too long";
        Logger("Host").error("Cannot listen for later launches at " + path + ": " + reason);
    }
    if (locked) lock.unlock();
    return instance;
}

void SingleInstance::accept() {
    for (;;) {
        UniqueFd socket(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (socket.get() < 0) return;
        auto caller = std::make_unique<Caller>();
        caller->socket = std::move(socket);
        caller->readable = std::make_unique<QSocketNotifier>(caller->socket.get(), QSocketNotifier::Read);
        connect(caller->readable.get(), &QSocketNotifier::activated, this, [this, raw = caller.get()] { read(raw); });
        callers_.push_back(std::move(caller));
    }
}

void SingleInstance::read(Caller* caller) {
    char bytes[reopenRequestSize];
    const std::size_t wanted = reopenRequestSize - caller->received.size();
    const auto count = ::recv(caller->socket.get(), bytes, wanted, 0);
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (count > 0) caller->received.append(bytes, static_cast<std::size_t>(count));
    const bool complete = caller->received.size() == reopenRequestSize;
    if (count > 0 && !complete) return;
    // The request is whole, or the caller went away or failed: it is done.
    const bool reopen = complete && caller->received == std::string(reopenRequest, reopenRequestSize);
    caller->readable->setEnabled(false);
    // The notifier goes once its signal has returned.
    caller->readable.release()->deleteLater();
    std::erase_if(callers_, [caller](const auto& held) { return held.get() == caller; });
    if (reopen && onReopen_) onReopen_();
}

}  // namespace orvia::ui
