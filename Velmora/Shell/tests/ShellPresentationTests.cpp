/*
 * Checks the small values behind the shell's presentation: the texts that stand for an appearance,
 * the version shown to the user, and whether the menu bar item is visible. Most cases feed in
 * plain data and compare the result. Two go further: one reads the bundle information of the
 * running build, and one stores a preference in a temporary folder.
 */
#include "Velmora/Shell/AppAppearance.h"
#include "Velmora/Shell/AppVersionPresentation.h"
#include "Velmora/Shell/MenuBarExtraPreferencePolicy.h"
#include "Velmora/System/VelmoraBundleInfo.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using platform::foundation::JsonValue;

// Matching is exact in both directions. Another case, a trailing space, an empty text or an
// unknown word gives no appearance rather than a default.
TEST(AppAppearance, RawValuesMatchExactlyAndKeepTheirOrder) {
    ASSERT_EQ(allAppAppearances.size(), 3u);
    EXPECT_EQ(rawValue(allAppAppearances[0]), "system");
    EXPECT_EQ(rawValue(allAppAppearances[1]), "light");
    EXPECT_EQ(rawValue(allAppAppearances[2]), "dark");
    for (AppAppearance appearance : allAppAppearances) EXPECT_EQ(appAppearance(rawValue(appearance)), appearance);
    for (const char* other : {"Dark", "dark ", "", "auto"}) EXPECT_EQ(appAppearance(other), std::nullopt) << other;
}

TEST(AppVersionPresentation, ReadsTrimmedVersionAndOptionalBuild) {
    struct Case {
        const char* name;
        std::optional<JsonValue::Object> info;
        std::optional<AppVersionPresentation> expected;
    };
    // The short version decides whether there is anything to present: missing, blank or not a
    // text, it gives no result at all. The build is optional, so the same faults there only drop
    // the build. Both are trimmed, so " 1.4.2\n" with " 88 " becomes 1.4.2 and 88.
    const std::vector<Case> cases = {
        {"no dictionary", std::nullopt, std::nullopt},
        {"no short version", JsonValue::Object{{"CFBundleVersion", "7"}}, std::nullopt},
        {"blank short version", JsonValue::Object{{"CFBundleShortVersionString", " \n"}}, std::nullopt},
        {"short version not a text", JsonValue::Object{{"CFBundleShortVersionString", 2}}, std::nullopt},
        {"version alone", JsonValue::Object{{"CFBundleShortVersionString", " 1.4.2\n"}},
         AppVersionPresentation{"1.4.2", std::nullopt}},
        {"blank build", JsonValue::Object{{"CFBundleShortVersionString", "1.4.2"}, {"CFBundleVersion", "  "}},
         AppVersionPresentation{"1.4.2", std::nullopt}},
        {"build not a text", JsonValue::Object{{"CFBundleShortVersionString", "1.4.2"}, {"CFBundleVersion", 88}},
         AppVersionPresentation{"1.4.2", std::nullopt}},
        {"with build", JsonValue::Object{{"CFBundleShortVersionString", "1.4.2"}, {"CFBundleVersion", " 88 "}},
         AppVersionPresentation{"1.4.2", "88"}},
    };
    for (const Case& c : cases) EXPECT_EQ(AppVersionPresentation::make(c.info), c.expected) << c.name;
}

TEST(AppVersionPresentation, TextsNameTheVersionAndTheBuildInParentheses) {
    const AppVersionPresentation withBuild{"1.4.2", "88"};
    // The short text leaves the build out even when there is one; only the accessibility label
    // adds it.
    EXPECT_EQ(withBuild.versionText(), "v1.4.2");
    EXPECT_EQ(withBuild.accessibilityLabel(), "Velmora v1.4.2 (88)");
    EXPECT_EQ((AppVersionPresentation{"2.0", std::nullopt}).accessibilityLabel(), "Velmora v2.0");
}

TEST(AppVersionPresentation, TheRunningBuildPresentsItsVersion) {
    const auto presentation = AppVersionPresentation::make(VelmoraBundleInfo::main());
    // Stops the test here when there is no version, since the next line dereferences the result.
    ASSERT_TRUE(presentation.has_value());
    EXPECT_EQ(presentation->versionText(), std::string("v") + VELMORA_EXPECTED_VERSION);
}

TEST(MenuBarExtraPreferencePolicy, AbsentMeansShownAndAStoredChoiceIsKept) {
    // The temporary folder keeps the user's real preferences out of the test. It is declared
    // before the defaults, so it outlives them.
    platform::testing::TemporaryDirectory folder;
    platform::foundation::UserDefaults defaults("com.velmora.app", folder.path());
    // A missing key has to be told apart from a stored false: the first shows the item, the second
    // hides it.
    EXPECT_TRUE(MenuBarExtraPreferencePolicy::load(defaults));
    defaults.set(JsonValue(false), "showMenuBarExtra");
    EXPECT_FALSE(MenuBarExtraPreferencePolicy::load(defaults));
    defaults.set(JsonValue(true), "showMenuBarExtra");
    EXPECT_TRUE(MenuBarExtraPreferencePolicy::load(defaults));
}

} // namespace
} // namespace velmora
