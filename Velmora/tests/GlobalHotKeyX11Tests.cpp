#include "HotKeyEdgeRecorder.h"
#include "Velmora/HUD/RecordingHUDInteractionRegistry.h"
#include "Velmora/HotKeys/GlobalHotKey.h"
#include "Velmora/HotKeys/GlobalHotKeyError.h"
#include "platform/input/KeyGrab.h"
#include "platform/input/KeyModifiers.h"
#include "platform/input/SyntheticKeyboard.h"
#include "platform/input/tests/Inbox.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/XvfbTestServer.h"

#include <X11/Xlib.h>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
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

// Another program on the test's display, with its own connection: a screen
// locker that holds the whole keyboard, or a program that grabbed a key.
class OtherProgram {
public:
    explicit OtherProgram(const std::string& displayName) : display_(XOpenDisplay(displayName.c_str())) {
        if (!display_) throw std::runtime_error("cannot connect to " + displayName);
    }
    ~OtherProgram() { XCloseDisplay(display_); }

    bool grabKeyboard() {
        const int status =
            XGrabKeyboard(display_, DefaultRootWindow(display_), False, GrabModeAsync, GrabModeAsync, CurrentTime);
        XSync(display_, False);
        return status == GrabSuccess;
    }
    void ungrabKeyboard() {
        XUngrabKeyboard(display_, CurrentTime);
        XSync(display_, False);
    }
    void grabKey(const char* keyName, unsigned modifiers = AnyModifier) {
        XGrabKey(display_, XKeysymToKeycode(display_, XStringToKeysym(keyName)), modifiers, DefaultRootWindow(display_),
                 False, GrabModeAsync, GrabModeAsync);
        XSync(display_, False);
    }
    void ungrabKey(const char* keyName, unsigned modifiers = AnyModifier) {
        XUngrabKey(display_, XKeysymToKeycode(display_, XStringToKeysym(keyName)), modifiers,
                   DefaultRootWindow(display_));
        XSync(display_, False);
    }

private:
    Display* display_;
};

// A press the user makes while another program holds the keyboard or the
// key goes to that program: the shortcut starts nothing, and once the
// other program lets go the next press is the shortcut's again. A grab of
// the key itself is said until a press reaches the shortcut again; a
// locked screen lets go by itself and is not.
struct TakenKeyCase {
    const char* name;
    T trigger;
    B behavior;
    const char* key;
    bool wholeKeyboard;
};

class GlobalHotKeyTakenKey : public GlobalHotKeyOnX11, public ::testing::WithParamInterface<TakenKeyCase> {};

TEST_P(GlobalHotKeyTakenKey, APressWhileAnotherProgramHoldsTheKeyStartsNothing) {
    const TakenKeyCase& c = GetParam();
    GlobalHotKey hotKey(c.trigger, c.behavior, recorder());
    platform::input::Inbox<bool> taken;
    hotKey.observeTakenPresses([&taken] { taken.add(true); });
    platform::input::Inbox<bool> grabbed;
    hotKey.observeKeyGrabbedElsewhere([&grabbed](bool held) { grabbed.add(held); });
    EXPECT_EQ(grabbed.now(), std::vector<bool>{false});
    OtherProgram other(server.displayName());
    if (c.wholeKeyboard) {
        ASSERT_TRUE(other.grabKeyboard());
    } else {
        other.grabKey(c.key);
    }
    // Held well past the push-to-talk delay: it would press if it counted.
    server.sendKey(c.key, true);
    EXPECT_EQ(taken.waitFor(1).size(), 1u);
    std::this_thread::sleep_for(300ms);
    server.sendKey(c.key, false);
    if (c.wholeKeyboard) {
        other.ungrabKeyboard();
    } else {
        other.ungrabKey(c.key);
    }

    server.sendKey(c.key, true);
    if (c.behavior == B::pushToTalk) {
        EXPECT_EQ(waitFor(1), (Edges{{2, B::pushToTalk, K::pressed}}));
    }
    server.sendKey(c.key, false);
    const Edges expected = c.behavior == B::toggle
                               ? Edges{{2, B::toggle, K::pressed}}
                               : Edges{{2, B::pushToTalk, K::pressed}, {2, B::pushToTalk, K::released}};
    EXPECT_EQ(waitFor(expected.size()), expected);
    EXPECT_EQ(taken.now().size(), 1u);
    EXPECT_EQ(c.wholeKeyboard ? grabbed.now() : grabbed.waitFor(3),
              c.wholeKeyboard ? std::vector<bool>{false} : (std::vector<bool>{false, true, false}));
}

