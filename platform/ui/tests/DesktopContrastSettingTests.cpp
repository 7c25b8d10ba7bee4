/*
 * Checks how DesktopContrastSetting chooses a contrast from the portal's value and GNOME's switch,
 * first as a pure rule, then end to end over a test bus. The end-to-end tests collect what the
 * setting reports in a locked list and compare that whole list, so a missing or an extra report
 * fails as well as a wrong one. The bus address has to be in the environment, and the desktop on
 * the bus, before a setting is built, because its first reading is part of what is checked.
 */
#include "platform/ui/DesktopContrastSetting.h"

#include "platform/input/testing/PortalTestDesktop.h"
#include "platform/testing/DBusTestBus.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/Waiting.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::ui {
namespace {

using namespace std::chrono_literals;
using Desktop = platform::input::testing::PortalTestDesktop;
using Setting = Desktop::Setting;

constexpr const char* appearance = DesktopContrastSetting::appearanceNamespace;
constexpr const char* gnome = DesktopContrastSetting::gnomeInterfaceNamespace;

// Every contrast a setting reported, in order.
class Reports {
public:
    // The handler keeps a pointer to this object, so a Reports is declared before the setting that
    // calls it and is destroyed after it.
    DesktopContrastSetting::ChangeHandler handler() {
        return [this](ColorSchemeContrast contrast) {
            // Reports may arrive while the test's thread polls the list in waitFor.
            std::lock_guard guard(lock_);
            reported_.push_back(contrast);
        };
    }
    std::vector<ColorSchemeContrast> now() {
        std::lock_guard guard(lock_);
        return reported_;
    }
    // The reports once there are `count` of them; fewer when they do not come.
    std::vector<ColorSchemeContrast> waitFor(std::size_t count) {
        // The outcome of the wait is dropped on purpose: after 30 s the caller's comparison fails
        // and prints the reports that did come. The list is read anew, so it can also hold more
        // than `count`.
        platform::testing::eventually([&] { return now().size() >= count; }, 30s);
        return now();
    }

private:
    std::mutex lock_;
    std::vector<ColorSchemeContrast> reported_;
};

// The bus is declared before the environment, so its address is there for the constructor body,
// and the environment goes first at the end.
class DesktopContrastSettingTest : public ::testing::Test {
protected:
    DesktopContrastSettingTest() { environment.set("DBUS_SESSION_BUS_ADDRESS", bus.address()); }

