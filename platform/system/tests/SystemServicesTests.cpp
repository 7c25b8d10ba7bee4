#include "platform/system/AccessibilityBus.h"
#include "platform/system/DesktopSettings.h"
#include "platform/system/PulseAudioMicrophoneAuthorization.h"
#include "platform/system/RememberedAuthorization.h"
#include "platform/system/testing/AccessibilityServiceStandIn.h"

#include "platform/testing/ChildProcess.h"
#include "platform/testing/DBusTestBus.h"
#include "platform/testing/PulseAudioTestServer.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <thread>

namespace platform::system {
namespace {

namespace fs = std::filesystem;
using platform::system::testing::AccessibilityServiceStandIn;
using platform::testing::ScopedEnvironment;
using platform::testing::TemporaryDirectory;

bool requestedAccess(PrivacyAuthorization& authorization) {
    std::promise<bool> answer;
    authorization.requestAccess([&answer](bool granted) { answer.set_value(granted); });
    auto future = answer.get_future();
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "no answer";
        return false;
    }
    return future.get();
}

TEST(PulseAudioMicrophoneAuthorization, ServerWithASourceAuthorizes) {
    platform::testing::PulseAudioTestServer server;
    PulseAudioMicrophoneAuthorization microphone(server.address());
    EXPECT_EQ(microphone.authorizationStatus(), AuthorizationStatus::authorized);
    EXPECT_TRUE(requestedAccess(microphone));
}

TEST(PulseAudioMicrophoneAuthorization, ServerThatRefusesTheClientDenies) {
    platform::testing::PulseAudioTestServer server;
    // The refusing socket admits the daemon's own user, so the check runs
    // as another one.
    const int status = platform::testing::runAsUnprivilegedUser([&] {
        ::setenv("HOME", "/nonexistent", 1);
        PulseAudioMicrophoneAuthorization microphone(server.refusingAddress(), 10.0);
        const auto found = microphone.authorizationStatus();
        if (found != AuthorizationStatus::denied) return 10 + static_cast<int>(found);
        return requestedAccess(microphone) ? 2 : 0;
    });
    EXPECT_EQ(status, 0) << server.log();
}

// An authorization let go while it answers a request waits for that
// answer: no completion comes after it is gone.
TEST(PulseAudioMicrophoneAuthorization, ARequestIsAnsweredBeforeItsAuthorizationGoes) {
    using namespace std::chrono_literals;
    platform::testing::PulseAudioTestServer server;
    auto microphone = std::make_unique<PulseAudioMicrophoneAuthorization>(server.address());
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> answered = false;
    microphone->requestAccess([released, &answered](bool) {
        released.wait();
        answered = true;
    });
    auto going = std::async(std::launch::async, [&] { microphone.reset(); });
    EXPECT_EQ(going.wait_for(100ms), std::future_status::timeout) << "gone before its request was answered";
    release.set_value();
    going.get();
    EXPECT_TRUE(answered);
}

TEST(PulseAudioMicrophoneAuthorization, UnreachableServerLeavesTheQuestionOpen) {
    TemporaryDirectory folder;
    PulseAudioMicrophoneAuthorization microphone("unix:" + (folder / "no-server").string(), 2.0);
    EXPECT_EQ(microphone.authorizationStatus(), AuthorizationStatus::notDetermined);
    EXPECT_FALSE(requestedAccess(microphone));
}

// The microphone's standing read where nothing may wait (a program's main
// thread), over a sound server that hangs (stopped in its tracks, its socket
// still taking connections): the read answers at once with what is known,
// the question goes on elsewhere, and once the server answers again the
// standing learnt is told and read. A request asks the server itself.
TEST(RememberedAuthorization, AReadWithoutWaitingAnswersAtOnceAndLearnsWhatTheServerSays) {
    using namespace std::chrono_literals;
    platform::testing::PulseAudioTestServer server;
    ASSERT_TRUE(server.freeze(true));
    const RememberedAuthorization microphone(std::make_shared<PulseAudioMicrophoneAuthorization>(server.address(), 30));
    std::atomic<int> learnt = 0;
    microphone.setChangeHandler([&] { ++learnt; });
    const auto shown = microphone.withoutWaiting();
    for (int read = 0; read < 3; ++read) {
        auto answered = std::async(std::launch::async, [&] { return shown->authorizationStatus(); });
        ASSERT_EQ(answered.wait_for(10s), std::future_status::ready) << "the read waited for the server";
        EXPECT_EQ(answered.get(), AuthorizationStatus::notDetermined);
    }
    auto asked = std::async(std::launch::async, [&] { return microphone.asking()->authorizationStatus(); });
    EXPECT_EQ(asked.wait_for(300ms), std::future_status::timeout) << "the request did not ask the server";

    ASSERT_TRUE(server.freeze(false));
    EXPECT_EQ(asked.get(), AuthorizationStatus::authorized);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (shown->authorizationStatus() != AuthorizationStatus::authorized &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(shown->authorizationStatus(), AuthorizationStatus::authorized);
    EXPECT_EQ(learnt, 1) << "one standing learnt, told once";
}

// A stand-in for the desktop's settings application that records how it
// was started.
class DesktopSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(folder_ / "bin");
        const fs::path program = folder_ / "bin" / "gnome-control-center";
        std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << (folder_ / "opened").string()
                               << ".tmp\"\nmv \"" << (folder_ / "opened").string() << ".tmp\" \""
                               << (folder_ / "opened").string() << "\"\n";
        fs::permissions(program, fs::perms::owner_all);
        environment_.set("PATH", (folder_ / "bin").string() + ":/usr/bin:/bin");
    }

