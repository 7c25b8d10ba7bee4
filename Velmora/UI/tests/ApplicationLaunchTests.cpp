#include "UiTestSession.h"
#include "Velmora/App/ApplicationBuildIdentity.h"
#include "Velmora/Localization/L10n.h"
#include "Velmora/UI/testing/DesktopTestSupport.h"

#include "platform/foundation/Subprocess.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/DBusTestBus.h"
#include "platform/testing/InotifyRefusal.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/TestFiles.h"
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

// Closes the shown dashboard as its user does. The guide of a first run
// may come up over it meanwhile and take the key that closes it: the
// dashboard is closed again then.
bool closeDashboard() {
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto dashboard = visibleDashboard();
        if (!dashboard) return true;
        commandOutput("xdotool windowactivate --sync " + dashboard->id + " key --clearmodifiers alt+F4 2>/dev/null");
        if (eventually([] { return !visibleDashboard(); }, 10000)) return true;
    }
    return false;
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

// Where the system gives the running program no watch of its socket's
// folder (the user's inotify instances or watches all taken), a socket file
// removed meanwhile still costs a later launch nothing: it presents the
// running program's dashboard, and never says that a program quits that
// does not.
TEST_F(ApplicationLaunchTest, ARemovedSocketCostsNoLaunchItsHandOverWhereNoWatchCanBeHad) {
    struct Case {
        const char* name;
        platform::testing::InotifyRefusal refusal;
    };
    const Case cases[] = {
        {"no inotify instance left", platform::testing::InotifyRefusal::instances},
        {"no inotify watch left", platform::testing::InotifyRefusal::watches},
    };
    const std::filesystem::path socket = folder.path() / "run" / "velmora" / "instance.socket";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> refused = platform::testing::inotifyRefusalEnvironment(c.refusal);
        refused.insert(refused.end(), environment.begin(), environment.end());
        auto first = std::make_unique<testing::StartedProgram>(std::vector<std::string>{VELMORA_PROGRAM}, refused);
        std::optional<ShownWindow> dashboard;
        ASSERT_TRUE(eventually([&] { return (dashboard = visibleDashboard()).has_value(); }, 30000));
        ASSERT_TRUE(eventually([&] { return platform::testing::socketAcceptsConnections(socket); }, 30000));
        ASSERT_TRUE(closeDashboard());

        std::filesystem::remove(socket);
        const std::filesystem::path standardError = folder.path() / "second.err";
        auto second = std::make_unique<testing::StartedProgram>(std::vector<std::string>{VELMORA_PROGRAM}, environment,
                                                                standardError);
        EXPECT_EQ(second->waitForExit(30000), 0) << platform::testing::readFile(standardError);
        EXPECT_TRUE(eventually([&] { return (dashboard = visibleDashboard()).has_value(); }, 15000));
        if (dashboard) {
            EXPECT_EQ(dashboard->pid, first->processIdentifier());
        }
        EXPECT_TRUE(eventually([&] { return platform::testing::socketAcceptsConnections(socket); }, 15000))
            << "the running program never made its socket again";

        first->signal(SIGTERM);
        EXPECT_EQ(first->waitForExit(15000), 0);
        ASSERT_TRUE(eventually([] { return visibleWindows().empty(); }, 5000));
    }
}

// The start of the program's build id, as it says it of itself.
std::string buildOfTheProgram() {
    const std::string notes = commandOutput(std::string("readelf -n ") + VELMORA_PROGRAM).value_or("");
    const auto at = notes.find("Build ID: ");
    return at == std::string::npos ? std::string() : notes.substr(at + 10, 12);
}