// A key another program grabbed before the shortcut was installed is said
// at once, as is one the keyboard map moves the shortcut onto.
TEST_F(GlobalHotKeyOnX11, AKeyAnotherProgramGrabbedIsSaidAtInstallation) {
    OtherProgram other(server.displayName());
    other.grabKey("Alt_L");
    GlobalHotKey toggle(T::leftOption, B::toggle, recorder());
    platform::input::Inbox<bool> grabbed;
    toggle.observeKeyGrabbedElsewhere([&grabbed](bool held) { grabbed.add(held); });
    EXPECT_EQ(grabbed.now(), std::vector<bool>{true});
    GlobalHotKey hold(T::leftCommand, B::pushToTalk, recorder());
    platform::input::Inbox<bool> holdGrabbed;
    hold.observeKeyGrabbedElsewhere([&holdGrabbed](bool held) { holdGrabbed.add(held); });
    EXPECT_EQ(holdGrabbed.now(), std::vector<bool>{false});
}

INSTANTIATE_TEST_SUITE_P(
    Holders, GlobalHotKeyTakenKey,
    ::testing::Values(TakenKeyCase{"LockedScreenToggle", T::leftOption, B::toggle, "Alt_L", true},
                      TakenKeyCase{"LockedScreenPushToTalk", T::rightControl, B::pushToTalk, "Control_R", true},
                      TakenKeyCase{"KeyGrabbedByAnotherProgramToggle", T::leftOption, B::toggle, "Alt_L", false},
                      TakenKeyCase{"KeyGrabbedByAnotherProgramPushToTalk", T::leftCommand, B::pushToTalk, "Super_L",
                                   false}),
    [](const ::testing::TestParamInfo<TakenKeyCase>& info) { return std::string(info.param.name); });

// Another program's grab of the key takes only the presses it matches: with
// Num Lock on, a grab of the key without modifiers is not activated, and
// the press stays the shortcut's.
TEST_F(GlobalHotKeyOnX11, AGrabOfTheKeyTakesOnlyThePressesItMatches) {
    GlobalHotKey toggle(T::leftOption, B::toggle, recorder());
    platform::input::Inbox<bool> taken;
    toggle.observeTakenPresses([&taken] { taken.add(true); });
    OtherProgram other(server.displayName());
    tap("Num_Lock");
    other.grabKey("Alt_L", 0);
    tap("Alt_L");
    EXPECT_EQ(waitFor(1), (Edges{{1, B::toggle, K::pressed}}));

    other.grabKey("Alt_L", Mod2Mask);
    tap("Alt_L");
    EXPECT_EQ(taken.waitFor(1).size(), 1u);
    other.ungrabKey("Alt_L", Mod2Mask);
    tap("Alt_L");
    EXPECT_EQ(waitFor(2), (Edges{{1, B::toggle, K::pressed}, {3, B::toggle, K::pressed}}));
    tap("Num_Lock");
}

void runSetxkbmap(const std::string& displayName, const std::vector<std::string>& arguments) {
    std::string command = "setxkbmap -display " + displayName;
    for (const std::string& argument : arguments) command += " '" + argument + "'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
}

// The keys are read from the keyboard map as it is when they are pressed:
// after the map changed, the key that now types the shortcut's symbol is
// the shortcut, and its former key is not.
struct ChangedMapCase {
    const char* name;
    T trigger;
    std::vector<std::string> setxkbmapArguments;
    // The shortcut's key and the one that had its place, by what they type
    // after the change.
    const char* key;
    const char* formerKey;
};

class GlobalHotKeyChangedMap : public GlobalHotKeyOnX11, public ::testing::WithParamInterface<ChangedMapCase> {};

