/*
 * Checks how the first-run guide decides between a fresh installation and an existing user. Stored
 * flags and files planted in a private data folder go in, and the decision, the evidence behind it
 * and the flag it leaves in the preferences are compared. The last test covers the launch context,
 * which makes the decision once and keeps it for the rest of the process.
 */
#include "Velmora/Shell/OnboardingLaunchContext.h"
#include "Velmora/Shell/OnboardingPolicy.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace velmora {
namespace {

namespace fs = std::filesystem;
using platform::foundation::JsonValue;
using platform::foundation::UserDefaults;
using Decision = OnboardingAutomaticPresentationDecision;

// A private configuration and data folder, so that the preferences and
// session folders are the test's own.
class OnboardingPolicyTest : public ::testing::Test {
protected:
    // The stores below get their folder passed in and are built before this body runs. The
    // variables serve the calls that take no folder, such as installationEvidence, and the data
    // path must match the data member, where the tests plant their files.
    OnboardingPolicyTest() {
        environment.set("XDG_CONFIG_HOME", (home.path() / "config").string());
        environment.set("XDG_DATA_HOME", (home.path() / "data").string());
    }

    void putFile(const fs::path& path) const {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "x";
    }

    platform::testing::TemporaryDirectory home;
    platform::testing::ScopedEnvironment environment;
    UserDefaults current{"com.velmora.app", home.path() / "config"};
    UserDefaults legacy{"com.tessival.app", home.path() / "config"};
    fs::path data = home.path() / "data";
};

TEST_F(OnboardingPolicyTest, DecisionFollowsFlagsAndEvidence) {
    // Keys and files are planted, then the decision is compared. The cases also fix the
    // precedence: a session alone gives existingUser, the pending flag turns the same session into
    // freshInstallation, and the recorded flag wins over the pending one and gives existingUser
    // again.
    struct Case {
        const char* name;
        std::vector<std::string> currentKeys;
        std::vector<std::string> legacyKeys;
        std::vector<std::string> dataFiles;
        Decision expected;
    };
    // Settings are no trace of use: the interface language alone may have
    // been written by hand or by a distribution, or picked on the guide's
    // first page; what the user did leaves a history or a fetched model.
    const std::vector<Case> cases{
        {"nothing at all", {}, {}, {}, Decision::freshInstallation},
        {"only the menu-bar switch", {"showMenuBarExtra"}, {}, {}, Decision::freshInstallation},
        {"only the login prompt", {"velmoraLaunchAtLoginPromptSeenV1"}, {}, {}, Decision::freshInstallation},
        {"only an interface language", {"interfaceLanguage"}, {}, {}, Decision::freshInstallation},
        {"settings of every kind",
         {"dictationLanguage", "toggleGlobalHotKeyTrigger", "customVocabularyEntries"},
         {},
         {},
         Decision::freshInstallation},
        {"a former product's settings", {}, {"interfaceLanguage"}, {}, Decision::freshInstallation},
        {"hidden-only sessions", {}, {}, {"Velmora/Sessions/.DS_Store"}, Decision::freshInstallation},
        {"a session", {"interfaceLanguage"}, {}, {"Velmora/Sessions/ABC/metadata.json"}, Decision::existingUser},
        {"a former session file", {}, {}, {"Tessival/Sessions/note"}, Decision::existingUser},
        {"a fetched model, the history expired",
         {"dictationLanguage"},
         {},
         {"Velmora/Models/parakeet-tdt-0.6b-v3/ready.json"},
         Decision::existingUser},
        {"hidden-only models", {}, {}, {"Velmora/Models/.parakeet-install"}, Decision::freshInstallation},
        {"pending with a session",
         {OnboardingPolicy::freshInstallationPendingKey},
         {},
         {"Velmora/Sessions/ABC/metadata.json"},
         Decision::freshInstallation},
        {"recorded with pending",
         {OnboardingPolicy::automaticPresentationRecordedKey, OnboardingPolicy::freshInstallationPendingKey},
         {},
         {},
         Decision::existingUser},
        {"completed", {OnboardingPolicy::completedKey}, {}, {}, Decision::existingUser},
    };
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const Case& item = cases[index];
        SCOPED_TRACE(item.name);
        // Stores of a folder of the case's own: a store keeps what it read.
        const fs::path config = home.path() / ("config-" + std::to_string(index));
        // These hide the fixture's stores of the same names, so flags written for one case cannot
        // reach the next.
        UserDefaults current{"com.velmora.app", config};
        UserDefaults legacy{"com.tessival.app", config};
        // The environment names one data folder for all cases, so files left by the case before
        // would count as evidence here.
        fs::remove_all(data);
        for (const auto& key : item.currentKeys) current.set(JsonValue(true), key);
        for (const auto& key : item.legacyKeys) legacy.set(JsonValue("en"), key);
        for (const auto& file : item.dataFiles) putFile(data / file);

        // The second argument asks for a fresh decision to be remembered. The call without
        // remembering comes first, so its answer cannot rest on a flag that the other call has
        // just written.
        EXPECT_EQ(OnboardingPolicy::automaticPresentationDecision(current, false), item.expected);
        // A pending flag that is already there must survive: "recorded with pending" ends as
        // existingUser and still holds it. "nothing at all" goes from unset to set, and "a
        // session" stays unset.
        const bool wasPending = current.boolValue(OnboardingPolicy::freshInstallationPendingKey).value_or(false);
        EXPECT_EQ(OnboardingPolicy::automaticPresentationDecision(current, true), item.expected);
        // Only a fresh decision remembers itself; nothing else is written.
        EXPECT_EQ(current.boolValue(OnboardingPolicy::freshInstallationPendingKey).value_or(false),
                  wasPending || item.expected == Decision::freshInstallation);
    }
}

