#include "UiTestSession.h"
#include "Velmora/Localization/L10n.h"
#include "Velmora/UI/testing/DesktopTestSupport.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/testing/DBusTestBus.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/Waiting.h"

#include <QLocalServer>
#include <QLocalSocket>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <thread>

namespace velmora {
namespace {

using testing::commandOutput;

// The conditions run programs: asked every 50 ms.
bool eventually(const std::function<bool()>& condition, int milliseconds) {
    return platform::testing::eventually(condition, std::chrono::milliseconds(milliseconds),
                                         std::chrono::milliseconds(50));
}

// A process that is gone, or has ended and waits only to be reaped.
bool hasEnded(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// The processes that run the program under test in `home`.
std::vector<pid_t> programsRunning(const std::filesystem::path& home) {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code unreadable;
        if (std::filesystem::read_symlink(entry.path() / "exe", unreadable) != VELMORA_PROGRAM) continue;
        if (hasEnded(std::stoi(name))) continue;
        // Those of this test's home only: other tests run the program too.
        std::ifstream variables(entry.path() / "environ");
        const std::string environment(std::istreambuf_iterator<char>(variables), {});
        if (environment.find(std::string("HOME=") + home.string() + '\0') == std::string::npos) continue;
        found.push_back(std::stoi(name));
    }
    return found;
}

struct ShownWindow {
    std::string id;
    pid_t pid = -1;
    int x = 0, y = 0, width = 0, height = 0;

    // The first-run guide opens at its own size, smaller than the dashboard.
    bool isOnboarding() const { return width == 640 && height == 540; }
};

// The shown windows of the program, which all carry its name.
std::vector<ShownWindow> visibleWindows() {
    std::vector<ShownWindow> windows;
    const auto ids = commandOutput("xdotool search --onlyvisible --name '^Velmora$' 2>/dev/null");
    if (!ids || ids->empty()) return windows;
    std::istringstream lines(*ids);
    std::string id;
    while (std::getline(lines, id)) {
        const auto shape = commandOutput("xdotool getwindowgeometry --shell " + id + " 2>/dev/null");
        if (!shape) continue;
        ShownWindow window{id};
        std::istringstream fields(*shape);
        std::string field;
        while (std::getline(fields, field)) {
            const auto equals = field.find('=');
            if (equals == std::string::npos) continue;
            const std::string key = field.substr(0, equals);
            const int value = std::atoi(field.c_str() + equals + 1);
            if (key == "X") window.x = value;
            if (key == "Y") window.y = value;
            if (key == "WIDTH") window.width = value;
            if (key == "HEIGHT") window.height = value;
        }
        if (window.width < 100) continue;
        window.pid = std::atoi(commandOutput("xdotool getwindowpid " + id + " 2>/dev/null").value_or("-1").c_str());
        windows.push_back(window);
    }
    return windows;
}

std::optional<ShownWindow> visibleDashboard() {
    for (const ShownWindow& window : visibleWindows()) {
        if (!window.isOnboarding()) return window;
    }
    return std::nullopt;
}

std::optional<ShownWindow> visibleOnboarding() {
    for (const ShownWindow& window : visibleWindows()) {
        if (window.isOnboarding()) return window;
    }
    return std::nullopt;
}

class ApplicationLaunchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        testing::UiTestSession::screen() = "1280x800x24";
        testing::UiTestSession::shared();
    }

    void SetUp() override {
        windowManager = std::make_unique<testing::WindowManager>();
        const auto home = folder.path() / "home";
        std::filesystem::create_directories(home / ".config");
        std::filesystem::create_directories(folder.path() / "run");
        ::chmod((folder.path() / "run").c_str(), 0700);
        environment = {"HOME=" + home.string(),
                       "XDG_CONFIG_HOME=" + (home / ".config").string(),
                       "XDG_DATA_HOME=" + (home / ".local/share").string(),
                       "XDG_RUNTIME_DIR=" + (folder.path() / "run").string(),
                       "QT_QPA_PLATFORM=xcb",
                       "DBUS_SESSION_BUS_ADDRESS=" + bus.address()};
        configFolder = home / ".config";
    }

    std::unique_ptr<testing::StartedProgram> launch() {
        return std::make_unique<testing::StartedProgram>(std::vector<std::string>{VELMORA_PROGRAM}, environment);
    }

    platform::testing::TemporaryDirectory folder;
    // The program's session bus, as a desktop session has one: without it
    // the D-Bus library would fork a launcher of a bus for the display from
    // a thread of the program, which a sanitized build's allocator, held by
    // another thread at the fork, can leave hung with the program waiting.
    platform::testing::DBusTestBus bus;
    std::unique_ptr<testing::WindowManager> windowManager;
    std::vector<std::string> environment;
    std::filesystem::path configFolder;
};

