#include "Velmora/App/ApplicationInstanceChannel.h"

#include "Velmora/Diagnostics/RuntimeDiagnostics.h"
#include "Velmora/Sessions/ApplicationInstanceLock.h"
#include "platform/foundation/FileContents.h"

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QTimer>

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace velmora {

namespace {

using Constants = ApplicationInstanceChannelConstants;

constexpr char presentCommand[] = "present";
constexpr char quitCommand[] = "quit";
constexpr char displayField[] = "display=";
constexpr char versionField[] = "version=";
constexpr char buildField[] = "build=";
constexpr char presentedAnswer[] = "presented";
constexpr char anotherDisplayAnswer[] = "another-display";
constexpr char quittingAnswer[] = "quitting";
constexpr char busyAnswer[] = "busy";
// Before the socket's path in the abstract name, so that the name says
// whose it is.
constexpr char abstractPrefix[] = "velmora-instance:";

struct HandOverConstants {
    static constexpr int connectMilliseconds =
        static_cast<int>(ApplicationWaitConstants::Channel::connectSeconds * 1000);
    static constexpr int answerMilliseconds = static_cast<int>(ApplicationWaitConstants::Channel::answerSeconds * 1000);
    static constexpr qint64 maximumAnswerBytes = 256;
};

QString abstractName(const std::filesystem::path& socketPath) {
    return QString::fromLatin1(abstractPrefix) + QString::fromStdString(socketPath.string());
}

// The process at the other end of `socket`, as the kernel saw it connect or
// listen; nothing when it cannot say.
std::optional<ucred> peerOf(const QLocalSocket& socket) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
        return std::nullopt;
    }
    return credentials;
}

bool isThisUsers(const QLocalSocket& socket) {
    const auto peer = peerOf(socket);
    return peer && peer->uid == ::geteuid();
}

// A line to the instance: its socket file, else, where nobody listens
// there, the abstract socket of its name. Only a process of this user is
// talked to: anyone may listen under an abstract name.
struct Line {
    enum class Outcome {
        connected,
        // Nobody of this user listens.
        nobody,
        // No connection in time.
        silent,
    };
    std::unique_ptr<QLocalSocket> socket;
    Outcome outcome = Outcome::nobody;