TEST_F(OnboardingPolicyTest, EvidenceNamesEachTrace) {
    current.set(JsonValue("dark"), "appAppearance");
    putFile(data / "Tessival/Sessions/ABC/audio.caf");
    putFile(data / "Velmora/Models/custom-words/model.bin");
    fs::create_directories(data / "Velmora/Sessions");
    // Two of the three traces hold: the former product's session and the model. The empty sessions
    // folder and the appearance setting count for nothing. With the home folder as base all three
    // are false, because the planted files lie one level deeper, under data.
    EXPECT_EQ(OnboardingPolicy::installationEvidence(), (OnboardingInstallationEvidence{false, true, true}));
    // A given base folder replaces the user's data folder.
    EXPECT_EQ(OnboardingPolicy::installationEvidence(home.path()),
              (OnboardingInstallationEvidence{false, false, false}));
}

TEST_F(OnboardingPolicyTest, UnreadableSessionsFolderIsNoEvidence) {
    // A file where the folder should be cannot be listed.
    putFile(data / "Velmora/Sessions");
    // The failed listing must read as no trace at all and must not throw out of the policy.
    EXPECT_FALSE(OnboardingPolicy::installationEvidence().isPresent());
}

TEST_F(OnboardingPolicyTest, CaptureHappensOncePerProcess) {
    // The decision lives in the process, not in the fixture, so this needs a process where nothing
    // has captured one yet. The other tests here call only OnboardingPolicy, which leaves the
    // launch context alone.
    ASSERT_FALSE(OnboardingLaunchContext::automaticPresentationDecision());
    OnboardingLaunchContext::captureAutomaticPresentationDecisionIfNeeded(current);
    EXPECT_EQ(OnboardingLaunchContext::automaticPresentationDecision(), Decision::freshInstallation);
    EXPECT_EQ(current.boolValue(OnboardingPolicy::freshInstallationPendingKey), true);

    // With the recorded flag set and the pending one gone, a new decision would come out as
    // existingUser, as the table above shows. The answer staying freshInstallation proves that the
    // second capture decided nothing.
    current.set(JsonValue(true), OnboardingPolicy::automaticPresentationRecordedKey);
    current.removeObject(OnboardingPolicy::freshInstallationPendingKey);
    OnboardingLaunchContext::captureAutomaticPresentationDecisionIfNeeded(current);
    EXPECT_EQ(OnboardingLaunchContext::automaticPresentationDecision(), Decision::freshInstallation);
    // Tests that the optional is empty, so the second capture did not write the removed flag
    // again.
    EXPECT_FALSE(current.boolValue(OnboardingPolicy::freshInstallationPendingKey));
}

} // namespace
} // namespace velmora
