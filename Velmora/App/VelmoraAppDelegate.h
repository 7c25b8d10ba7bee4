#pragma once

#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace velmora {

class AppModel;
class AppShellBridge;

// Turns a launch into the running tray application and answers the ways it
// ends. One quit path serves the tray's Quit, SIGTERM, SIGINT, a closed
// terminal's SIGHUP and the end of the desktop session: the controller
// first brings a dictation into a safe state, and a second request while
// that runs starts nothing new.
class VelmoraAppDelegate : public QObject {
public:
    VelmoraAppDelegate(AppModel& model, AppShellBridge& bridge);
    ~VelmoraAppDelegate() override;

    void applicationDidFinishLaunching();
    // Answers a quit request; the application ends once the controller
    // agrees.
    void applicationShouldTerminate();
    void applicationShouldHandleReopen();
    void applicationDidBecomeActive();

    // Turns SIGTERM, SIGINT and SIGHUP (unless it is ignored, as under
    // nohup) into a quit request on the main thread.
    void installTerminationSignalHandlers();

    bool terminationPending() const { return terminationPending_; }
    bool mainExperienceStarted() const { return mainExperienceStarted_; }
    // While the launch's own steps run: a window they show comes with the
    // launch, while the same window shown for a second launch answers the
    // user.
    bool isLaunching() const { return launching_; }

    // What ends the process once the quit is agreed; quits the event loop by
    // default.
    std::function<void()> terminate;
    // The steps of the launch, bound by the application entry: the updater
    // (which answers the tray's update check), the tray, the dashboard and,
    // over it, the first-run guide when this launch is a new user's.
    std::function<void()> startUpdater;
    std::function<void()> startMenuBar;
    std::function<void()> presentDashboard;
    std::function<void()> presentOnboardingAutomatically;
    // Told true as a quit request begins and false when the controller
    // refused it, so that what serves later launches stops while the
    // process ends.
    std::function<void(bool pending)> terminationPendingChanged;

private:
    void startMainExperience();

    AppModel& model_;
    AppShellBridge& bridge_;
    bool terminationPending_ = false;
    bool mainExperienceStarted_ = false;
    bool launching_ = false;
    std::unique_ptr<QSocketNotifier> signalNotifier_;
};

} // namespace velmora
