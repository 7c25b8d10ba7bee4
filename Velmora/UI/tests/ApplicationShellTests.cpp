#include "Velmora/App/VelmoraAppDelegate.h"
#include "Velmora/Shell/ApplicationRelauncher.h"

#include "AppShellTestSupport.h"
#include "Velmora/UI/testing/DesktopTestSupport.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/Waiting.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace velmora {
namespace {

using testing::processEventsFor;
using testing::waitUntil;

bool waitForFile(const std::filesystem::path& file, int milliseconds) {
    return platform::testing::eventually([&] { return std::filesystem::exists(file); },
                                         std::chrono::milliseconds(milliseconds), std::chrono::milliseconds(20));
}

// A program in a folder whose name has spaces, which records that it ran.
std::filesystem::path writeTarget(const std::filesystem::path& folder, const std::filesystem::path& marker) {
    const std::filesystem::path directory = folder / "Velmora Apps" / "new build";
    std::filesystem::create_directories(directory);
    const std::filesystem::path target = directory / "Velmora relaunched";
    std::ofstream(target) << "#!/bin/sh\necho \"$0\" > '" << marker.string() << "'\n";
    ::chmod(target.c_str(), 0755);
    return target;
}

class ApplicationRelauncherTest : public testing::AppShellTest {
protected:
    void TearDown() override {
        if (auto& helper = ApplicationRelauncher::helperProcess()) helper->terminate();
        ApplicationRelauncher::helperProcess().reset();
        ApplicationRelauncher::requestTermination() = nullptr;
    }
};

TEST_F(ApplicationRelauncherTest, OneHelperWaitsForTheProcessToEndThenStartsTheProgram) {
    const std::filesystem::path marker = folder.path() / "relaunched";
    const std::filesystem::path target = writeTarget(folder.path(), marker);
    const std::filesystem::path helperRecord = folder.path() / "helper";
    // The process that asks for the relaunch is a child, so that its end can
    // be watched.
    const int status = platform::testing::runInChild([&] {
        int terminationRequests = 0;
        ApplicationRelauncher::programPath() = [&] { return target; };
        ApplicationRelauncher::requestTermination() = [&] { ++terminationRequests; };
        ApplicationRelauncher::relaunch();
        ApplicationRelauncher::relaunch();
        if (!ApplicationRelauncher::helperProcess() || terminationRequests != 1) return 1;
        std::ofstream(helperRecord) << ApplicationRelauncher::helperProcess()->processIdentifier;
        // The helper waits while this process lives.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        return std::filesystem::exists(marker) ? 2 : 0;
    });
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(waitForFile(marker, 3000));
    std::string ranAs;
    std::getline(std::ifstream(marker), ranAs);
    EXPECT_EQ(ranAs, target.string());
}

TEST_F(ApplicationRelauncherTest, TheHelperIsAShellWithTheRelaunchArguments) {
    const ApplicationRelaunchPlan plan = ApplicationRelauncher::plan(4242, "/opt/Velmora Apps/Velmora");
    EXPECT_EQ(plan.executableURL, "/bin/sh");
    ASSERT_EQ(plan.arguments.size(), 5u);
    EXPECT_EQ(plan.arguments[0], "-c");
    EXPECT_EQ(plan.arguments[2], "velmora-relauncher");
    EXPECT_EQ(plan.arguments[3], "4242");
    EXPECT_EQ(plan.arguments[4], "/opt/Velmora Apps/Velmora");
}

class VelmoraAppDelegateTest : public testing::AppShellTest {
protected:
    void SetUp() override {
        AppShellTest::SetUp();
        bridge.prepareForTermination = [this](AppModel&, std::function<void(bool)> done) {
            pendingAnswers.push_back(std::move(done));
        };
        bridge.startRuntime = [this](AppModel&) { ++runtimeStarts; };
    }
    void TearDown() override {
        if (auto& helper = ApplicationRelauncher::helperProcess()) helper->terminate();
        ApplicationRelauncher::helperProcess().reset();
        ApplicationRelauncher::requestTermination() = nullptr;
        ApplicationRelauncher::programPath() = nullptr;
    }