// A launch beside another build that runs the history (a program of the
// test's that holds the history's locks and speaks on the instance socket
// as that build does) says which one runs, and, where that is no later
// version, offers to replace it: the running one then quits, by its own
// request or by SIGTERM for the earlier versions that know none, and the
// launch runs in its place; declined, the launch ends and runs nothing
// beside it.
TEST_F(ApplicationLaunchTest, ALaunchBesideAnotherBuildSaysWhichRunsAndOffersToReplaceIt) {
    L10n::useResourceFolder(VELMORA_BUILT_RESOURCE_FOLDER);
    ApplicationBuildIdentity own = ApplicationBuildIdentity::thisProgram();
    own.build = buildOfTheProgram();
    ASSERT_FALSE(own.build.empty()) << "the program has no build id";
    const auto english = [](const char* key, const std::vector<FormatArgument>& arguments) {
        return L10n::string(key, InterfaceLanguage::english, arguments);
    };
    const std::string otherBuild = own.build == "000000000000" ? "000000000001" : "000000000000";
    struct Case {
        const char* name;
        std::string protocol;
        std::string says;
        // Escape declines, Return takes the default: replace, or the
        // message's only button.
        const char* answer;
        // How the running one ends; empty when it stays.
        const char* ends;
    };
    const Case cases[] = {
        {"the earliest versions, declined", "closes", english("app.replace_earlier_version", {own.text()}), "Escape",
         ""},
        {"the earliest versions, replaced", "closes", english("app.replace_earlier_version", {own.text()}), "Return",
         "ended by SIGTERM"},
        {"earlier versions that answer without their build", "answers",
         english("app.replace_earlier_version", {own.text()}), "Return", "ended by SIGTERM"},
        {"an older version", "identifies:0.0.1:abc",
         english("app.replace_older_version", {"0.0.1 (build abc)", own.text()}), "Return", "ended by request"},
        {"another build of this version", "identifies:" + own.version + ":" + otherBuild,
         english("app.replace_other_build", {own.version + " (build " + otherBuild + ")", own.text()}), "Escape", ""},
        {"a later version", "identifies:99.0:abc",
         english("app.later_version_running", {"99.0 (build abc)", own.text()}), "Return", ""},
    };
    const std::filesystem::path runtime = folder.path() / "run" / "velmora";
    const std::filesystem::path data = folder.path() / "home" / ".local/share/Velmora";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(data);
        std::filesystem::create_directories(runtime);
        std::filesystem::create_directories(data);
        ::chmod(runtime.c_str(), 0700);
        ::chmod(data.c_str(), 0700);
        platform::foundation::Subprocess::Options options;
        options.executable = EARLIER_INSTANCE;
        options.arguments = {c.protocol, (runtime / "instance.socket").string(), (data / "instance.lock").string(),
                             (runtime / "instance.lock").string()};
        auto running = platform::foundation::Subprocess::launch(options);
        const auto itSaid = [&] { return running->standardErrorTail()->bytes(); };
        ASSERT_TRUE(eventually([&] { return itSaid().find("ready\n") != std::string::npos; }, 30000)) << itSaid();

        const std::filesystem::path standardError = folder.path() / "launch.err";
        auto launch = std::make_unique<testing::StartedProgram>(std::vector<std::string>{VELMORA_PROGRAM}, environment,
                                                                standardError);
        std::string told;
        EXPECT_TRUE(testing::waitUntil(
            [&] {
                told = platform::testing::readFile(standardError);
                return told.find(c.says) != std::string::npos;
            },
            std::chrono::seconds(30)))
            << told;
        if (*c.ends) {
            ASSERT_TRUE(testing::answerMessage(*launch, c.answer, std::chrono::milliseconds(30000)));
            EXPECT_TRUE(eventually([&] { return itSaid().find(c.ends) != std::string::npos; }, 30000)) << itSaid();
            // The launch runs in its place.
            std::optional<ShownWindow> dashboard;
            EXPECT_TRUE(eventually([&] { return (dashboard = visibleDashboard()).has_value(); }, 30000));
            if (dashboard) {
                EXPECT_EQ(dashboard->pid, launch->processIdentifier());
            }
            launch->signal(SIGTERM);
            EXPECT_EQ(launch->waitForExit(15000), 0);
            ASSERT_TRUE(eventually([] { return visibleWindows().empty(); }, 5000));
        } else {
            // The user reads it and closes it; the launch then ends, having
            // run nothing beside the one that runs.
            EXPECT_EQ(testing::answerMessageAndWaitForExit(*launch, std::chrono::seconds(30), c.answer), 1);
            EXPECT_FALSE(std::filesystem::exists(data / "Sessions")) << "the launch ran on the history";
            EXPECT_EQ(running->termination(), std::nullopt) << "the running one ended: " << itSaid();
        }
        running->terminate(std::chrono::seconds(2));
    }
}

// A launch of an earlier version, which says nothing of itself and ends
// once the running instance has presented its dashboard, learns nothing of
// which one runs: the running instance says it.
TEST_F(ApplicationLaunchTest, AnEarlierVersionsLaunchIsToldWhichVersionRuns) {
    L10n::useResourceFolder(VELMORA_BUILT_RESOURCE_FOLDER);
    const std::filesystem::path standardError = folder.path() / "first.err";
    auto first = std::make_unique<testing::StartedProgram>(std::vector<std::string>{VELMORA_PROGRAM}, environment,
                                                           standardError);
    const std::filesystem::path socket = folder.path() / "run" / "velmora" / "instance.socket";
    ASSERT_TRUE(eventually([&] { return visibleDashboard().has_value(); }, 30000));
    ASSERT_TRUE(eventually([&] { return platform::testing::socketAcceptsConnections(socket); }, 30000));
    const std::string says = L10n::string(
        "app.earlier_launch_ended", InterfaceLanguage::english,
        {ApplicationBuildIdentity{ApplicationBuildIdentity::thisProgram().version, buildOfTheProgram()}.text()});
    // Their requests: a bare one, and one that names the display.
    const std::string display = "x11:" + testing::UiTestSession::shared().xvfb.displayName();
    for (const std::string& request : {std::string("present\n"), "present\tdisplay=" + display + "\n"}) {
        SCOPED_TRACE(request);
        QLocalSocket earlier;
        earlier.connectToServer(QString::fromStdString(socket.string()));
        ASSERT_TRUE(earlier.waitForConnected(10000));
        earlier.write(request.c_str());
        earlier.flush();
        earlier.waitForDisconnected(30000);
        std::string told;
        EXPECT_TRUE(eventually(
            [&] {
                told = platform::testing::readFile(standardError);
                return told.find(says) != std::string::npos;
            },
            30000))
            << told;
        std::filesystem::resize_file(standardError, 0);
    }
    first->signal(SIGTERM);
    EXPECT_EQ(first->waitForExit(15000), 0);
}

} // namespace
} // namespace velmora