    explicit Line(const std::filesystem::path& socketPath) {
        outcome = open(QString::fromStdString(socketPath.string()), false);
        if (outcome == Outcome::nobody) outcome = open(abstractName(socketPath), true);
    }

private:
    Outcome open(const QString& name, bool abstract) {
        socket = std::make_unique<QLocalSocket>();
        if (abstract) socket->setSocketOptions(QLocalSocket::AbstractNamespaceOption);
        socket->connectToServer(name);
        if (!socket->waitForConnected(HandOverConstants::connectMilliseconds)) {
            const bool nobodyListens = socket->error() == QLocalSocket::ServerNotFoundError ||
                                       socket->error() == QLocalSocket::ConnectionRefusedError;
            return nobodyListens ? Outcome::nobody : Outcome::silent;
        }
        if (!isThisUsers(*socket)) {
            socket->abort();
            return Outcome::nobody;
        }
        return Outcome::connected;
    }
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

Reply send(Line& line, const QByteArray& request) {
    switch (line.outcome) {
    case Line::Outcome::nobody:
        return {Reply::Kind::refused, {}};
    case Line::Outcome::silent:
        return {Reply::Kind::silent, {}};
    case Line::Outcome::connected:
        break;
    }
    QLocalSocket& socket = *line.socket;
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

Reply ask(const std::filesystem::path& socketPath, const QByteArray& request) {
    Line line(socketPath);
    return send(line, request);
}

QByteArray identityFields(const ApplicationBuildIdentity& identity) {
    return '\t' + QByteArray(versionField) + QByteArray::fromStdString(identity.version) + '\t' +
           QByteArray(buildField) + QByteArray::fromStdString(identity.build);
}

// A line's first field, and the value of each "name=" field after it;
// fields it does not know (a later version's) are passed over.
struct Fields {
    QByteArray command;
    std::optional<std::string> display;
    std::optional<ApplicationBuildIdentity> identity;

    explicit Fields(const QByteArray& line) {
        const QList<QByteArray> parts = line.split('\t');
        command = parts.front();
        std::optional<std::string> version;
        std::optional<std::string> build;
        for (qsizetype index = 1; index < parts.size(); ++index) {
            const QByteArray& part = parts[index];
            if (part.startsWith(displayField)) display = part.mid(sizeof displayField - 1).toStdString();
            if (part.startsWith(versionField)) version = part.mid(sizeof versionField - 1).toStdString();
            if (part.startsWith(buildField)) build = part.mid(sizeof buildField - 1).toStdString();
        }
        if (version) identity = ApplicationBuildIdentity{*version, build.value_or("")};
    }
};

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

InstanceAnswer ApplicationInstanceChannel::handOver(const std::filesystem::path& socketPath, const std::string& display,
                                                    const ApplicationBuildIdentity& own) {
    QByteArray request(presentCommand);
    if (!display.empty()) request += '\t' + QByteArray(displayField) + QByteArray::fromStdString(display);
    request += identityFields(own) + '\n';
    Reply reply = ask(socketPath, request);
    // An instance that took the line and closed it may have dropped it at
    // its deadline on a crowded machine: it is asked once more, since the
    // bare request that the earliest versions know presents on any display.
    if (reply.kind == Reply::Kind::closed) reply = ask(socketPath, request);
    if (reply.kind == Reply::Kind::closed) {
        // An instance of the earliest versions knows only the bare request.
        reply = ask(socketPath, QByteArray(presentCommand) + '\n');
    }
    switch (reply.kind) {
    case Reply::Kind::refused:
        return {InstanceHandOver::notListening};
    case Reply::Kind::silent:
        return {InstanceHandOver::unreachable};
    case Reply::Kind::closed:
        // The earliest versions close the line once they have read the
        // request, and present their dashboard; later ones answer.
        return {InstanceHandOver::earlierVersion};
    case Reply::Kind::answered:
        break;
    }
    const Fields answer(reply.line);
    if (answer.command == presentedAnswer) return {InstanceHandOver::presented, answer.identity};
    if (answer.command == anotherDisplayAnswer) return {InstanceHandOver::servesAnotherDisplay, answer.identity};
    if (answer.command == quittingAnswer) return {InstanceHandOver::quitting, answer.identity};
    // Busy with other connections.
    return {InstanceHandOver::unreachable, answer.identity};
}

bool ApplicationInstanceChannel::askToQuit(const std::filesystem::path& socketPath,
                                           const ApplicationBuildIdentity& own) {
    Line line(socketPath);
    if (line.outcome != Line::Outcome::connected) return false;
    // Held from before the request: the process it names is the one that
    // listens, whenever the signal goes. Its number is that of the process
    // that listened; were it gone (the line closed before anything was
    // asked), the number could be another's by now.
    const auto peer = peerOf(*line.socket);
    int process = peer ? static_cast<int>(::syscall(SYS_pidfd_open, peer->pid, 0)) : -1;
    pollfd closed{static_cast<int>(line.socket->socketDescriptor()), POLLRDHUP, 0};
    if (process >= 0 && (::poll(&closed, 1, 0) != 0)) {
        ::close(process);
        process = -1;
    }
    const Reply reply = send(line, QByteArray(quitCommand) + identityFields(own) + '\n');
    bool asked = reply.kind == Reply::Kind::answered && Fields(reply.line).command == quittingAnswer;
    if (reply.kind == Reply::Kind::closed && process >= 0) {
        // An earlier version closes the line on a request it does not know,
        // and quits on SIGTERM as on its tray's Quit.
        asked = ::syscall(SYS_pidfd_send_signal, process, SIGTERM, nullptr, 0) == 0;
        if (asked) logChannel(platform::log::LogType::info, "Asked the earlier Velmora to quit with SIGTERM");
    }
    if (process >= 0) ::close(process);
    return asked;
}

bool ApplicationInstanceChannel::listen(const std::filesystem::path& socketPath, const ApplicationBuildIdentity& own,
                                        Handlers handlers) {
    socketPath_ = socketPath;
    own_ = own;
    handlers_ = std::move(handlers);
    wanted_ = true;
    if (!relisten_) {
        relisten_ = std::make_unique<QTimer>();
        relisten_->setSingleShot(true);
        connect(relisten_.get(), &QTimer::timeout, this, [this] { keepListening(); });
    }
    openAbstractServer();
    return openServer();
}

void ApplicationInstanceChannel::stopListening() {
    wanted_ = false;
    if (relisten_) relisten_->stop();
    dropWatch();
    // Closing removes the socket file, and the abstract name goes too: a
    // later launch finds nobody to hand over to and waits for this
    // instance's lock (a quit may go on past the event loop, where nothing
    // would answer it).
    server_.reset();
    abstractServer_.reset();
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
    watchFolder();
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
    QLocalServer* listening = server.get();
    connect(listening, &QLocalServer::newConnection, this, [this, listening] { acceptConnections(*listening); });
    server_ = std::move(server);
    struct stat status {};
    if (::lstat(socketPath_.c_str(), &status) == 0) socketFile_.emplace(status.st_dev, status.st_ino);
    return true;
}

void ApplicationInstanceChannel::openAbstractServer() {
    if (abstractServer_ && abstractServer_->isListening()) return;
    auto server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::AbstractNamespaceOption);
    if (!server->listen(abstractName(socketPath_))) {
        // Taken by another program (anyone may take a name there), or no
        // descriptor left: the socket file still serves, and this is tried
        // again whenever the file is looked at.
        if (!missingAbstractSaid_) {
            logChannel(platform::log::LogType::error, "Cannot listen for later launches under the abstract name of " +
                                                          socketPath_.string() + ": " +
                                                          server->errorString().toStdString());
        }
        missingAbstractSaid_ = true;
        abstractServer_.reset();
        return;
    }
    missingAbstractSaid_ = false;
    QLocalServer* listening = server.get();
    connect(listening, &QLocalServer::newConnection, this, [this, listening] { acceptConnections(*listening); });
    abstractServer_ = std::move(server);
}

bool ApplicationInstanceChannel::socketFileIsOurs() const {
    struct stat status {};
    return socketFile_ && ::lstat(socketPath_.c_str(), &status) == 0 && S_ISSOCK(status.st_mode) &&
           socketFile_->first == status.st_dev && socketFile_->second == status.st_ino;
}

void ApplicationInstanceChannel::watchFolder() {
    const auto missing = [this](const char* what) {
        const int error = errno;
        if (missingWatchSaid_) return;
        missingWatchSaid_ = true;
        logChannel(platform::log::LogType::error,
                   std::string("Cannot watch the folder of the socket for later launches (") + what + ": " +
                       std::strerror(error) + "); a launch that finds the socket gone has it made again");
    };
    if (watchFd_ < 0) {
        watchFd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (watchFd_ < 0) return missing("no inotify instance");
        watchNotifier_ = std::make_unique<QSocketNotifier>(watchFd_, QSocketNotifier::Read);
        connect(watchNotifier_.get(), &QSocketNotifier::activated, this, [this] { readWatch(); });
    }
    if (watch_ >= 0) return;
    // What can take the socket's file away or put something in its place;
    // nothing else of the folder wakes the instance.
    constexpr std::uint32_t changes = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                      IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
    watch_ = ::inotify_add_watch(watchFd_, socketPath_.parent_path().c_str(), changes);
    if (watch_ < 0) return missing("no inotify watch");
    if (missingWatchSaid_) logChannel(platform::log::LogType::info, "The folder of the socket is watched again");
    missingWatchSaid_ = false;
}

void ApplicationInstanceChannel::readWatch() {
    alignas(inotify_event) char buffer[4096];
    bool concernsTheSocket = false;
    const std::string socketName = socketPath_.filename().string();
    while (true) {
        const ssize_t got = ::read(watchFd_, buffer, sizeof buffer);
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->mask & IN_IGNORED) watch_ = -1;
            if ((event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_Q_OVERFLOW)) ||
                (event->len > 0 && socketName == event->name)) {
                concernsTheSocket = true;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    if (concernsTheSocket) keepListening();
}

void ApplicationInstanceChannel::dropWatch() {
    watchNotifier_.reset();
    if (watchFd_ >= 0) ::close(watchFd_);
    watchFd_ = -1;
    watch_ = -1;
}

void ApplicationInstanceChannel::listenAgainLater(std::chrono::milliseconds delay) {
    if (relisten_ && !relisten_->isActive()) relisten_->start(delay);
}

void ApplicationInstanceChannel::keepListening() {
    if (!wanted_) return;
    if (isListening() && socketFileIsOurs()) {
        // A watch the system could not give before may be there now, and
        // the abstract socket, lost to a failed accept, is made again.
        watchFolder();
        openAbstractServer();
        return;
    }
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
    openAbstractServer();
    openServer();
}

void ApplicationInstanceChannel::acceptConnections(QLocalServer& server) {
    const bool abstract = &server == abstractServer_.get();
    bool reachedWithoutTheFile = false;
    while (QLocalSocket* connection = server.nextPendingConnection()) {
        connection->setParent(connections_.get());
        connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
        if (abstract && !isThisUsers(*connection)) {
            // Anyone may connect under an abstract name; only the user's own
            // launches are heard.
            connection->abort();
            connection->deleteLater();
            continue;
        }
        reachedWithoutTheFile = reachedWithoutTheFile || abstract;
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
    if (!server.isListening()) {
        // Made anew then, not here, inside its own signal.
        logChannel(platform::log::LogType::error,
                   "Accepting a later launch failed: " + server.errorString().toStdString());
        listenAgainLater(Constants::relistenInterval);
        return;
    }
    // A launch of this version comes here only where it found no socket
    // file: the file is looked at now, in place of a watch that may be
    // missing.
    if (reachedWithoutTheFile) keepListening();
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
    const Fields request(line);
    const bool presenting = request.command == presentCommand;
    if (!presenting && request.command != quitCommand) {
        connection.disconnectFromServer();
        return;
    }
    const auto reply = [&](const char* answer) {
        connection.write(QByteArray(answer) + identityFields(own_) + '\n');
        connection.disconnectFromServer();
    };
    if (!wanted_) return reply(quittingAnswer);
    if (!presenting) {
        reply(quittingAnswer);
        // After the answer is on its way: the quit stops this channel.
        if (handlers_.quit) QTimer::singleShot(0, this, [this] { handlers_.quit(); });
        return;
    }
    // A bare "present" is the earliest versions' launch, which runs
    // wherever the instance runs.
    const bool served = handlers_.present && handlers_.present(request.display.value_or(""), request.identity);
    reply(served ? presentedAnswer : anotherDisplayAnswer);
}

ApplicationInstanceChannel::ApplicationInstanceChannel() : connections_(std::make_unique<QObject>()) {}

ApplicationInstanceChannel::~ApplicationInstanceChannel() {
    // Before the counter they report to goes.
    connections_.reset();
    dropWatch();
}

} // namespace velmora
