#include "Velmora/App/VelmoraApp.h"

#include "Velmora/App/AppModel.h"
#include "Velmora/App/AppShellBridge.h"
#include "Velmora/App/ApplicationInstanceChannel.h"
#include "Velmora/App/VelmoraAppDelegate.h"
#include "Velmora/System/LaunchAtLoginController.h"
#include "Velmora/System/VelmoraUpdaterController.h"
#include "Velmora/UI/AppAppearancePreferencePolicy.h"
#include "Velmora/UI/ApplicationDashboardContent.h"
#include "Velmora/UI/DashboardWindowController.h"
#include "Velmora/UI/VelmoraMenuBarController.h"

#include <QApplication>
#include <QGuiApplication>
#include <QTimer>

namespace velmora {

int VelmoraApp::main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmora"));
    QGuiApplication::setDesktopFileName(QStringLiteral("velmora"));
    // A tray application: closing the dashboard leaves it running.
    QApplication::setQuitOnLastWindowClosed(false);

    const auto socketPath = ApplicationInstanceChannel::defaultSocketPath();
    if (socketPath && ApplicationInstanceChannel::askRunningInstanceToPresent(*socketPath)) return 0;

    AppModel& model = AppModel::shared();
    AppShellBridge& bridge = AppShellBridge::shared();
    DashboardWindowController::contentFactory() = [](AppModel& model) -> QWidget* {
        return new ApplicationDashboardContent(model, LaunchAtLoginController::shared());
    };
    VelmoraAppDelegate delegate(model, bridge);
    delegate.installTerminationSignalHandlers();
    delegate.presentDashboard = [] { DashboardWindowController::shared().present(); };
    delegate.startUpdater = [] { VelmoraUpdaterController::shared(); };
    delegate.startMenuBar = [&model, &delegate] {
        auto& menuBar = VelmoraMenuBarController::shared();
        menuBar.onOpenDashboard = [] { DashboardWindowController::shared().present(); };
        menuBar.onQuit = [&delegate] { delegate.applicationShouldTerminate(); };
        menuBar.start(model);
    };
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &delegate,
                     [&delegate](QSessionManager&) { delegate.applicationShouldTerminate(); });

    QObject::connect(&application, &QGuiApplication::applicationStateChanged, &delegate,
                     [&delegate](Qt::ApplicationState state) {
                         if (state == Qt::ApplicationActive) delegate.applicationDidBecomeActive();
                     });
    // The controller re-reads the permissions each time the user comes back
    // (they may have been changed in the desktop's settings meanwhile), and
    // drops a read still running when the user leaves.
    QObject::connect(&application, &QGuiApplication::applicationStateChanged, &model,
                     [&model](Qt::ApplicationState state) {
                         if (state == Qt::ApplicationActive) {
                             model.applicationDidBecomeActive();
                         } else {
                             model.applicationDidResignActive();
                         }
                     });

    ApplicationInstanceChannel channel;
    if (socketPath) channel.listen(*socketPath, [&delegate] { delegate.applicationShouldHandleReopen(); });

    AppAppearancePreferencePolicy::apply(model.appearance(), application);
    // The launch finishes inside the event loop, so that a quit it asks for
    // (a relaunch) ends the loop.
    QTimer::singleShot(0, &delegate, [&delegate] { delegate.applicationDidFinishLaunching(); });
    return QApplication::exec();
}

} // namespace velmora