    platform::testing::DBusTestBus bus;
    platform::testing::ScopedEnvironment environment;
};

TEST(DesktopContrastRuleTest, ThePortalsContrastWinsWhereverItIsGiven) {
    using C = ColorSchemeContrast;
    EXPECT_EQ(DesktopContrastSetting::contrastOf(std::nullopt, std::nullopt), C::standard);
    EXPECT_EQ(DesktopContrastSetting::contrastOf(1, std::nullopt), C::increased);
    EXPECT_EQ(DesktopContrastSetting::contrastOf(1, false), C::increased);
    // A portal value of 0 is an answer, not a missing one, so GNOME's true does not count here; on
    // the next line the portal is silent and it does.
    EXPECT_EQ(DesktopContrastSetting::contrastOf(0, true), C::standard);
    EXPECT_EQ(DesktopContrastSetting::contrastOf(std::nullopt, true), C::increased);
    EXPECT_EQ(DesktopContrastSetting::contrastOf(std::nullopt, false), C::standard);
    // Values the portal may give one day ask for nothing known.
    EXPECT_EQ(DesktopContrastSetting::contrastOf(2, true), C::standard);
}

// The first reading is reported whatever it says, so a standard contrast
// is one the desktop said (or left unsaid), not one never read.
TEST_F(DesktopContrastSettingTest, TheFirstReadingIsWhatTheDesktopSays) {
    struct Case {
        const char* name;
        bool offersSettings;
        std::vector<Setting> settings;
        ColorSchemeContrast expected;
    };
    // Each value is written as its D-Bus type code and the value: u for an unsigned integer, b for
    // a boolean.
    const std::vector<Case> cases = {
        {"a portal without settings", false, {}, ColorSchemeContrast::standard},
        {"settings without a contrast", true, {{appearance, "color-scheme", "u:1"}}, ColorSchemeContrast::standard},
        {"the portal's higher contrast", true, {{appearance, "contrast", "u:1"}}, ColorSchemeContrast::increased},
        {"the portal's no preference", true, {{appearance, "contrast", "u:0"}}, ColorSchemeContrast::standard},
        {"GNOME's high contrast", true, {{gnome, "high-contrast", "b:true"}}, ColorSchemeContrast::increased},
        {"GNOME's normal contrast", true, {{gnome, "high-contrast", "b:false"}}, ColorSchemeContrast::standard},
        {"the portal's contrast over GNOME's switch",
         true,
         {{appearance, "contrast", "u:0"}, {gnome, "high-contrast", "b:true"}},
         ColorSchemeContrast::standard},
    };
    for (const Case& c : cases) {
        Desktop::Options options;
        options.offersSettings = c.offersSettings;
        options.settings = c.settings;
        // Built before the setting, so that the first reading finds this case's settings.
        Desktop desktop(options);
        Reports reports;
        DesktopContrastSetting setting(reports.handler());
        const auto reported = reports.waitFor(1);
        // Ends the test on an empty list, on which front() would be undefined.
        ASSERT_EQ(reported.size(), 1u) << c.name;
        EXPECT_EQ(reported.front(), c.expected) << c.name;
        EXPECT_EQ(setting.contrast(), c.expected) << c.name;
    }
}

TEST_F(DesktopContrastSettingTest, WithoutAPortalOrABusTheContrastIsStandard) {
    {
        // The inner scope ends this setting before the bus address changes for the second half.
        Reports reports;
        DesktopContrastSetting setting(reports.handler());
        EXPECT_EQ(reports.waitFor(1), std::vector{ColorSchemeContrast::standard}) << "no portal on the bus";
    }
    platform::testing::TemporaryDirectory nowhere;
    // The directory is new and holds no socket, so connecting to this path fails.
    environment.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (nowhere.path() / "bus").string());
    Reports reports;
    DesktopContrastSetting setting(reports.handler());
    // Read without waiting: with no bus to connect to, the report has to be there when the
    // constructor returns.
    EXPECT_EQ(reports.now(), std::vector{ColorSchemeContrast::standard}) << "no session bus";
}

// The user changes the setting while the program runs: each change of the
// contrast is reported once, and a change of another setting not at all.
TEST_F(DesktopContrastSettingTest, ChangesAreFollowedWhileTheSettingLives) {
    using C = ColorSchemeContrast;
    Desktop::Options options;
    options.offersSettings = true;
    options.settings = {{gnome, "high-contrast", "b:false"}};
    Desktop desktop(options);
    Reports reports;
    DesktopContrastSetting setting(reports.handler());
    // The first reading has to be in before anything changes, or the change could be taken up in
    // it and leave one report instead of two.
    ASSERT_EQ(reports.waitFor(1), std::vector{C::standard});

    ASSERT_TRUE(desktop.changeSetting({gnome, "high-contrast", "b:true"}));
    EXPECT_EQ(reports.waitFor(2), (std::vector{C::standard, C::increased}));
    EXPECT_EQ(setting.contrast(), C::increased);
    // The portal's own setting, once the desktop gives one, is what counts.
    ASSERT_TRUE(desktop.changeSetting({appearance, "contrast", "u:0"}));
    // GNOME's switch is still true here; the portal's 0 overrides it and brings the contrast back
    // to standard.
    EXPECT_EQ(reports.waitFor(3), (std::vector{C::standard, C::increased, C::standard}));
    // This change and the next must stay silent: the first is no contrast, and the second is
    // hidden by the portal's 0, standard before and after. A report from either would show up in
    // the list of four below.
    ASSERT_TRUE(desktop.changeSetting({appearance, "color-scheme", "u:1"}));
    ASSERT_TRUE(desktop.changeSetting({gnome, "high-contrast", "b:false"}));
    ASSERT_TRUE(desktop.changeSetting({appearance, "contrast", "u:1"}));
    EXPECT_EQ(reports.waitFor(4), (std::vector{C::standard, C::increased, C::standard, C::increased}));
    EXPECT_EQ(setting.contrast(), C::increased);
}

} // namespace
} // namespace platform::ui
