#pragma once

#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

class QLocalServer;

namespace velmora {

// The line between the running instance and a second launch: the first
// instance listens on a socket in the user's private runtime folder; a
// second launch that reaches it asks it to present the dashboard and ends.
class ApplicationInstanceChannel : public QObject {
public:
    // "velmora/instance.socket" in the user's runtime folder.
    static std::optional<std::filesystem::path> defaultSocketPath();

    // Asks a running instance to present its dashboard; true when one
    // answered.
    static bool askRunningInstanceToPresent(const std::filesystem::path& socketPath);

    // Listens for later launches; `onPresent` runs on the main thread for each.
    bool listen(const std::filesystem::path& socketPath, std::function<void()> onPresent);

    ApplicationInstanceChannel();
    ~ApplicationInstanceChannel() override;

private:
    std::unique_ptr<QLocalServer> server_;
    std::function<void()> onPresent_;
};

} // namespace velmora
