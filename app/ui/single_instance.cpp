#include "app/ui/single_instance.hpp"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>

#include "base/log.hpp"

namespace orvia::ui {

namespace {

// What a later launch writes; anything else is ignored.
constexpr char reopenRequest[] = "show\n";
constexpr int reopenRequestSize = sizeof reopenRequest - 1;
// Start-up waits of a launch: the lock is held only while a launch checks
// and listens, and the running host answers from its event loop.
constexpr int lockWaitMilliseconds = 5000;
constexpr int answerWaitMilliseconds = 2000;

// Whether a host listens at `path`; if so it has been asked to come forward.
bool askRunningHost(const QString& path) {
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(answerWaitMilliseconds)) return false;
    socket.write(reopenRequest, reopenRequestSize);
    socket.waitForBytesWritten(answerWaitMilliseconds);
    socket.disconnectFromServer();
    return true;
}

}  // namespace

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultSocketPath() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation)).filePath("orvia-host");
}

std::unique_ptr<SingleInstance> SingleInstance::claim(const QString& socketPath) {
    QDir().mkpath(QFileInfo(socketPath).absolutePath());
    QLockFile lock(socketPath + ".lock");
    // Without the lock (a folder that cannot be written) the check still runs.
    const bool locked = lock.tryLock(lockWaitMilliseconds);
    if (askRunningHost(socketPath)) return nullptr;

    std::unique_ptr<SingleInstance> instance(new SingleInstance);
    instance->server_ = new QLocalServer(instance.get());
    instance->server_->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(socketPath);
    if (!instance->server_->listen(socketPath)) {
        // The host runs, but a later launch will not find it.
        Logger("Host").error("Cannot listen for later launches at " + socketPath.toStdString() + ": " +
                             instance->server_->errorString().toStdString());
    }
    connect(instance->server_, &QLocalServer::newConnection, instance.get(), [raw = instance.get()] { raw->accept(); });
    if (locked) lock.unlock();
    return instance;
}

void SingleInstance::accept() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->bytesAvailable() < reopenRequestSize) return;
            const bool reopen = socket->read(reopenRequestSize) == QByteArray(reopenRequest, reopenRequestSize);
            socket->disconnectFromServer();
            if (reopen && onReopen_) onReopen_();
        });
    }
}

}  // namespace orvia::ui
