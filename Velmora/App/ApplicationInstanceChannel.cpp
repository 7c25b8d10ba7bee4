#include "Velmora/App/ApplicationInstanceChannel.h"

#include "Velmora/Diagnostics/RuntimeDiagnostics.h"
#include "Velmora/Sessions/ApplicationInstanceLock.h"
#include "platform/foundation/FileContents.h"

#include <QDeadlineTimer>
#include <QFileSystemWatcher>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace velmora {

namespace {

using Constants = ApplicationInstanceChannelConstants;

constexpr char presentCommand[] = "present";
constexpr char displayField[] = "display=";
constexpr char presentedAnswer[] = "presented";
constexpr char anotherDisplayAnswer[] = "another-display";
constexpr char busyAnswer[] = "busy";

struct HandOverConstants {
    static constexpr int connectMilliseconds =
        static_cast<int>(ApplicationWaitConstants::Channel::connectSeconds * 1000);
    static constexpr int answerMilliseconds = static_cast<int>(ApplicationWaitConstants::Channel::answerSeconds * 1000);
    static constexpr qint64 maximumAnswerBytes = 256;
};

// What a request on a new connection met.
struct Reply {
    enum class Kind {
        // Nobody listens.
        refused,
        // The instance closed the line without an answer (one of an
        // earlier version that did not know the request, or one that
        // began to quit).
        closed,
        // No answer in time (an instance still starting, or busy).
        silent,
        answered,
    };
    Kind kind;
    // The answer's line, without its line feed.
    QByteArray line;
};

Reply ask(const std::filesystem::path& socketPath, const QByteArray& request) {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(socketPath.string()));
    if (!socket.waitForConnected(HandOverConstants::connectMilliseconds)) {
        const bool nobodyListens = socket.error() == QLocalSocket::ServerNotFoundError ||
                                   socket.error() == QLocalSocket::ConnectionRefusedError;
        return {nobodyListens ? Reply::Kind::refused : Reply::Kind::silent, {}};
    }
    socket.write(request);
    socket.flush();
    QByteArray answer;
    const QDeadlineTimer deadline(HandOverConstants::answerMilliseconds);
    while (!answer.contains('\n') && answer.size() < HandOverConstants::maximumAnswerBytes) {
        if (socket.bytesAvailable() == 0) {
            if (socket.state() != QLocalSocket::ConnectedState) break;
            if (deadline.hasExpired()) return {Reply::Kind::silent, {}};
            if (!socket.waitForReadyRead(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1))) &&
                socket.bytesAvailable() == 0 && socket.state() == QLocalSocket::ConnectedState) {
                return {Reply::Kind::silent, {}};
            }
        }
        answer += socket.read(HandOverConstants::maximumAnswerBytes - answer.size());
    }
    const auto end = answer.indexOf('\n');
    if (end < 0) return {Reply::Kind::closed, {}};
    return {Reply::Kind::answered, answer.left(end)};
}

// The display a request names: empty for a bare "present" (an earlier
// version's, which runs wherever the instance runs); nothing for a line
// that is no request. Fields of later versions are passed over.
std::optional<std::string> requestedDisplay(const QByteArray& line) {
    const QList<QByteArray> fields = line.split('\t');
    if (fields.front() != presentCommand) return std::nullopt;
    std::string display;
    for (qsizetype index = 1; index < fields.size(); ++index) {
        if (fields[index].startsWith(displayField)) display = fields[index].mid(sizeof displayField - 1).toStdString();
    }
    return display;
}

void logChannel(platform::log::LogType type, const std::string& message) {
    RuntimeDiagnostics::lifecycle().log(type, message);
}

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

InstanceHandOver ApplicationInstanceChannel::handOver(const std::filesystem::path& socketPath,
                                                      const std::string& display) {
    const QByteArray bare = QByteArray(presentCommand) + '\n';
    QByteArray request(presentCommand);
    if (!display.empty()) request += '\t' + QByteArray(displayField) + QByteArray::fromStdString(display) + '\n';
    Reply reply = ask(socketPath, display.empty() ? bare : request);
    if (reply.kind == Reply::Kind::closed && !display.empty()) {
        // An instance of an earlier version knows only the bare request.
        reply = ask(socketPath, bare);
    }
    switch (reply.kind) {
    case Reply::Kind::refused:
        return InstanceHandOver::notListening;
    case Reply::Kind::silent:
        return InstanceHandOver::unreachable;
    case Reply::Kind::closed:
        // An earlier version closes the line once it has read the request,
        // and presents its dashboard; this version always answers.
        return InstanceHandOver::earlierVersion;
    case Reply::Kind::answered:
        break;
    }
    if (reply.line == presentedAnswer) return InstanceHandOver::presented;
    if (reply.line == anotherDisplayAnswer) return InstanceHandOver::servesAnotherDisplay;
    // Busy with other connections.
    return InstanceHandOver::unreachable;
}

bool ApplicationInstanceChannel::listen(const std::filesystem::path& socketPath,
                                        std::function<bool(const std::string& display)> onPresent) {
    socketPath_ = socketPath;
    onPresent_ = std::move(onPresent);
    wanted_ = true;
    if (!relisten_) {
        relisten_ = std::make_unique<QTimer>();
        relisten_->setSingleShot(true);
        connect(relisten_.get(), &QTimer::timeout, this, [this] { keepListening(); });
    }
    if (!folderWatch_) {
        folderWatch_ = std::make_unique<QFileSystemWatcher>();
        connect(folderWatch_.get(), &QFileSystemWatcher::directoryChanged, this, [this] { keepListening(); });
    }
    return openServer();
}