    std::vector<std::function<void(bool)>> pendingAnswers;
    int runtimeStarts = 0;
};

TEST_F(VelmoraAppDelegateTest, QuitRequestsFromTheTrayAndSigtermShareOnePreparation) {
    VelmoraAppDelegate delegate(*model, bridge);
    int terminations = 0;
    delegate.terminate = [&] { ++terminations; };
    delegate.installTerminationSignalHandlers();

    delegate.applicationShouldTerminate();
    delegate.applicationShouldTerminate();
    ::kill(::getpid(), SIGTERM);
    processEventsFor(200);
    ASSERT_EQ(pendingAnswers.size(), 1u);
    EXPECT_TRUE(delegate.terminationPending());

    // Refused: the application keeps running and a later quit prepares anew.
    pendingAnswers[0](false);
    EXPECT_FALSE(delegate.terminationPending());
    EXPECT_EQ(terminations, 0);
    ::kill(::getpid(), SIGTERM);
    ASSERT_TRUE(waitUntil([&] { return pendingAnswers.size() == 2; }));
    pendingAnswers[1](true);
    EXPECT_EQ(terminations, 1);
    delegate.applicationShouldTerminate();
    EXPECT_EQ(pendingAnswers.size(), 2u);
}

TEST_F(VelmoraAppDelegateTest, ARefusedQuitStopsAScheduledRelaunch) {
    const std::filesystem::path marker = folder.path() / "relaunched";
    const std::filesystem::path target = writeTarget(folder.path(), marker);
    ApplicationRelauncher::programPath() = [&] { return target; };
    VelmoraAppDelegate delegate(*model, bridge);
    delegate.terminate = [] {};
    ApplicationRelauncher::requestTermination() = [&] { delegate.applicationShouldTerminate(); };

    ApplicationRelauncher::relaunch();
    ASSERT_TRUE(ApplicationRelauncher::helperProcess());
    const pid_t helper = ApplicationRelauncher::helperProcess()->processIdentifier;
    ASSERT_EQ(pendingAnswers.size(), 1u);
    pendingAnswers[0](false);
    EXPECT_FALSE(ApplicationRelauncher::helperProcess());
    EXPECT_NE(::kill(helper, 0), 0);
    // A later relaunch can be scheduled again.
    ApplicationRelauncher::relaunch();
    EXPECT_TRUE(ApplicationRelauncher::helperProcess());
}

TEST_F(VelmoraAppDelegateTest, TheMainExperienceStartsOnceAndNotAtAllWhenARelaunchIsNeeded) {
    // The first controller wrote the language preference; the next one reads
    // it as its own and needs no relaunch.
    EXPECT_TRUE(model->applicationLanguageRequiresRelaunch());
    AppModel settled(environment.make());
    ASSERT_FALSE(settled.applicationLanguageRequiresRelaunch());
    VelmoraAppDelegate delegate(settled, bridge);
    int menuBarStarts = 0;
    int presentations = 0;
    // Whether each showing of the dashboard came with the launch: the
    // launch's own is the window manager's to focus, a second launch's
    // answers the user.
    std::vector<bool> withTheLaunch;
    delegate.startMenuBar = [&] { ++menuBarStarts; };
    delegate.presentDashboard = [&] {
        ++presentations;
        withTheLaunch.push_back(delegate.isLaunching());
    };
    delegate.applicationDidFinishLaunching();
    delegate.applicationDidFinishLaunching();
    EXPECT_EQ(runtimeStarts, 1);
    EXPECT_EQ(menuBarStarts, 1);
    EXPECT_EQ(presentations, 1);
    delegate.applicationShouldHandleReopen();
    EXPECT_EQ(presentations, 2);
    EXPECT_EQ(withTheLaunch, (std::vector<bool>{true, false}));
    EXPECT_FALSE(delegate.isLaunching());

    // A stored interface language that this process cannot show.
    environment.defaults().set(std::string("de"), "interfaceLanguage");
    AppModel relaunching(environment.make());
    ASSERT_TRUE(relaunching.applicationLanguageRequiresRelaunch());
    ApplicationRelauncher::programPath() = [] { return std::filesystem::path("/bin/true"); };
    VelmoraAppDelegate second(relaunching, bridge);
    second.terminate = [] {};
    second.applicationDidFinishLaunching();
    EXPECT_TRUE(ApplicationRelauncher::helperProcess());
    EXPECT_FALSE(second.mainExperienceStarted());
    EXPECT_EQ(runtimeStarts, 1);
    EXPECT_EQ(pendingAnswers.size(), 1u);
}

} // namespace
} // namespace velmora
