#pragma once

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

class QFileSystemWatcher;
class QLocalServer;
class QLocalSocket;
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
    // Nobody listens on the socket: no instance, one that is quitting (it
    // stops listening as its quit begins), or one that has only just
    // claimed the history.
    notListening,
    // The line was taken but not answered in time (an instance still
    // starting, hung, or busy with other launches).
    unreachable,
};

// The line between the running instance and a later launch: the instance
// listens on a socket in the user's private runtime folder; a launch that
// reaches it asks it to present its dashboard on the launch's display.
//
// A request is one line: "present", optionally followed by a tab and
// "display=<name>"; the instance answers one line, "presented" or
// "another-display". Earlier versions send the bare "present" and read no
// answer, and answer nothing to a line they do not know.
class ApplicationInstanceChannel : public QObject {
public:
    // "velmora/instance.socket" in the user's runtime folder.
    static std::optional<std::filesystem::path> defaultSocketPath();

    // Asks the instance listening on `socketPath` to present its dashboard
    // on `display` (any display when empty).
    static InstanceHandOver handOver(const std::filesystem::path& socketPath, const std::string& display);

    // Listens for later launches; `onPresent` runs on the main thread for
    // each request with the display it names (empty when none) and answers
    // whether this instance serves it, and so presented its dashboard.
    bool listen(const std::filesystem::path& socketPath, std::function<bool(const std::string& display)> onPresent);
    // Stops answering, the socket gone at once (a quit has begun), until
    // `listen` is called again.
    void stopListening();
    bool isListening() const;

    ApplicationInstanceChannel();
    ~ApplicationInstanceChannel() override;

private:
    bool openServer();
    bool socketFileIsOurs() const;
    void keepListening();
    void listenAgainLater(std::chrono::milliseconds delay);
    void acceptConnections();
    void receive(QLocalSocket& connection);
    void answer(QLocalSocket& connection, const QByteArray& line);

    std::filesystem::path socketPath_;
    std::function<bool(const std::string&)> onPresent_;
    std::unique_ptr<QLocalServer> server_;
    // The socket file this instance made, so that one deleted or replaced
    // under it is noticed.
    std::optional<std::pair<dev_t, ino_t>> socketFile_;
    // Tells when the socket's folder changes, so that a socket file that
    // went is noticed without looking at it again and again.
    std::unique_ptr<QFileSystemWatcher> folderWatch_;
    // A listen planned for later.
    std::unique_ptr<QTimer> relisten_;
    std::chrono::steady_clock::time_point lastOpened_{};
    // Parent of the open connections.
    std::unique_ptr<QObject> connections_;
    int openConnections_ = 0;
    bool wanted_ = false;
};

} // namespace velmora