TEST_F(ApplicationLaunchTest, DashboardOpensCentredStaysAliveWhenClosedAndASecondLaunchPresentsIt) {
    auto first = launch();
    std::optional<ShownWindow> dashboard;
    ASSERT_TRUE(eventually([&] { return (dashboard = visibleDashboard()).has_value(); }, 15000));
    // A new home is a first run: the guide opens over the dashboard.
    std::optional<ShownWindow> onboarding;
    ASSERT_TRUE(eventually([&] { return (onboarding = visibleOnboarding()).has_value(); }, 5000));
    EXPECT_EQ(onboarding->pid, first->processIdentifier());
    EXPECT_EQ(dashboard->pid, first->processIdentifier());
    EXPECT_EQ(dashboard->width, 700);
    EXPECT_EQ(dashboard->height, 720);
    EXPECT_NEAR(dashboard->x + dashboard->width / 2, 640, 2);
    // The window manager may push the client area down by its title bar.
    EXPECT_NEAR(dashboard->y + dashboard->height / 2, 400, 25);

    commandOutput("xdotool windowactivate --sync " + dashboard->id + " key --clearmodifiers alt+F4 2>/dev/null");
    ASSERT_TRUE(eventually([] { return !visibleDashboard(); }, 5000));
    EXPECT_EQ(first->waitForExit(500), std::nullopt);

    auto second = launch();
    EXPECT_EQ(second->waitForExit(10000), 0);
    ASSERT_TRUE(eventually([&] { return (dashboard = visibleDashboard()).has_value(); }, 5000));
    EXPECT_EQ(dashboard->pid, first->processIdentifier());

    first->signal(SIGTERM);
    EXPECT_EQ(first->waitForExit(10000), 0);

    // Its showing was recorded: the next run opens the dashboard alone.
    ASSERT_TRUE(eventually([] { return visibleWindows().empty(); }, 5000));
    auto third = launch();
    ASSERT_TRUE(eventually([&] { return (dashboard = visibleDashboard()).has_value(); }, 15000));
    EXPECT_EQ(dashboard->pid, third->processIdentifier());
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_FALSE(visibleOnboarding());
    third->signal(SIGTERM);
    EXPECT_EQ(third->waitForExit(10000), 0);
}

// The relaunch for a stored interface language keeps the process the
// launcher started: the program it holds is the one that shows the
// dashboard, and its signal ends the program, with no other copy left.
TEST_F(ApplicationLaunchTest, AStoredInterfaceLanguageRelaunchesOnceInTheProcessTheLauncherHolds) {
    std::filesystem::create_directories(configFolder / "com.velmora.app");
    std::ofstream(configFolder / "com.velmora.app" / "preferences.json") << R"({"interfaceLanguage":"de"})";
    const std::filesystem::path standardError = folder.path() / "first.err";
    auto first = std::make_unique<testing::StartedProgram>(std::vector<std::string>{VELMORA_PROGRAM}, environment,
                                                           standardError);
    std::optional<ShownWindow> dashboard;
    ASSERT_TRUE(eventually([&] { return (dashboard = visibleDashboard()).has_value(); }, 30000));
    EXPECT_EQ(dashboard->pid, first->processIdentifier());
    // It started again once, in the same process.
    std::ifstream said(standardError);
    const std::string told(std::istreambuf_iterator<char>(said), {});
    const std::string restart = std::string("Velmora starts again as ") + VELMORA_PROGRAM;
    EXPECT_NE(told.find(restart), std::string::npos) << told;
    EXPECT_EQ(told.find(restart), told.rfind(restart)) << told;
    EXPECT_EQ(first->waitForExit(1500), std::nullopt) << "the launched process ended";
    dashboard = visibleDashboard();
    ASSERT_TRUE(dashboard);
    EXPECT_EQ(dashboard->pid, first->processIdentifier());
    EXPECT_EQ(programsRunning(folder.path() / "home"), std::vector<pid_t>{first->processIdentifier()});

    first->signal(SIGTERM);
    EXPECT_EQ(first->waitForExit(15000), 0);
    EXPECT_TRUE(eventually([] { return !visibleDashboard(); }, 5000));
    EXPECT_EQ(programsRunning(folder.path() / "home"), std::vector<pid_t>{});
}

