#include "Velmora/Shell/testing/FakeOnboardingPermissionClient.h"
#include "Velmora/UI/AppModelOnboardingOperations.h"
#include "Velmora/UI/DashboardWindowController.h"
#include "Velmora/UI/OnboardingWindowController.h"
#include "Velmora/UI/VelmoraMenuBarController.h"

#include "AppShellTestSupport.h"
#include "Velmora/UI/testing/DesktopTestSupport.h"

#include <QAction>
#include <QMenu>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

// The dashboard and the setup guide brought forward on a desktop with a
// window manager, while the user works in another program's window.

namespace velmora {
namespace {

using testing::activeWindow;
using testing::commandOutput;

class WindowPresentationTest : public testing::AppShellTest {
protected:
    void SetUp() override {
        AppShellTest::SetUp();
        windowManager = std::make_unique<testing::WindowManager>(windowManagerOptions());
    }
    void TearDown() override { windowManager.reset(); }
    virtual testing::WindowManager::Options windowManagerOptions() const { return {}; }

    // A terminal the user works in, made the active window; its X window.
    std::string startTerminal() {
        terminal = std::make_unique<testing::StartedProgram>(
            std::vector<std::string>{"xterm", "-geometry", "60x10+20+20", "-title", "dictation-target"});
        std::string window;
        const bool active = eventually([&] {
            window = commandOutput("xdotool search --name '^dictation-target$' 2>/dev/null").value_or("");
            if (window.empty()) return false;
            commandOutput("xdotool windowactivate " + window + " 2>/dev/null");
            return activeWindow() == window;
        });
        return active ? window : std::string();
    }

    // Without running this program's events: what the desktop does alone.
    static bool eventually(const std::function<bool()>& condition) {
        return testing::eventually(condition, std::chrono::seconds(60));
    }

    // Once the window manager has handled every request made before this
    // call: it answers a change of the number of desktops, which comes after
    // them, by setting the root window's property.
    static bool windowManagerCaughtUp() {
        const auto desktops = [] {
            const auto line = commandOutput("xprop -root _NET_NUMBER_OF_DESKTOPS 2>/dev/null").value_or("");
            const auto equals = line.find('=');
            return equals == std::string::npos ? 0 : std::atoi(line.c_str() + equals + 1);
        };
        const int wanted = desktops() + 1;
        commandOutput("xdotool set_num_desktops " + std::to_string(wanted) + " 2>/dev/null");
        return eventually([&] { return desktops() == wanted; });
    }

    std::unique_ptr<testing::WindowManager> windowManager;
    std::unique_ptr<testing::StartedProgram> terminal;
};

// A program busy with its launch sees its new window mapped late. The user
// went to a terminal between the map and that moment: the terminal keeps
// the focus. The dashboard had it from the window manager when it appeared,
// and brought forward again later it is given the focus again.
TEST_F(WindowPresentationTest, TheDashboardTakesTheFocusWhenItAppearsAndNeverBackFromAWindowTheUserWentTo) {
    const std::string terminalWindow = startTerminal();
    ASSERT_FALSE(terminalWindow.empty());

    DashboardWindowController controller(*model, bridge, nullptr);
    QWidget& window = controller.window();
    controller.present(WindowShowing::withTheLaunch);
    const std::string dashboardWindow = std::to_string(window.winId());
    // This program runs none of its events meanwhile, as one busy with its
    // start: it has not seen its window mapped.
    ASSERT_TRUE(eventually([&] {
        return commandOutput("xwininfo -id " + dashboardWindow + " 2>/dev/null | grep -q IsViewable").has_value();
    }));
    EXPECT_TRUE(eventually([&] { return activeWindow() == dashboardWindow; }));
    ASSERT_FALSE(window.windowHandle()->isExposed());

    commandOutput("xdotool windowactivate --sync " + terminalWindow + " 2>/dev/null");
    ASSERT_TRUE(eventually([&] { return activeWindow() == terminalWindow; }));
    // Now the program catches up with its events; whatever it sends on
    // seeing the map goes out with them.
    ASSERT_TRUE(testing::waitUntil([&] { return window.windowHandle()->isExposed(); }, std::chrono::seconds(60)));
    testing::processEventsFor(50);
    ASSERT_TRUE(windowManagerCaughtUp());
    EXPECT_EQ(activeWindow(), terminalWindow);

    controller.present();
    EXPECT_TRUE(testing::waitUntil([&] { return activeWindow() == dashboardWindow; }, std::chrono::seconds(60)));
}

// A desktop whose window manager leaves a new window without the focus. A
// window the user asks for from the tray is given it all the same, the
// first time as later; one that comes with the launch is the window
// manager's to focus, which here keeps the user where they are.
class WindowPresentationWithoutFocusingNewWindowsTest : public WindowPresentationTest {
protected:
    testing::WindowManager::Options windowManagerOptions() const override {
        testing::WindowManager::Options options;
        options.focusesNewWindows = false;
        return options;
    }

