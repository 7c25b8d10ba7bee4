#include "Velmora/UI/DashboardWindowController.h"

#include "AppShellTestSupport.h"
#include "DesktopTestSupport.h"

#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

// The dashboard brought forward on a desktop with a window manager, while
// the user works in another program's window.

namespace velmora {
namespace {

using testing::activeWindow;
using testing::commandOutput;

class WindowPresentationTest : public testing::AppShellTest {
protected:
    void SetUp() override {
        AppShellTest::SetUp();
        windowManager = std::make_unique<testing::WindowManager>();
    }
    void TearDown() override { windowManager.reset(); }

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
};

// A program busy with its launch sees its new window mapped late. The user
// went to a terminal between the map and that moment: the terminal keeps
// the focus. The dashboard had it from the window manager when it appeared,
// and brought forward again later it is given the focus again.
TEST_F(WindowPresentationTest, TheDashboardTakesTheFocusWhenItAppearsAndNeverBackFromAWindowTheUserWentTo) {
    testing::StartedProgram terminal({"xterm", "-geometry", "60x10+20+20", "-title", "dictation-target"});
    std::string terminalWindow;
    ASSERT_TRUE(eventually([&] {
        terminalWindow = commandOutput("xdotool search --name '^dictation-target$' 2>/dev/null").value_or("");
        if (terminalWindow.empty()) return false;
        commandOutput("xdotool windowactivate " + terminalWindow + " 2>/dev/null");
        return activeWindow() == terminalWindow;
    }));

    DashboardWindowController controller(*model, bridge, nullptr);
    QWidget& window = controller.window();
    controller.present();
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

} // namespace
} // namespace velmora
