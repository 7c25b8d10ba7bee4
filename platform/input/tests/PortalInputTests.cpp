#include "Inbox.h"
#include "platform/input/KeyModifiers.h"
#include "platform/input/PortalGlobalShortcut.h"
#include "platform/input/PortalRemoteKeyboard.h"
#include "platform/input/testing/PortalTestDesktop.h"
#include "platform/testing/DBusTestBus.h"
#include "platform/testing/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace platform::input {
namespace {

using namespace std::chrono_literals;
using Binding = PortalShortcutBinding;
using Desktop = platform::input::testing::PortalTestDesktop;

// A session bus of the test's own, on which the test starts the portal it
// needs.
class PortalInput : public ::testing::Test {
protected:
    PortalInput() { environment.set("DBUS_SESSION_BUS_ADDRESS", bus.address()); }

    platform::testing::DBusTestBus bus;
    platform::testing::ScopedEnvironment environment;
};

TEST(PortalTrigger, WritesTheModifiersAndTheKeyInThePortalsNotation) {
    EXPECT_EQ(PortalGlobalShortcut::trigger(altModifier, "space"), "ALT+space");
    EXPECT_EQ(PortalGlobalShortcut::trigger(controlModifier | altModifier, "space"), "CTRL+ALT+space");
    EXPECT_EQ(PortalGlobalShortcut::trigger(superModifier | altModifier, "space"), "ALT+LOGO+space");
    EXPECT_EQ(PortalGlobalShortcut::trigger(shiftModifier | controlModifier, "F5"), "CTRL+SHIFT+F5");
}

// What the desktop made of the preferred trigger is what the shortcut
// reports: the key it bound, in its own words, or that it bound none.
TEST_F(PortalInput, ABindingReportsWhatTheDesktopBound) {
    struct Case {
        const char* name;
        Desktop::Options options;
        Binding expected;
    };
    Desktop::Options unbound;
    unbound.unboundShortcuts = {"toggle"};
    Desktop::Options rebound;
    rebound.reboundShortcuts = {{"toggle", "Ctrl+Shift+D"}};
    const std::vector<Case> cases = {
        {"the preferred key", {}, {Binding::State::bound, "Ctrl+Alt+Space", {}}},
        {"no key", unbound, {Binding::State::unbound, {}, {}}},
        {"another key", rebound, {Binding::State::bound, "Ctrl+Shift+D", {}}},
    };
    for (const Case& c : cases) {
        Desktop desktop(c.options);
        ASSERT_TRUE(PortalGlobalShortcut::isOffered());
        Inbox<Binding> bindings;
        PortalGlobalShortcut shortcut(
            "toggle", "Start and stop dictation", "CTRL+ALT+space", [](bool) {},
            [&](const Binding& binding) { bindings.add(binding); });
        const auto reported = bindings.waitFor(1);
        ASSERT_EQ(reported.size(), 1u) << c.name;
        EXPECT_EQ(reported.front(), c.expected) << c.name << ": " << reported.front().detail;
        const auto asked = desktop.bindings();
        ASSERT_EQ(asked.size(), 1u) << c.name;
        EXPECT_EQ(asked.front().identifier, "toggle");
        EXPECT_EQ(asked.front().description, "Start and stop dictation");
        EXPECT_EQ(asked.front().preferredTrigger, "CTRL+ALT+space");
    }
}

// Hold-to-talk lives on the two signals: each reaches the shortcut it
// belongs to, in order, and none reaches it once it is gone (its session
// closed with it).
TEST_F(PortalInput, ActivationAndDeactivationReachOnlyTheirShortcutUntilItGoes) {
    Desktop desktop;
    Inbox<bool> toggleEdges;
    Inbox<bool> holdEdges;
    auto toggle = std::make_unique<PortalGlobalShortcut>(
        "toggle", "Start and stop dictation", "ALT+space", [&](bool activated) { toggleEdges.add(activated); },
        [](const Binding&) {});
    PortalGlobalShortcut hold(
        "push-to-talk", "Hold to dictate", "CTRL+space", [&](bool activated) { holdEdges.add(activated); },
        [](const Binding&) {});
    ASSERT_TRUE(desktop.waitForBinding("toggle", 10s));
    ASSERT_TRUE(desktop.waitForBinding("push-to-talk", 10s));

    ASSERT_TRUE(desktop.activate("push-to-talk"));
    ASSERT_TRUE(desktop.deactivate("push-to-talk"));
    ASSERT_TRUE(desktop.activate("toggle"));
    EXPECT_EQ(holdEdges.waitFor(2), (std::vector<bool>{true, false}));
    EXPECT_EQ(toggleEdges.waitFor(1), (std::vector<bool>{true}));

    toggle.reset();
    // The closed session is gone from the desktop, so nothing can fire it.
    bool closed = false;
    for (int attempt = 0; attempt < 200 && !closed; ++attempt) {
        closed = !desktop.activate("toggle");
        if (!closed) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(closed) << "the shortcut's session stayed open";
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(toggleEdges.now(), (std::vector<bool>{true}));
}

TEST_F(PortalInput, APortalWithoutGlobalShortcutsOffersNone) {
    // No portal on the bus at all.
    EXPECT_FALSE(PortalGlobalShortcut::isOffered(2s));

    Desktop::Options options;
    options.offersGlobalShortcuts = false;
    Desktop desktop(options);
    EXPECT_FALSE(PortalGlobalShortcut::isOffered());
    Inbox<Binding> bindings;
    PortalGlobalShortcut shortcut(
        "toggle", "Start and stop dictation", "ALT+space", [](bool) {},
        [&](const Binding& binding) { bindings.add(binding); });
    const auto reported = bindings.waitFor(1);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported.front().state, Binding::State::failed);
}

// The desktop asks once per session, however often the keyboard types; the
// restore token it hands out goes to the keyboard's owner, and a later
// session offers it back so that a desktop that keeps permissions need not
// ask again.
TEST_F(PortalInput, TheRemoteKeyboardTypesEachPasteAndOffersTheRestoreTokenNextTime) {
    Desktop desktop;
    Inbox<std::string> tokens;
    {
        PortalRemoteKeyboard keyboard("", [&](const std::string& token) { tokens.add(token); });
        ASSERT_EQ(keyboard.waitWhileStarting(10s), PortalRemoteKeyboard::State::ready) << keyboard.failureDetail();
        EXPECT_TRUE(keyboard.paste());
        EXPECT_TRUE(keyboard.paste());
    }
    using Key = Desktop::KeyEvent;
    const std::vector<Key> paste = {{0xffe3, true}, {0x76, true}, {0x76, false}, {0xffe3, false}};
    std::vector<Key> twice = paste;
    twice.insert(twice.end(), paste.begin(), paste.end());
    EXPECT_EQ(desktop.keyEvents(), twice);
    EXPECT_EQ(desktop.keyboardQuestions(), 1u);
    const auto first = tokens.waitFor(1);
    ASSERT_EQ(first, (std::vector<std::string>{"restore-token-1"}));

    {
        PortalRemoteKeyboard keyboard(first.front(), [&](const std::string& token) { tokens.add(token); });
        ASSERT_EQ(keyboard.waitWhileStarting(10s), PortalRemoteKeyboard::State::ready) << keyboard.failureDetail();
    }
    EXPECT_EQ(tokens.waitFor(2), (std::vector<std::string>{"restore-token-1", "restore-token-2"}));
    EXPECT_EQ(desktop.offeredRestoreTokens(), (std::vector<std::string>{"", "restore-token-1"}));
}

TEST_F(PortalInput, ADeclinedOrMissingRemoteKeyboardTypesNothing) {
    {
        Desktop::Options options;
        options.refusesKeyboard = true;
        Desktop desktop(options);
        PortalRemoteKeyboard keyboard("", [](const std::string&) {});
        EXPECT_EQ(keyboard.waitWhileStarting(10s), PortalRemoteKeyboard::State::refused);
        EXPECT_FALSE(keyboard.paste());
        EXPECT_TRUE(desktop.keyEvents().empty());
    }
    Desktop::Options options;
    options.offersRemoteDesktop = false;
    Desktop desktop(options);
    PortalRemoteKeyboard keyboard("", [](const std::string&) {});
    EXPECT_EQ(keyboard.waitWhileStarting(10s), PortalRemoteKeyboard::State::failed);
    EXPECT_FALSE(keyboard.paste());
}

} // namespace
} // namespace platform::input
