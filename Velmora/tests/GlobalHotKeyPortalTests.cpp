#include "HotKeyEdgeRecorder.h"
#include "Velmora/HotKeys/GlobalHotKeyError.h"
#include "Velmora/HotKeys/PortalHotKey.h"
#include "platform/input/testing/PortalTestDesktop.h"
#include "platform/testing/DBusTestBus.h"
#include "platform/testing/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora {
namespace {

using namespace std::chrono_literals;
using B = HotKeyBehavior;
using K = GlobalHotKeyEdgeKind;
using T = GlobalHotKeyTrigger;
using Edges = std::vector<GlobalHotKeyEdge>;
using Desktop = platform::input::testing::PortalTestDesktop;

// Shortcuts of a Wayland session, bound through the real portal frontend
// and the scripted desktop on a private session bus.
class PortalHotKeyTest : public ::testing::Test, protected testing::HotKeyEdgeRecorder {
protected:
    PortalHotKeyTest() { environment.set("DBUS_SESSION_BUS_ADDRESS", bus.address()); }

    platform::testing::DBusTestBus bus;
    platform::testing::ScopedEnvironment environment;
};

// Push-to-talk records from the desktop's activation to its deactivation;
// the chord is offered in the portal's notation and what the desktop bound
// comes back.
TEST_F(PortalHotKeyTest, PushToTalkPressesAtActivationAndReleasesAtDeactivation) {
    Desktop desktop;
    std::mutex bindingLock;
    std::condition_variable bound;
    std::optional<HotKeyDesktopBinding> binding;
    PortalHotKey hold(T::controlOptionSpace, B::pushToTalk, "Velmora: Hold", recorder());
    hold.observeBinding([&](const HotKeyDesktopBinding& answer) {
        std::lock_guard guard(bindingLock);
        binding = answer;
        bound.notify_all();
    });
    {
        std::unique_lock guard(bindingLock);
        ASSERT_TRUE(bound.wait_for(guard, 30s, [&] { return binding.has_value(); }));
        EXPECT_EQ(*binding, (HotKeyDesktopBinding{HotKeyDesktopBinding::State::bound, "Ctrl+Alt+Space"}));
        EXPECT_TRUE(binding->binds(T::controlOptionSpace));
    }
    EXPECT_EQ(desktop.bindings(),
              (std::vector<Desktop::Binding>{{"push-to-talk", "Velmora: Hold", "CTRL+ALT+space", "Ctrl+Alt+Space"}}));

    ASSERT_TRUE(desktop.activate("push-to-talk"));
    EXPECT_EQ(waitFor(1), (Edges{{1, B::pushToTalk, K::pressed}}));
    ASSERT_TRUE(desktop.deactivate("push-to-talk"));
    EXPECT_EQ(waitFor(2), (Edges{{1, B::pushToTalk, K::pressed}, {1, B::pushToTalk, K::released}}));
}

// Toggle presses at activation only; a gesture still held when the shortcut
// goes is released, and a single modifier has no portal form at all.
TEST_F(PortalHotKeyTest, ToggleIgnoresDeactivationAndAHeldGestureEndsWithTheShortcut) {
    Desktop desktop;
    {
        PortalHotKey toggle(T::optionSpace, B::toggle, "Velmora: Start/Stop", recorder());
        ASSERT_TRUE(desktop.waitForBinding("toggle", 30s));
        ASSERT_TRUE(desktop.activate("toggle"));
        ASSERT_TRUE(desktop.deactivate("toggle"));
        ASSERT_TRUE(desktop.activate("toggle"));
        EXPECT_EQ(waitFor(2), (Edges{{1, B::toggle, K::pressed}, {2, B::toggle, K::pressed}}));
    }
    forgetEdges();
    {
        PortalHotKey hold(T::controlSpace, B::pushToTalk, "Velmora: Hold", recorder());
        ASSERT_TRUE(desktop.waitForBinding("push-to-talk", 30s));
        ASSERT_TRUE(desktop.activate("push-to-talk"));
        ASSERT_EQ(waitFor(1).size(), 1u);
        hold.invalidate();
        EXPECT_EQ(waitFor(2), (Edges{{1, B::pushToTalk, K::pressed}, {1, B::pushToTalk, K::released}}));
    }
    try {
        PortalHotKey modifier(T::leftCommand, B::pushToTalk, "Velmora: Hold", recorder());
        FAIL() << "a single modifier was bound through the portal";
    } catch (const GlobalHotKeyError& error) {
        EXPECT_EQ(error.kind(), GlobalHotKeyError::Kind::modifierShortcutUnsupported);
    }
    EXPECT_EQ(PortalHotKey::portalTrigger(T::commandOptionSpace), "ALT+LOGO+space");
}

} // namespace
} // namespace velmora