    std::string opened() {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!fs::exists(folder_ / "opened") && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::ostringstream text;
        text << std::ifstream(folder_ / "opened").rdbuf();
        return text.str();
    }

    TemporaryDirectory folder_;
    ScopedEnvironment environment_;
};

TEST_F(DesktopSettingsTest, OpensTheNamedPanel) {
    EXPECT_TRUE(DesktopSettings::openPanel("universal-access"));
    EXPECT_EQ(opened(), "universal-access\n");
}

// The settings window is a process of its own, no child of the program
// that opened it, which has nothing of it to wait for.
TEST_F(DesktopSettingsTest, ThePanelIsNoChildOfTheProgramThatOpenedIt) {
    const fs::path program = folder_ / "bin" / "gnome-control-center";
    const fs::path done = folder_ / "done";
    std::ofstream(program) << "#!/bin/sh\necho $$ > \"" << (folder_ / "pid.tmp").string() << "\"\nmv \""
                           << (folder_ / "pid.tmp").string() << "\" \"" << (folder_ / "opened").string()
                           << "\"\nfor i in $(seq 600); do [ -e \"" << done.string()
                           << "\" ] && exit 0; sleep 0.05; done\n";
    ASSERT_TRUE(DesktopSettings::openPanel("sound"));
    const pid_t panel = static_cast<pid_t>(std::stol(opened()));
    std::ifstream stat("/proc/" + std::to_string(panel) + "/stat");
    std::string line;
    std::getline(stat, line);
    ASSERT_NE(line.rfind(')'), std::string::npos) << "the panel is gone";
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    char state = 0;
    pid_t parent = 0;
    fields >> state >> parent;
    EXPECT_NE(parent, ::getpid()) << "the panel is a child of the test";
    std::ofstream(done).close();
}

TEST_F(DesktopSettingsTest, StartsNothingForMalformedPanelsOrWithoutTheApplication) {
    for (const char* panel : {"", "../sound", "sound; rm -rf", "--help", "Sound"}) {
        EXPECT_FALSE(DesktopSettings::openPanel(panel)) << panel;
    }
    environment_.set("PATH", (folder_ / "empty").string());
    EXPECT_FALSE(DesktopSettings::openPanel("sound"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(folder_ / "opened"));
}

class AccessibilityBusTest : public ::testing::Test {
protected:
    void SetUp() override { environment_.set("DBUS_SESSION_BUS_ADDRESS", bus_.address()); }

    platform::testing::DBusTestBus bus_;
    ScopedEnvironment environment_;
};

TEST_F(AccessibilityBusTest, ReadsAndSwitchesTheSessionsAccessibility) {
    AccessibilityServiceStandIn service(bus_.address(), false);
    EXPECT_EQ(AccessibilityBus::isEnabled(), false);
    EXPECT_FALSE(AccessibilityBus::isProcessTrusted());

    EXPECT_TRUE(AccessibilityBus::setEnabled(true));
    EXPECT_TRUE(service.enabled());
    EXPECT_EQ(AccessibilityBus::isEnabled(), true);
    EXPECT_TRUE(AccessibilityBus::isProcessTrusted());
}

TEST_F(AccessibilityBusTest, MissingServiceOrBusIsNotTrusted) {
    EXPECT_EQ(AccessibilityBus::isEnabled(), std::nullopt);
    EXPECT_FALSE(AccessibilityBus::setEnabled(true));

    TemporaryDirectory nowhere;
    environment_.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (nowhere / "bus").string());
    EXPECT_EQ(AccessibilityBus::isEnabled(), std::nullopt);
    EXPECT_FALSE(AccessibilityBus::isProcessTrusted());
}

// A bus service that holds the name and answers nothing (a launcher that
// hangs): a question ends at its bound, well before the bus's own default
// time-out of 25 s, as unreachable. Read where nothing may wait, the trust
// answers at once as last learnt, and once the service answers, the trust
// it gives is learnt, told once and read.
TEST_F(AccessibilityBusTest, AServiceThatAnswersNothingCostsAQuestionItsBoundAndTheTrustFollowsOnceItAnswers) {
    using namespace std::chrono_literals;
    AccessibilityServiceStandIn service(bus_.address(), true, AccessibilityServiceStandIn::Silence::altogether);
    auto asked = std::async(std::launch::async, [] { return AccessibilityBus::isEnabled(); });
    ASSERT_EQ(asked.wait_for(20s), std::future_status::ready) << "the question waited for the service";
    EXPECT_EQ(asked.get(), std::nullopt);

    const RememberedAnswer<bool> trust([] { return AccessibilityBus::isProcessTrusted(); }, false);
    // A question still under way when the test ends is told to the handler
    // afterwards (the service gone, the trust unlearnt): it owns its count.
    const auto learnt = std::make_shared<std::atomic<int>>(0);
    trust.setChangeHandler([learnt] { ++*learnt; });
    for (int read = 0; read < 3; ++read) {
        auto answered = std::async(std::launch::async, [&] { return trust.withoutWaiting(); });
        ASSERT_EQ(answered.wait_for(10s), std::future_status::ready) << "the read waited for the service";
        EXPECT_FALSE(answered.get());
    }
    service.setSilence(AccessibilityServiceStandIn::Silence::none);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!trust.withoutWaiting() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(trust.withoutWaiting());
    EXPECT_EQ(*learnt, 1) << "one trust learnt, told once";
}

} // namespace
} // namespace platform::system
