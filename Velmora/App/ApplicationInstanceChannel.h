#pragma once

#include "Velmora/App/ApplicationBuildIdentity.h"
#include "Velmora/Domain/ApplicationWaitConstants.h"

#include <QObject>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <sys/types.h>

class QLocalServer;
class QLocalSocket;
class QSocketNotifier;
class QTimer;

namespace velmora {

struct ApplicationInstanceChannelConstants {
    // Later launches connect one at a time, so a handful at once is plenty;
    // connections beyond them are closed at once, and none holds a
    // descriptor of the instance for longer than its deadline.
    static constexpr int maximumConnections = 8;
    static constexpr auto connectionDeadline = std::chrono::milliseconds(
        static_cast<std::int64_t>(ApplicationWaitConstants::Channel::connectionSeconds * 1000));
    // A request is one short line; a longer one is no launch of ours.
    static constexpr qint64 maximumRequestBytes = 4096;
    // The socket is made again at once when its file goes (a watch on its
    // folder tells), but not more often than this, and this long after an
    // accept or a listen failed (the shortage that failed it lasts a while).
    static constexpr auto relistenInterval =
        std::chrono::milliseconds(static_cast<std::int64_t>(ApplicationWaitConstants::Channel::relistenSeconds * 1000));
};

// What the running instance answered a later launch.
enum class InstanceHandOver {
    // It presents its dashboard: the launch ends.
    presented,
    // It runs on another display, on which the launching user sees nothing.
    servesAnotherDisplay,
    // An instance of an earlier version took the request and closed the
    // line without an answer: it presented its own dashboard.
    earlierVersion,
    // It was asked to quit, or its quit has begun: it lets go of the
    // history once its recording is safe.
    quitting,
    // Nobody listens: no instance, one that is quitting (it stops
    // listening as its quit begins), or one that has only just claimed the
    // history.
    notListening,
    // The line was taken but not answered in time (an instance still
    // starting, hung, or busy with other launches).
    unreachable,
};

// The running instance's answer with what it said of itself.
struct InstanceAnswer {
    InstanceHandOver handOver = InstanceHandOver::notListening;
    // Its build; nothing from an instance of an earlier version, which
    // answers without it, and from none that answered.
    std::optional<ApplicationBuildIdentity> running;
};

// The line between the running instance and a later launch: the instance
// listens on a socket in the user's private runtime folder, and on an
// abstract socket named after it, which no removal of a file takes away;
// a launch that reaches either asks it to present its dashboard on the
// launch's display, or to quit so that the launch can run instead.
//
// A request is one line of tab-separated fields: "present" or "quit", then
// "display=<name>", "version=<version>" and "build=<build>" where known. The
// instance answers one line: "presented", "another-display" or "quitting",
// then its own "version=" and "build=", or a bare "busy" when it has too
// many connections at once. Earlier versions answer without their build
// ("presented", "another-display", "busy"), and the
// earliest read only a bare "present", answer nothing and close the line;
// both close the line on a request they do not know.
class ApplicationInstanceChannel : public QObject {
public:
    // What the instance does for a later launch, on the main thread.
    struct Handlers {
        // A launch on `display` (empty: any) asks for the dashboard; the
        // launch's build, where it said it (an earlier version does not).
        // Answers whether this instance serves that display, and so
        // presented its dashboard.
        std::function<bool(const std::string& display, const std::optional<ApplicationBuildIdentity>& launch)> present;
        // A launch of another build asks this instance to quit and make way.
        std::function<void()> quit;
    };

    // "velmora/instance.socket" in the user's runtime folder.
    static std::optional<std::filesystem::path> defaultSocketPath();

    // Asks the instance listening on `socketPath` (or on the abstract
    // socket of its name, where the file is gone) to present its dashboard
    // on `display` (any display when empty); `own` is this launch's build.
    static InstanceAnswer handOver(const std::filesystem::path& socketPath, const std::string& display,
                                   const ApplicationBuildIdentity& own);
    // Asks the instance there to quit so that this launch can run: one of
    // this version's and later ones answers that it quits; one of an
    // earlier version, which knows no such request, is sent SIGTERM, which
    // every version takes as its quit. Only a process of this user is ever
    // asked or signalled. Whether the instance was asked.
    static bool askToQuit(const std::filesystem::path& socketPath, const ApplicationBuildIdentity& own);

    // Listens for later launches as the instance of build `own`.
    bool listen(const std::filesystem::path& socketPath, const ApplicationBuildIdentity& own, Handlers handlers);
    // Stops answering, the socket file and the abstract name gone at once
    // (a quit has begun), until `listen` is called again.
    void stopListening();
    // Whether the socket file is listened on.
    bool isListening() const;

    ApplicationInstanceChannel();
    ~ApplicationInstanceChannel() override;

private:
    bool openServer();
    void openAbstractServer();
    bool socketFileIsOurs() const;
    void keepListening();
    void watchFolder();
    void readWatch();
    void dropWatch();
    void listenAgainLater(std::chrono::milliseconds delay);
    void acceptConnections(QLocalServer& server);
    void receive(QLocalSocket& connection);
    void answer(QLocalSocket& connection, const QByteArray& line);

    std::filesystem::path socketPath_;
    ApplicationBuildIdentity own_;
    Handlers handlers_;
    std::unique_ptr<QLocalServer> server_;
    // The same line under an abstract name, which is no file: a launch that
    // finds the socket file gone reaches the instance there, and the
    // instance then makes its file again.
    std::unique_ptr<QLocalServer> abstractServer_;
    bool missingAbstractSaid_ = false;
    // The socket file this instance made, so that one deleted or replaced
    // under it is noticed.
    std::optional<std::pair<dev_t, ino_t>> socketFile_;
    // An inotify watch of the socket's folder, so that a socket file that
    // went is noticed without looking at it again and again. Where the
    // system has no watch to give (every inotify instance or watch of the
    // user taken), it is tried again whenever a launch reaches the
    // abstract socket, which also has the file made again; never by
    // polling.
    int watchFd_ = -1;
    int watch_ = -1;
    std::unique_ptr<QSocketNotifier> watchNotifier_;
    bool missingWatchSaid_ = false;
    // A listen planned for later.
    std::unique_ptr<QTimer> relisten_;
    std::chrono::steady_clock::time_point lastOpened_{};
    // Parent of the open connections.
    std::unique_ptr<QObject> connections_;
    int openConnections_ = 0;
    bool wanted_ = false;
};

} // namespace velmora