// An autostart entry as an earlier installation of ours wrote it, naming a
// program that is gone or another one, starts this program once it has
// run; an entry the user wrote or changed is left as it is. A program
// started through a link (the "/usr/bin" link of an installation, by its
// path or by its name) writes the link, which an update that moves the
// program keeps leading to it.
TEST_F(ApplicationLaunchTest, ALaunchTakesOverTheAutostartEntryOfAnEarlierInstallationOnly) {
    const std::filesystem::path entry = configFolder / "autostart" / "com.velmora.app.desktop";
    std::filesystem::create_directories(entry.parent_path());
    const std::filesystem::path earlier = folder.path() / "earlier" / "Velmora";
    std::filesystem::create_directories(earlier.parent_path());
    std::ofstream(earlier) << "#!/bin/sh\n";
    ::chmod(earlier.c_str(), 0755);
    const auto ours = [](const std::string& program, bool withIcon) {
        return "[Desktop Entry]\nType=Application\nName=Velmora\nExec=\"" + program + "\"\n" +
               (withIcon ? "Icon=com.velmora.app\n" : "") + "Terminal=false\nX-GNOME-Autostart-enabled=true\n";
    };
    const std::filesystem::path links = folder.path() / "usr" / "bin";
    std::filesystem::create_directories(links);
    const std::filesystem::path link = links / "velmora";
    std::filesystem::create_symlink(VELMORA_PROGRAM, link);
    platform::testing::ScopedEnvironment path;
    // The test starts a bare name as a shell does, through its own $PATH.
    path.set("PATH", links.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"));
    struct Case {
        const char* name;
        std::string text;
        // What the user starts, and the program the entry names then.
        std::string started;
        std::optional<std::string> named;
    };
    // The full table of entries is the login item's own test; here the
    // launch meets one it takes over and one it leaves.
    const Case cases[] = {
        {"ours, naming a program that is gone", ours("/opt/removed/Velmora", true), VELMORA_PROGRAM, VELMORA_PROGRAM},
        {"written by the user",
         "[Desktop Entry]\nType=Application\nName=Velmora\nExec=" + earlier.string() + " --hidden\n", VELMORA_PROGRAM,
         std::nullopt},
        {"ours, naming a program that is gone, the program started through a link", ours("/opt/removed/Velmora", true),
         link.string(), link.string()},
        {"ours, naming a program that is gone, the program started by its link's name",
         ours("/opt/removed/Velmora", true), "velmora", link.string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(entry, std::ios::trunc) << c.text;
        std::vector<std::string> variables = environment;
        variables.push_back("PATH=" + std::string(std::getenv("PATH")));
        auto program = std::make_unique<testing::StartedProgram>(std::vector<std::string>{c.started}, variables);
        ASSERT_TRUE(eventually([] { return visibleDashboard().has_value(); }, 30000));
        std::ifstream written(entry);
        const std::string text(std::istreambuf_iterator<char>(written), {});
        EXPECT_EQ(text, c.named ? ours(*c.named, true) : c.text);
        program->signal(SIGTERM);
        EXPECT_EQ(program->waitForExit(15000), 0);
        ASSERT_TRUE(eventually([] { return visibleWindows().empty(); }, 5000));
    }
}

// A launch beside an earlier version of the program, whose channel reads a
// bare request, presents its dashboard and closes the line without an
// answer, says that an earlier version runs and how to switch, and ends.
TEST_F(ApplicationLaunchTest, ALaunchBesideAnEarlierVersionSaysSoAndEnds) {
    const std::filesystem::path socket = folder.path() / "run" / "velmora" / "instance.socket";
    std::filesystem::create_directories(socket.parent_path());
    ::chmod(socket.parent_path().c_str(), 0700);
    QLocalServer earlier;
    ASSERT_TRUE(earlier.listen(QString::fromStdString(socket.string())));
    std::vector<QByteArray> lines;
    QObject::connect(&earlier, &QLocalServer::newConnection, [&] {
        while (QLocalSocket* connection = earlier.nextPendingConnection()) {
            QObject::connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
            QObject::connect(connection, &QLocalSocket::readyRead, [&lines, connection] {
                if (!connection->canReadLine()) return;
                lines.push_back(connection->readLine(64));
                connection->disconnectFromServer();
            });
        }
    });
    const std::filesystem::path standardError = folder.path() / "second.err";
    testing::StartedProgram second({VELMORA_PROGRAM}, environment, standardError);
    L10n::useResourceFolder(VELMORA_BUILT_RESOURCE_FOLDER);
    const std::string says = L10n::string("app.earlier_version_running", InterfaceLanguage::english);
    std::string told;
    EXPECT_TRUE(testing::waitUntil(
        [&] {
            std::ifstream text(standardError);
            told.assign(std::istreambuf_iterator<char>(text), {});
            return told.find(says) != std::string::npos;
        },
        std::chrono::seconds(30)))
        << told;
    // The user reads it and closes it; the launch then ends, having run
    // nothing beside the earlier version.
    EXPECT_EQ(testing::answerMessageAndWaitForExit(second, std::chrono::seconds(30)), 1);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "home" / ".local/share/Velmora/Sessions"))
        << "the launch ran on the history";
    EXPECT_EQ(lines.size(), 2u);
}

} // namespace
} // namespace velmora
