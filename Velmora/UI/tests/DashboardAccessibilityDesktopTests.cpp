#include "DictationDesktopSupport.h"

#include "platform/accessibility/testing/AccessibleControls.h"
#include "platform/testing/XvfbTestServer.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::accessibility::testing::AccessibleNode;
using testing::commandOutput;
using testing::eventually;

// The display of the process's cases of this suite (CTest runs each case
// in a process of its own; the accessibility bus is the process's, see
// DictationDesktop).
platform::testing::XvfbTestServer& dashboardDisplay() {
    static platform::testing::XvfbTestServer display("1280x800x24");
    return display;
}

// The dashboard as a screen reader reads it: the program started as a user
// starts it, on a desktop with a window manager and the accessibility bus
// switched on, its tree read through AT-SPI.
class DashboardAccessibilityDesktopTest : public testing::DictationDesktop {
protected:
    DashboardAccessibilityDesktopTest() : xvfb(dashboardDisplay()) {
        environment.set("DISPLAY", xvfb.displayName());
        environment.unset("WAYLAND_DISPLAY");
        environment.unset("XDG_SESSION_TYPE");
        startSessionBus();
        windowManager = std::make_unique<testing::WindowManager>();
    }

    std::unique_ptr<testing::StartedProgram> startProgram() {
        const fs::path installed = installApplication({});
        return std::make_unique<testing::StartedProgram>(
            std::vector<std::string>{installed.string()},
            std::vector<std::string>{"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                     "XDG_DATA_HOME=" + dataHome.string(), "QT_QPA_PLATFORM=xcb",
                                     "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"});
    }

    platform::testing::XvfbTestServer& xvfb;
    std::unique_ptr<testing::WindowManager> windowManager;
};

// A snippet reads as its shortcut followed by its replacement: the arrow
// the row shows between them is no element of its own, which a screen
// reader would announce.
TEST_F(DashboardAccessibilityDesktopTest, ASnippetReadsAsItsShortcutAndThenItsReplacement) {
    ASSERT_TRUE(bus->enableAccessibility());
    testing::prepareDictationHome(
        home, dataHome,
        R"(,"vocabularyIsExpanded":true,"textSnippetsEntries":[{"shortcut":"brb","replacement":"Be right back."}])");
    const auto program = startProgram();
    ASSERT_TRUE(
        eventually([] { return commandOutput("xdotool search --onlyvisible --name '^Velmora$'").has_value(); }, 20s))
        << "the dashboard never opened";

    const AccessibleNode shortcut{"label", "brb"};
    const AccessibleNode replacement{"label", "Be right back."};
    std::vector<AccessibleNode> elements;
    ASSERT_TRUE(eventually(
        [&] {
            elements = platform::accessibility::testing::accessibleElements(program->processIdentifier());
            return std::find(elements.begin(), elements.end(), replacement) != elements.end();
        },
        20s))
        << "the snippet's row never showed";
    const auto at = std::find(elements.begin(), elements.end(), shortcut);
    ASSERT_NE(at, elements.end()) << "no shortcut";
    ASSERT_NE(at + 1, elements.end());
    EXPECT_EQ(*(at + 1), replacement) << "read after the shortcut: " << (at + 1)->role << " \"" << (at + 1)->name
                                      << "\"";
    for (const AccessibleNode& element : elements)
        EXPECT_EQ(element.name.find("\u2192"), std::string::npos) << element.role << " \"" << element.name << "\"";

    program->signal(SIGTERM);
    EXPECT_EQ(program->waitForExit(15000), 0);
}

} // namespace
} // namespace velmora
