#include "Velmora/App/VelmoraAppDelegate.h"
#include "Velmora/Shell/ApplicationRelauncher.h"

#include "AppShellTestSupport.h"
#include "Velmora/UI/testing/DesktopTestSupport.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/Waiting.h"

#include "platform/foundation/FileLock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace velmora {
namespace {

using testing::processEventsFor;
using testing::waitUntil;

std::string contentsOf(const std::filesystem::path& file) {
    std::ifstream stream(file);
    return std::string(std::istreambuf_iterator<char>(stream), {});
}

// A program in a folder whose name has spaces, which records in `folder`
// what it runs as and with: its process id, arguments, descriptors,
// signals and environment, whether the lock file there is free and whether
// the process named in "child" still exists; then it ends with 7.
std::filesystem::path writeTarget(const std::filesystem::path& folder) {
    const std::filesystem::path directory = folder / "Velmora Apps" / "new build";
    std::filesystem::create_directories(directory);
    const std::filesystem::path target = directory / "Velmora relaunched";
    const std::string record = "'" + folder.string() + "'";
    std::ofstream(target) << "#!/bin/sh\n"
                          << "cd " << record << "\n"
                          // Read by the shell itself, first: while it starts a
                          // command it blocks every signal for a moment, which a
                          // command reading its status may catch.
                          << "while read -r field value; do case \"$field\" in SigIgn:|SigBlk:) "
                          << "echo \"$field $value\";; esac; done < /proc/$$/status > signals\n"
                          << "echo $$ > pid-after\n"
                          << "echo \"$*\" > arguments\n"
                          << "ls /proc/$$/fd > descriptors\n"
                          << "echo \"${VELMORA_SET_BY_THE_RUN:-unset}\" > environment\n"
                          << "if flock -n relaunch.lock true; then echo free > lock; else echo held > lock; fi\n"
                          << "if kill -0 \"$(cat child)\" 2>/dev/null; then echo left > child-state; "
                          << "else echo gone > child-state; fi\n"
                          << "exit 7\n";
    ::chmod(target.c_str(), 0755);
    return target;
}

// The bit of signal `number` in a mask of /proc's status lines.
bool signalInMask(const std::string& statusLines, const std::string& field, int number) {
    const auto at = statusLines.find(field + ":");
    if (at == std::string::npos) return false;
    const unsigned long long mask = std::stoull(statusLines.substr(at + field.size() + 1), nullptr, 16);
    return (mask >> (number - 1)) & 1;
}

class ApplicationRelauncherTest : public testing::AppShellTest {
protected:
    void TearDown() override {
        ApplicationRelauncher::cancel();
        ApplicationRelauncher::requestTermination() = nullptr;
        ApplicationRelauncher::programPath() = nullptr;
    }
};

// The relaunch keeps the process whoever started the program holds: the
// new program runs in it, with the arguments, environment and signals the
// process was started with, holding nothing of the old image (no
// descriptor, no lock, no child process left running).
TEST_F(ApplicationRelauncherTest, TheNewProgramRunsInTheSameProcessWithNothingOfTheOldOne) {
    const std::filesystem::path target = writeTarget(folder.path());
    const int leakedDescriptor = 57;
    const int status = platform::testing::runInChild([&] {
        std::ofstream(folder.path() / "pid-before") << ::getpid() << "\n";
        std::string program = "/opt/Velmora/Velmora";
        std::string argument = "--started-by=session manager";
        char* argv[] = {program.data(), argument.data(), nullptr};
        // Started with the two signals as a program usually is (a test
        // runner may block signals of its own).
        sigset_t usual;
        sigemptyset(&usual);
        sigaddset(&usual, SIGUSR2);
        ::pthread_sigmask(SIG_UNBLOCK, &usual, nullptr);
        ::signal(SIGUSR1, SIG_DFL);
        ApplicationRelauncher::rememberLaunch(2, argv);
        // What the run did after its start, which the new image must not
        // find.
        ::setenv("VELMORA_SET_BY_THE_RUN", "1", 1);
        ::signal(SIGUSR1, SIG_IGN);
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGUSR2);
        ::pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
        auto lock = platform::foundation::FileLock::tryTake(folder.path() / "relaunch.lock",
                                                            platform::foundation::LockTarget::file);
        if (!lock.lock) return 1;
        const int opened = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY);
        if (::dup2(opened, leakedDescriptor) != leakedDescriptor) return 2;
        // A worker that would run on for ever, reading a pipe the old image
        // holds open.
        int pipe[2];
        if (::pipe(pipe) != 0) return 3;
        const pid_t child = ::fork();
        if (child == 0) {
            // Holds nothing of the test's own output open, whatever becomes
            // of it.
            const int nowhere = ::open("/dev/null", O_WRONLY);
            ::dup2(nowhere, 1);
            ::dup2(nowhere, 2);
            ::dup2(pipe[0], 0);
            ::execl("/bin/sleep", "sleep", "600", nullptr);
            ::_exit(127);
        }
        std::ofstream(folder.path() / "child") << child << "\n";

        int terminationRequests = 0;
        ApplicationRelauncher::programPath() = [&] { return target; };
        ApplicationRelauncher::requestTermination() = [&] { ++terminationRequests; };
        ApplicationRelauncher::relaunch();
        ApplicationRelauncher::relaunch();
        if (!ApplicationRelauncher::isScheduled() || terminationRequests != 1) return 4;
        ApplicationRelauncher::replaceProcessImage();
        return 5;
    });
    ASSERT_EQ(status, 7) << "the new program did not run in the process";
    EXPECT_EQ(contentsOf(folder.path() / "pid-after"), contentsOf(folder.path() / "pid-before"));
    // (A script is started with its own path in the place of the first.)
    EXPECT_EQ(contentsOf(folder.path() / "arguments"), "--started-by=session manager\n");
    EXPECT_EQ(contentsOf(folder.path() / "environment"), "unset\n");
    const std::string signalLines = contentsOf(folder.path() / "signals");
    EXPECT_FALSE(signalInMask(signalLines, "SigIgn", SIGUSR1)) << signalLines;
    EXPECT_FALSE(signalInMask(signalLines, "SigBlk", SIGUSR2)) << signalLines;
    std::istringstream descriptors(contentsOf(folder.path() / "descriptors"));
    for (int fd = 0; descriptors >> fd;) EXPECT_NE(fd, leakedDescriptor) << "a descriptor of the old image";
    EXPECT_EQ(contentsOf(folder.path() / "lock"), "free\n") << "the old image's lock is still held";
    if (contentsOf(folder.path() / "child-state") != "gone\n") {
        ADD_FAILURE() << "the old image's child was left";
        ::kill(std::atoi(contentsOf(folder.path() / "child").c_str()), SIGKILL);
    }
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
        ApplicationRelauncher::cancel();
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
    const std::filesystem::path target = writeTarget(folder.path());
    ApplicationRelauncher::programPath() = [&] { return target; };
    VelmoraAppDelegate delegate(*model, bridge);
    delegate.terminate = [] {};
    ApplicationRelauncher::requestTermination() = [&] { delegate.applicationShouldTerminate(); };

    ApplicationRelauncher::relaunch();
    ASSERT_TRUE(ApplicationRelauncher::isScheduled());
    ASSERT_EQ(pendingAnswers.size(), 1u);
    pendingAnswers[0](false);
    EXPECT_FALSE(ApplicationRelauncher::isScheduled());
    // The end of the program that follows later starts nothing.
    EXPECT_EQ(platform::testing::runInChild([] {
                  ApplicationRelauncher::replaceProcessImage();
                  return 0;
              }),
              0);
    // A later relaunch can be scheduled again.
    ApplicationRelauncher::relaunch();
    EXPECT_TRUE(ApplicationRelauncher::isScheduled());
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
    EXPECT_TRUE(ApplicationRelauncher::isScheduled());
    EXPECT_FALSE(second.mainExperienceStarted());
    EXPECT_EQ(runtimeStarts, 1);
    EXPECT_EQ(pendingAnswers.size(), 1u);
}

} // namespace
} // namespace velmora
