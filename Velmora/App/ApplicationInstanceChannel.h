#pragma once

#include <QObject>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <sys/types.h>

class QLocalServer;
class QLocalSocket;
class QTimer;

namespace velmora {

struct ApplicationInstanceChannelConstants {
    // Later launches connect one at a time, so a handful at once is plenty;
    // connections beyond them are closed at once, and none holds a
    // descriptor of the instance for longer than its deadline.
    static constexpr int maximumConnections = 8;
    static constexpr auto connectionDeadline = std::chrono::seconds(2);
    // A request is one short line; a longer one is no launch of ours.
    static constexpr qint64 maximumRequestBytes = 4096;
    // How often the instance looks whether its socket is still there (the
    // toolkit closes it when an accept fails; someone may delete the file).
    static constexpr auto listeningCheckInterval = std::chrono::seconds(1);
};

// What the running instance answered a later launch.
enum class InstanceHandOver {
    // It presents its dashboard: the launch ends.
    presented,
    // It runs on another display, on which the launching user sees nothing.
    servesAnotherDisplay,
    // Nobody answered (none listens, or the instance is quitting).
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
    void keepListening();
    void acceptConnections();
    void receive(QLocalSocket& connection);
    void answer(QLocalSocket& connection, const QByteArray& line);

    std::filesystem::path socketPath_;
    std::function<bool(const std::string&)> onPresent_;
    std::unique_ptr<QLocalServer> server_;
    // The socket file this instance made, so that one deleted or replaced
    // under it is noticed.
    std::optional<std::pair<dev_t, ino_t>> socketFile_;
    std::unique_ptr<QTimer> listeningCheck_;
    // Parent of the open connections.
    std::unique_ptr<QObject> connections_;
    int openConnections_ = 0;
    bool wanted_ = false;
};

} // namespace velmora
