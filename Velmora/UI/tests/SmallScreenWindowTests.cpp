#include "Velmora/Shell/testing/FakeOnboardingPermissionClient.h"
#include "Velmora/UI/AppModelOnboardingOperations.h"
#include "Velmora/UI/DashboardWindowController.h"
#include "Velmora/UI/OnboardingWindowController.h"

#include "AppShellTestSupport.h"
#include "Velmora/UI/testing/DesktopTestSupport.h"

#include <QApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <chrono>

// The program's windows on a screen smaller than their content, framed by a
// real window manager: each fits the screen and its content scrolls.

namespace velmora {
namespace {

class SmallScreenWindowTest : public testing::AppShellTest {
protected:
    static void SetUpTestSuite() {
        testing::UiTestSession::screen() = "640x480x24";
        testing::UiTestSession::shared();
    }
    void SetUp() override {
        AppShellTest::SetUp();
        windowManager = std::make_unique<testing::WindowManager>();
    }
    void TearDown() override { windowManager.reset(); }

    std::unique_ptr<testing::WindowManager> windowManager;
};

// A content whose minimum is larger than the screen, as the dashboard's is.
QWidget* largeContent() {
    auto* content = new QWidget();
    content->setObjectName(QStringLiteral("large.content"));
    content->setMinimumSize(660, 700);
    return content;
}

TEST_F(SmallScreenWindowTest, EveryWindowFitsTheScreenAndItsContentScrolls) {
    auto operations = std::make_unique<AppModelOnboardingOperations>(*model, nullptr);
    DashboardWindowController dashboard(*model, bridge, largeContent());
    OnboardingWindowController guide(*model, *operations, std::make_shared<testing::FakeOnboardingPermissionClient>(),
                                     nullptr, environment.sharedDefaults(), [] {});
    const struct {
        const char* name;
        std::function<void()> present;
        QWidget* window;
    } cases[] = {
        {"dashboard", [&] { dashboard.present(); }, &dashboard.window()},
        {"setup guide", [&] { guide.present(); }, guide.window()},
    };
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_EQ(area.size(), QSize(640, 480));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.present();
        // Framed by the window manager, and fitted again to the real frame.
        ASSERT_TRUE(testing::waitUntil(
            [&] {
                QApplication::processEvents();
                return c.window->isVisible() && c.window->frameGeometry() != c.window->geometry() &&
                       area.contains(c.window->frameGeometry());
            },
            std::chrono::seconds(30)))
            << "frame " << c.window->frameGeometry().x() << "," << c.window->frameGeometry().y() << " "
            << c.window->frameGeometry().width() << "x" << c.window->frameGeometry().height();
        EXPECT_LE(c.window->minimumWidth(), area.width());
        EXPECT_LE(c.window->minimumHeight(), area.height());
        auto* scroll = c.window->findChild<QScrollArea*>();
        ASSERT_NE(scroll, nullptr);
        // What does not fit can be scrolled to.
        EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
        c.window->hide();
    }
}

} // namespace
} // namespace velmora