void ApplicationInstanceChannel::stopListening() {
    wanted_ = false;
    if (relisten_) relisten_->stop();
    if (folderWatch_ && !folderWatch_->directories().isEmpty()) folderWatch_->removePaths(folderWatch_->directories());
    // Closing removes the socket file: a later launch finds nobody to hand
    // over to and waits for this instance's lock instead.
    server_.reset();
    socketFile_.reset();
    // Requests already accepted get no answer: the launches that sent them
    // look again.
    connections_ = std::make_unique<QObject>();
}

bool ApplicationInstanceChannel::isListening() const {
    return server_ && server_->isListening();
}

bool ApplicationInstanceChannel::openServer() {
    server_.reset();
    socketFile_.reset();
    lastOpened_ = std::chrono::steady_clock::now();
    // The folder may have gone with the socket; it is the user's private
    // runtime folder's own.
    const std::filesystem::path folder = socketPath_.parent_path();
    try {
        platform::foundation::createPrivateDirectories(folder);
    } catch (const std::exception&) {
    }
    const QString folderName = QString::fromStdString(folder.string());
    if (folderWatch_ && !folderWatch_->directories().contains(folderName)) folderWatch_->addPath(folderName);
    auto server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    const QString name = QString::fromStdString(socketPath_.string());
    if (!server->listen(name)) {
        // A socket left by an instance that ended without removing it.
        QLocalServer::removeServer(name);
        if (!server->listen(name)) {
            logChannel(platform::log::LogType::error, "Cannot listen for later launches at " + socketPath_.string() +
                                                          ": " + server->errorString().toStdString());
            listenAgainLater(Constants::relistenInterval);
            return false;
        }
    }
    connect(server.get(), &QLocalServer::newConnection, this, [this] { acceptConnections(); });
    server_ = std::move(server);
    struct stat status {};
    if (::lstat(socketPath_.c_str(), &status) == 0) socketFile_.emplace(status.st_dev, status.st_ino);
    return true;
}

bool ApplicationInstanceChannel::socketFileIsOurs() const {
    struct stat status {};
    return socketFile_ && ::lstat(socketPath_.c_str(), &status) == 0 && S_ISSOCK(status.st_mode) &&
           socketFile_->first == status.st_dev && socketFile_->second == status.st_ino;
}

void ApplicationInstanceChannel::listenAgainLater(std::chrono::milliseconds delay) {
    if (relisten_ && !relisten_->isActive()) relisten_->start(delay);
}

void ApplicationInstanceChannel::keepListening() {
    if (!wanted_ || (isListening() && socketFileIsOurs())) return;
    if (relisten_ && relisten_->isActive()) return;
    // Whatever else made a socket under the name meanwhile is not fought
    // over more often than this.
    const auto since = std::chrono::steady_clock::now() - lastOpened_;
    if (since < Constants::relistenInterval) {
        listenAgainLater(std::chrono::ceil<std::chrono::milliseconds>(Constants::relistenInterval - since));
        return;
    }
    // The toolkit closes the socket, and removes its file, when an accept
    // fails (no descriptor was left); or the file went another way.
    logChannel(platform::log::LogType::error,
               "The socket for later launches at " + socketPath_.string() + " was lost; listening again");
    openServer();
}

void ApplicationInstanceChannel::acceptConnections() {
    while (server_) {
        QLocalSocket* connection = server_->nextPendingConnection();
        if (!connection) break;
        connection->setParent(connections_.get());
        connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
        if (openConnections_ >= Constants::maximumConnections) {
            // Read what came, so that the close leaves the answer readable.
            connection->readAll();
            connection->write(QByteArray(busyAnswer) + '\n');
            connection->flush();
            connection->abort();
            connection->deleteLater();
            continue;
        }
        ++openConnections_;
        connect(connection, &QObject::destroyed, this, [this] { --openConnections_; });
        connection->setReadBufferSize(Constants::maximumRequestBytes);
        QTimer::singleShot(Constants::connectionDeadline, connection, [connection] { connection->abort(); });
        receive(*connection);
    }
    // An accept that failed has closed the server; it is made again a
    // while later rather than here, where the shortage that failed it
    // still is.
    if (server_ && !server_->isListening()) {
        logChannel(platform::log::LogType::error,
                   "Accepting a later launch failed: " + server_->errorString().toStdString());
        listenAgainLater(Constants::relistenInterval);
    }
}

void ApplicationInstanceChannel::receive(QLocalSocket& connection) {
    auto request = std::make_shared<QByteArray>();
    QLocalSocket* socket = &connection;
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, request] {
        while (socket->bytesAvailable() > 0) {
            if (socket->state() != QLocalSocket::ConnectedState) {
                socket->readAll();
                return;
            }
            // Only the bytes that are new are looked at: a long request
            // costs its length once.
            const QByteArray chunk =
                socket->read(std::max<qint64>(Constants::maximumRequestBytes - request->size(), 1));
            const auto newline = chunk.indexOf('\n');
            if (newline >= 0) {
                request->append(chunk.left(newline));
                answer(*socket, *request);
                return;
            }
            request->append(chunk);
            if (request->size() >= Constants::maximumRequestBytes) {
                socket->abort();
                return;
            }
        }
    });
}

void ApplicationInstanceChannel::answer(QLocalSocket& connection, const QByteArray& line) {
    const std::optional<std::string> display = requestedDisplay(line);
    if (!display) {
        connection.disconnectFromServer();
        return;
    }
    const bool served = onPresent_ && onPresent_(*display);
    connection.write(QByteArray(served ? presentedAnswer : anotherDisplayAnswer) + '\n');
    connection.disconnectFromServer();
}

ApplicationInstanceChannel::ApplicationInstanceChannel() : connections_(std::make_unique<QObject>()) {}

ApplicationInstanceChannel::~ApplicationInstanceChannel() {
    // Before the counter they report to goes.
    connections_.reset();
}

} // namespace velmora