    // The guide as the application makes it, over the test's controller.
    std::unique_ptr<OnboardingWindowController> makeGuide() {
        operations = std::make_unique<AppModelOnboardingOperations>(*model, nullptr);
        return std::make_unique<OnboardingWindowController>(*model, *operations, permissions, nullptr,
                                                            environment.sharedDefaults(), [] {});
    }

    std::unique_ptr<AppModelOnboardingOperations> operations;
    std::shared_ptr<testing::FakeOnboardingPermissionClient> permissions =
        std::make_shared<testing::FakeOnboardingPermissionClient>();
};

TEST_F(WindowPresentationWithoutFocusingNewWindowsTest, TheTraysEntriesGiveTheWindowTheyOpenTheFocus) {
    const std::string terminalWindow = startTerminal();
    ASSERT_FALSE(terminalWindow.empty());
    DashboardWindowController dashboard(*model, bridge, nullptr);
    const std::unique_ptr<OnboardingWindowController> guide = makeGuide();
    VelmoraMenuBarController tray(bridge);
    tray.onOpenDashboard = [&] { dashboard.present(); };
    tray.onOpenSetup = [&] { guide->present(); };
    tray.start(*model);
    tray.rebuildMenu();
    const auto entry = [&](std::string_view key) -> QAction* {
        for (QAction* action : tray.menu().actions()) {
            if (action->text().toStdString() == L10n::string(key, InterfaceLanguage::english)) return action;
        }
        return nullptr;
    };

    const struct {
        const char* entry;
        QWidget* window;
    } cases[] = {{"menu.open", &dashboard.window()}, {"setup.open", guide->window()}};
    // The first showing of each, then each again once closed.
    for (const char* round : {"first", "again"}) {
        for (const auto& c : cases) {
            QAction* action = entry(c.entry);
            ASSERT_NE(action, nullptr) << c.entry;
            commandOutput("xdotool windowactivate --sync " + terminalWindow + " 2>/dev/null");
            ASSERT_TRUE(eventually([&] { return activeWindow() == terminalWindow; }));
            action->trigger();
            const std::string window = std::to_string(c.window->winId());
            EXPECT_TRUE(testing::waitUntil([&] { return activeWindow() == window; }, std::chrono::seconds(60)))
                << c.entry << ", " << round;
            c.window->close();
        }
    }
}

TEST_F(WindowPresentationWithoutFocusingNewWindowsTest, AWindowThatComesWithTheLaunchIsTheWindowManagersToFocus) {
    const std::string terminalWindow = startTerminal();
    ASSERT_FALSE(terminalWindow.empty());
    DashboardWindowController dashboard(*model, bridge, nullptr);
    const std::unique_ptr<OnboardingWindowController> guide = makeGuide();
    const struct {
        const char* name;
        std::function<void()> present;
        QWidget* window;
    } cases[] = {
        {"dashboard", [&] { dashboard.present(WindowShowing::withTheLaunch); }, &dashboard.window()},
        {"guide on a fresh installation",
         [&] {
             guide->presentAutomaticallyIfNeeded(OnboardingAutomaticPresentationDecision::freshInstallation,
                                                 environment.sharedDefaults());
         },
         guide->window()},
    };
    for (const auto& c : cases) {
        c.present();
        ASSERT_TRUE(testing::waitUntil([&] { return c.window->windowHandle()->isExposed(); }, std::chrono::seconds(60)))
            << c.name;
        // Whatever this program asks on seeing its window mapped has gone
        // out, and the window manager has answered it.
        QGuiApplication::sync();
        ASSERT_TRUE(windowManagerCaughtUp()) << c.name;
        EXPECT_EQ(activeWindow(), terminalWindow) << c.name;
    }
}

} // namespace
} // namespace velmora
