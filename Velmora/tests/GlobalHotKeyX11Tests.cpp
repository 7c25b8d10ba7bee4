#include "HotKeyEdgeRecorder.h"
#include "Velmora/HUD/RecordingHUDInteractionRegistry.h"
#include "Velmora/HotKeys/GlobalHotKey.h"
#include "Velmora/HotKeys/GlobalHotKeyError.h"
#include "platform/input/KeyGrab.h"
#include "platform/input/KeyModifiers.h"
#include "platform/input/SyntheticKeyboard.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/XvfbTestServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace velmora {
namespace {

using namespace std::chrono_literals;
using B = HotKeyBehavior;
using K = GlobalHotKeyEdgeKind;
using T = GlobalHotKeyTrigger;
using Edges = std::vector<GlobalHotKeyEdge>;

// Shortcuts installed on a private X server that the test types into.
class GlobalHotKeyOnX11 : public ::testing::Test, protected testing::HotKeyEdgeRecorder {
protected:
    GlobalHotKeyOnX11() { environment.set("DISPLAY", server.displayName()); }

    void tap(const std::string& key) {
        server.sendKey(key, true);
        server.sendKey(key, false);
    }

    platform::testing::XvfbTestServer server;
    platform::testing::ScopedEnvironment environment;
};

TEST_F(GlobalHotKeyOnX11, AltSpaceIsAChordForToggleAndPushToTalk) {
    {
        GlobalHotKey toggle(T::optionSpace, B::toggle, recorder());
        server.sendKey("Alt_L", true);
        tap("space");
        server.sendKey("Alt_L", false);
        EXPECT_EQ(waitFor(1), (Edges{{1, B::toggle, K::pressed}}));
    }
    GlobalHotKey push(T::optionSpace, B::pushToTalk, recorder());
    server.sendKey("Alt_R", true);
    server.sendKey("space", true);
    std::this_thread::sleep_for(100ms);
    server.sendKey("space", false);
    server.sendKey("Alt_R", false);
    EXPECT_EQ(waitFor(3),
              (Edges{{1, B::toggle, K::pressed}, {1, B::pushToTalk, K::pressed}, {1, B::pushToTalk, K::released}}));
}

TEST_F(GlobalHotKeyOnX11, AChordHeldByAnotherProgramIsARegistrationErrorThatLeavesNothingBehind) {
    auto other = std::make_unique<platform::input::KeyGrab>(
        "space", platform::input::controlModifier, [](bool) {}, server.displayName());
    try {
        GlobalHotKey refused(T::controlSpace, B::toggle, recorder());
        FAIL() << "installed a chord another program holds";
    } catch (const GlobalHotKeyError& error) {
        EXPECT_EQ(error.kind(), GlobalHotKeyError::Kind::registration);
        EXPECT_NE(error.status(), 0);
    }
    other.reset();
    GlobalHotKey installed(T::controlSpace, B::toggle, recorder());
    server.sendKey("Control_L", true);
    tap("space");
    server.sendKey("Control_L", false);
    EXPECT_EQ(waitFor(1).size(), 1u);
}

TEST_F(GlobalHotKeyOnX11, LeftSuperHeldAlonePushesToTalk) {
    GlobalHotKey push(T::leftCommand, B::pushToTalk, recorder());
    server.sendKey("Super_L", true);
    std::this_thread::sleep_for(300ms);
    server.sendKey("Super_L", false);
    EXPECT_EQ(waitFor(2), (Edges{{1, B::pushToTalk, K::pressed}, {1, B::pushToTalk, K::released}}));

    // The right Super key is another key.
    server.sendKey("Super_R", true);
    std::this_thread::sleep_for(300ms);
    server.sendKey("Super_R", false);
    // A click anywhere but the recording HUD ends an active push at once.
    server.sendKey("Super_L", true);
    EXPECT_EQ(waitFor(3).size(), 3u);
    server.click(1);
    auto seen = waitFor(4);
    server.sendKey("Super_L", false);
    EXPECT_EQ(seen, (Edges{{1, B::pushToTalk, K::pressed},
                           {1, B::pushToTalk, K::released},
                           {2, B::pushToTalk, K::pressed},
                           {2, B::pushToTalk, K::released}}));
}

// The listener asks for the window under the pointer when it handles a
// click, so the pointer stays put from each click until its edge is seen.
TEST_F(GlobalHotKeyOnX11, ClicksIntoTheRecordingHUDKeepAPushGoing) {
    const uint64_t hud = server.createWindow(0, 0, 200, 100, ::getpid());
    server.createWindow(400, 0, 200, 100, ::getpid() + 1);
    RecordingHUDInteractionRegistry::shared().setWindowNumber(static_cast<int64_t>(hud));
    GlobalHotKey push(T::rightOption, B::pushToTalk, recorder());

    server.movePointer(100, 50);
    server.sendKey("Alt_R", true);
    EXPECT_EQ(waitFor(1).size(), 1u);
    server.click(1);
    server.click(4);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(waitFor(1).size(), 1u);
    // A key always ends it, even over the HUD.
    tap("a");
    EXPECT_EQ(waitFor(2).size(), 2u);
    server.sendKey("Alt_R", false);

    // A click into another program ends it at once.
    server.movePointer(500, 50);
    server.sendKey("Alt_R", true);
    EXPECT_EQ(waitFor(3).size(), 3u);
    server.click(1);
    EXPECT_EQ(waitFor(4), (Edges{{1, B::pushToTalk, K::pressed},
                                 {1, B::pushToTalk, K::released},
                                 {2, B::pushToTalk, K::pressed},
                                 {2, B::pushToTalk, K::released}}));
    server.sendKey("Alt_R", false);
    RecordingHUDInteractionRegistry::shared().setWindowNumber(std::nullopt);
}

TEST_F(GlobalHotKeyOnX11, SuperWithAnotherKeyIsNoShortcut) {
    GlobalHotKey toggle(T::leftCommand, B::toggle, recorder());
    server.sendKey("Super_L", true);
    tap("c");
    server.sendKey("Super_L", false);
    // Then Super alone: the only edge is this gesture's.
    tap("Super_L");
    EXPECT_EQ(waitFor(1), (Edges{{2, B::toggle, K::pressed}}));
}

TEST_F(GlobalHotKeyOnX11, TheApplicationsOwnTypingNeverReachesAShortcut) {
    platform::input::SyntheticKeyboard keyboard;
    GlobalHotKey control(T::leftControl, B::toggle, recorder());
    GlobalHotKey super(T::leftCommand, B::toggle, [this](const GlobalHotKeyEdge& edge) {
        recorder()({edge.gestureID + 100, edge.behavior, edge.kind});
    });
    // A lone Control typed by the application itself would be a toggle tap.
    keyboard.typeCombination({"Control_L"});
    // The application pastes while the user holds Super: the gesture stays
    // a lone Super tap.
    server.sendKey("Super_L", true);
    keyboard.paste();
    server.sendKey("Super_L", false);
    EXPECT_EQ(waitFor(1), (Edges{{101, B::toggle, K::pressed}}));
    // The user's own Control tap still counts.
    tap("Control_L");
    EXPECT_EQ(waitFor(2), (Edges{{101, B::toggle, K::pressed}, {1, B::toggle, K::pressed}}));
}

TEST_F(GlobalHotKeyOnX11, InvalidateReleasesAHeldPushAndIsFinal) {
    GlobalHotKey push(T::rightOption, B::pushToTalk, recorder());
    server.sendKey("Alt_R", true);
    EXPECT_EQ(waitFor(1).size(), 1u);
    push.invalidate();
    EXPECT_EQ(waitFor(2), (Edges{{1, B::pushToTalk, K::pressed}, {1, B::pushToTalk, K::released}}));
    push.invalidate();
    server.sendKey("Alt_R", false);
    tap("Alt_R");

    // A new driver sees keys again; the old one stays silent.
    GlobalHotKey next(T::rightOption, B::pushToTalk, recorder());
    server.sendKey("Alt_R", true);
    std::this_thread::sleep_for(300ms);
    server.sendKey("Alt_R", false);
    auto seen = waitFor(4);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[2], (GlobalHotKeyEdge{1, B::pushToTalk, K::pressed}));
    EXPECT_EQ(seen[3], (GlobalHotKeyEdge{1, B::pushToTalk, K::released}));
}

} // namespace
} // namespace velmora