TEST_P(GlobalHotKeyChangedMap, TheShortcutFollowsTheKeyboardMap) {
    const ChangedMapCase& c = GetParam();
    GlobalHotKey toggle(c.trigger, B::toggle, recorder());
    runSetxkbmap(server.displayName(), c.setxkbmapArguments);
    tap(c.key);
    EXPECT_EQ(waitFor(1), (Edges{{1, B::toggle, K::pressed}}));
    // The former key is another modifier now: used with the shortcut's key
    // it spoils that gesture.
    server.sendKey(c.key, true);
    tap(c.formerKey);
    server.sendKey(c.key, false);
    tap(c.key);
    EXPECT_EQ(waitFor(2), (Edges{{1, B::toggle, K::pressed}, {3, B::toggle, K::pressed}}));
}

INSTANTIATE_TEST_SUITE_P(
    Maps, GlobalHotKeyChangedMap,
    ::testing::Values(
        ChangedMapCase{
            "AltAndSuperSwappedForAlt", T::leftOption, {"-option", "altwin:swap_lalt_lwin"}, "Alt_L", "Super_L"},
        ChangedMapCase{
            "AltAndSuperSwappedForSuper", T::leftCommand, {"-option", "altwin:swap_lalt_lwin"}, "Super_L", "Alt_L"}),
    [](const ::testing::TestParamInfo<ChangedMapCase>& info) { return std::string(info.param.name); });

// A shortcut whose key also switches the keyboard layout says so: one press
// would do both. The key stays the shortcut's.
struct LayoutSwitchCase {
    const char* name;
    T trigger;
    std::vector<std::string> setxkbmapArguments;
    // What the shortcut's key types after the change, and before it.
    const char* key;
    const char* usualKey;
    std::vector<bool> reports;
};

class GlobalHotKeyLayoutSwitch : public GlobalHotKeyOnX11, public ::testing::WithParamInterface<LayoutSwitchCase> {};

TEST_P(GlobalHotKeyLayoutSwitch, ACollisionWithALayoutSwitchIsReported) {
    const LayoutSwitchCase& c = GetParam();
    GlobalHotKey toggle(c.trigger, B::toggle, recorder());
    platform::input::Inbox<bool> collisions;
    toggle.observeLayoutSwitchCollision([&collisions](bool collides) { collisions.add(collides); });
    runSetxkbmap(server.displayName(), c.setxkbmapArguments);
    // The key's edge comes after the change was read.
    tap(c.key);
    EXPECT_EQ(waitFor(1), (Edges{{1, B::toggle, K::pressed}}));
    EXPECT_EQ(collisions.waitFor(c.reports.size()), c.reports);

    // The switch taken away again is said too.
    runSetxkbmap(server.displayName(), {"-layout", "us", "-option", ""});
    tap(c.usualKey);
    EXPECT_EQ(waitFor(2).size(), 2u);
    std::vector<bool> afterwards = c.reports;
    if (afterwards.back()) afterwards.push_back(false);
    EXPECT_EQ(collisions.waitFor(afterwards.size()), afterwards);
}

INSTANTIATE_TEST_SUITE_P(Options, GlobalHotKeyLayoutSwitch,
                         ::testing::Values(LayoutSwitchCase{"LeftAltToggles",
                                                            T::leftOption,
                                                            {"-layout", "us,de", "-option", "grp:lalt_toggle"},
                                                            "ISO_Next_Group",
                                                            "Alt_L",
                                                            {false, true}},
                                           LayoutSwitchCase{"RightCtrlToggles",
                                                            T::rightControl,
                                                            {"-layout", "us,de", "-option", "grp:rctrl_toggle"},
                                                            "ISO_Next_Group",
                                                            "Control_R",
                                                            {false, true}},
                                           LayoutSwitchCase{"LeftAltShiftsOnlyWhileHeld",
                                                            T::leftOption,
                                                            {"-layout", "us,de", "-option", "grp:lswitch"},
                                                            "Mode_switch",
                                                            "Alt_L",
                                                            {false}},
                                           LayoutSwitchCase{"LeftAltTogglesNotSuper",
                                                            T::leftCommand,
                                                            {"-layout", "us,de", "-option", "grp:lalt_toggle"},
                                                            "Super_L",
                                                            "Super_L",
                                                            {false}}),
                         [](const ::testing::TestParamInfo<LayoutSwitchCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace velmora
