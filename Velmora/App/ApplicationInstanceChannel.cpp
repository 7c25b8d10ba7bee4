#include "Velmora/App/ApplicationInstanceChannel.h"

#include "Velmora/Sessions/ApplicationInstanceLock.h"
#include "platform/foundation/FileContents.h"

#include <QLocalServer>
#include <QLocalSocket>

#include <sys/stat.h>

namespace velmora {

namespace {

constexpr char presentRequest[] = "present\n";

} // namespace

std::optional<std::filesystem::path> ApplicationInstanceChannel::defaultSocketPath() {
    const auto runtime = ApplicationInstanceLock::runtimeDirectory();
    if (!runtime) return std::nullopt;
    const std::filesystem::path folder = *runtime / "velmora";
    try {
        platform::foundation::createPrivateDirectories(folder);
    } catch (const std::exception&) {
        // Judged below, with whatever stands there.
    }
    ::chmod(folder.c_str(), 0700);
    struct stat status {};
    // Only a private folder of the user's own holds the socket.
    if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::getuid() ||
        (status.st_mode & 077) != 0) {
        return std::nullopt;
    }
    return folder / "instance.socket";
}

bool ApplicationInstanceChannel::askRunningInstanceToPresent(const std::filesystem::path& socketPath) {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(socketPath.string()));
    if (!socket.waitForConnected(1000)) return false;
    socket.write(presentRequest);
    socket.flush();
    // The instance closes the line once it has read the request.
    socket.waitForDisconnected(2000);
    return true;
}

bool ApplicationInstanceChannel::listen(const std::filesystem::path& socketPath, std::function<void()> onPresent) {
    onPresent_ = std::move(onPresent);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    const QString name = QString::fromStdString(socketPath.string());
    if (!server_->listen(name)) {
        // A socket left by an instance that ended without removing it.
        QLocalServer::removeServer(name);
        if (!server_->listen(name)) return false;
    }
    connect(server_.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* connection = server_->nextPendingConnection()) {
            connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
            connect(connection, &QLocalSocket::readyRead, this, [this, connection] {
                if (!connection->canReadLine()) return;
                const QByteArray line = connection->readLine(64);
                connection->disconnectFromServer();
                if (line == presentRequest && onPresent_) onPresent_();
            });
        }
    });
    return true;
}

ApplicationInstanceChannel::ApplicationInstanceChannel() = default;
ApplicationInstanceChannel::~ApplicationInstanceChannel() = default;

} // namespace velmora
