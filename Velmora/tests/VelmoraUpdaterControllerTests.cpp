/*
 * Tests the channel policy, the texts of failed checks and the updater controller, from a request
 * to the outcome shown. The fixture serves a feed on a loopback hub and hands the controller its
 * own defaults, notification center, driver, status and executor. A posted notification or a
 * direct call starts a check. The driver records what was found without further help, while the
 * outcome for the update line waits on the manual executor until the test runs it. Tests that read
 * the status therefore wait for the updater to be idle and then run the executor.
 */
#include "Velmora/App/testing/ManualMainThreadExecutor.h"
#include "Velmora/Localization/L10n.h"
#include "Velmora/System/VelmoraBundleInfo.h"
#include "Velmora/System/VelmoraUpdateChannelPolicy.h"
#include "Velmora/System/VelmoraUpdaterController.h"

#include "platform/testing/LoopbackHub.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/update/testing/RecordingUserDriver.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using platform::foundation::JsonValue;
using platform::testing::HostedFile;
using platform::testing::HubFault;
using platform::testing::LoopbackHub;
using platform::testing::TemporaryDirectory;
using platform::update::testing::RecordingUserDriver;

// The value must match in case, spacing and type. A rejected value yields an empty set, not an
// error, so such a build simply gets no extra channel.
TEST(VelmoraUpdateChannelPolicy, AdmitsTheStagingChannelOnlyForItsExactName) {
    struct Case {
        const char* name;
        // nullopt stands for a build without an information dictionary, which is a different input
        // from an empty one.
        std::optional<JsonValue::Object> info;
        std::set<std::string> expected;
    };
    const Case cases[] = {
        {"no dictionary", std::nullopt, {}},
        {"empty dictionary", JsonValue::Object{}, {}},
        {"no key", JsonValue::Object{{"VelmoraVersion", "1.0"}}, {}},
        {"staging", JsonValue::Object{{"VelmoraUpdateChannel", "velmora-staging"}}, {"velmora-staging"}},
        {"other case", JsonValue::Object{{"VelmoraUpdateChannel", "Velmora-Staging"}}, {}},
        {"other channel", JsonValue::Object{{"VelmoraUpdateChannel", "velmora-beta"}}, {}},
        {"padded", JsonValue::Object{{"VelmoraUpdateChannel", " velmora-staging"}}, {}},
        {"number", JsonValue::Object{{"VelmoraUpdateChannel", 1}}, {}},
        {"list", JsonValue::Object{{"VelmoraUpdateChannel", JsonValue::Array{JsonValue("velmora-staging")}}}, {}},
    };
    for (const Case& testCase : cases) {
        // The case name is streamed so that a failure tells which row broke.
        EXPECT_EQ(VelmoraUpdateChannelPolicy::allowedChannels(testCase.info), testCase.expected) << testCase.name;
    }
}

// Each way a check fails is told as what happened: a server that took the
// request and never answered is not one that could not be reached.
TEST(VelmoraUpdateCheckOutcome, NamesWhyACheckFailed) {
    // The expected texts come from the built resources, so the folder has to be set before an
    // outcome is described.
    L10n::useResourceFolder(VELMORA_BUILT_RESOURCE_FOLDER);
    using Kind = platform::update::UpdaterError::Kind;
    struct Case {
        Kind kind;
        const char* english;
        const char* german;
    };
    const Case cases[] = {
        {Kind::noAnswer, "The update server did not answer in time. Try again later.",
         "Der Update-Server hat nicht rechtzeitig geantwortet. Bitte später erneut versuchen."},
        {Kind::unreachable, "The update server could not be reached. Check the internet connection and try again.",
         "Der Update-Server war nicht erreichbar. Bitte die Internetverbindung prüfen und erneut versuchen."},
        {Kind::feedTooSlow, "The update server answered too slowly. Try again later.",
         "Der Update-Server hat zu langsam geantwortet. Bitte später erneut versuchen."},
    };
    for (const Case& c : cases) {
        // "detail" appears in neither expected text: the comparison of whole strings also shows
        // that the error's internal detail does not reach the user.
        const auto outcome = VelmoraUpdateCheckOutcome::failed(platform::update::UpdaterError{c.kind, "detail"});
        EXPECT_EQ(outcome.localizedDescription(InterfaceLanguage::english), c.english);
        EXPECT_EQ(outcome.localizedDescription(InterfaceLanguage::german), c.german);
    }
}

// The controller over a feed on the loopback hub, its own defaults domain
// and notification center.
class VelmoraUpdaterControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Two releases, one of them bound to the staging channel. With the running version 1.0.0,
        // a build without a channel is offered 1.5.0 and a staging build 9.0.0, so the version
        // found tells which channels were admitted.
        hub_.putResource("/appcast.json", HostedFile{R"({"items": [{"version": "9.0.0", "channel": "velmora-staging"},
                                                                    {"version": "1.5.0"}]})"});
    }

    // The running version is 1.0.0, against which the feeds' versions count as newer or not.
    // Without a channel the key is left out altogether rather than set to an empty text.
    VelmoraUpdaterController::Environment environment(std::optional<std::string> channel = std::nullopt) {
        JsonValue::Object info{{"VelmoraVersion", "1.0.0"}, {"VelmoraUpdateFeedURL", hub_.url("/appcast.json")}};
        if (channel) info["VelmoraUpdateChannel"] = *channel;
        // The center and the status are passed by address and stay the fixture's own, so a
        // controller must not outlive the fixture. Those in the tests are locals and end with the
        // test body.
        return {info, defaults_, &center_, driver_, &status_, executor_};
    }

    // Runs what the updater's thread handed to the main thread once the
    // checks asked for so far have ended.
    std::optional<VelmoraUpdateCheckOutcome> settledOutcome(VelmoraUpdaterController& controller) {
        // The order matters: once the updater is idle its outcomes are queued, and then the
        // executor can deliver them. Run the other way round, the queue could still be empty and
        // the status would stay at "checking".
        controller.updaterController().updater().waitUntilIdle();
        executor_->runPending();
        return status_.outcome();
    }

    // Runs after the test body's controllers are gone and before the fixture's members are
    // destroyed.
    void TearDown() override { executor_->close(); }

    LoopbackHub hub_;
    TemporaryDirectory folder_;
    // Built from folder_, so it must stay declared below it: members are initialised in
    // declaration order and destroyed in reverse.
    std::shared_ptr<platform::foundation::UserDefaults> defaults_ =
        std::make_shared<platform::foundation::UserDefaults>("com.velmora.app", folder_.path());
    platform::foundation::NotificationCenter center_;
    // Shared with the controller, so its record can still be read after the controller has gone.
    std::shared_ptr<RecordingUserDriver> driver_ = std::make_shared<RecordingUserDriver>();
    VelmoraUpdateCheckStatus status_;
    std::shared_ptr<testing::ManualMainThreadExecutor> executor_ =
        std::make_shared<testing::ManualMainThreadExecutor>();
};

// What a check the user asked for found reaches the update line in the
// user's language: a newer version, none, a feed that cannot be read, one
// sent on to plain http elsewhere, one whose texts are no versions. Each
// ends within its bound, and until then the line says a check is under way.
TEST_F(VelmoraUpdaterControllerTest, EveryOutcomeOfACheckIsShownInTheUsersLanguage) {
    L10n::useResourceFolder(VELMORA_BUILT_RESOURCE_FOLDER);
    // A second hub that would offer 7.0.0 if the redirect were followed.
    LoopbackHub mirror;
    mirror.putResource("/appcast.json", HostedFile{R"({"items": [{"version": "7.0.0"}]})"});
    // libcurl reaches every "*.localhost" name on this machine, while the
    // name itself is another host's.
    const std::string elsewhere = "http://mirror.localhost:" + std::to_string(mirror.port()) + "/appcast.json";
    // The doubled backslashes put JSON escapes into the feed, so the feed is still valid JSON and
    // the control characters arise only when it is parsed. What is turned down is the version's
    // text, not the syntax around it.
    const std::string hostileVersion = "8.0\\u001b]0;owned\\u0007" + std::string(100000, '8');
    struct Case {
        const char* what;
        std::vector<HubFault> faults;
        std::string feed;
        const char* english;
        const char* german;
    };
    // In "none newer", 1.0.0 equals the running version and 0.9 lies below it, so neither is
    // offered. The rows with a redirect and a server error carry a readable, empty list, so their
    // expected texts have to come from the scripted fault and not from the feed.
    const Case cases[] = {
        {"a newer version",
         {},
         R"({"items": [{"version": "1.5.0"}]})",
         "Velmora 1.5.0 is available. Install it with your system's package manager.",
         "Velmora 1.5.0 ist verfügbar. Bitte über die Paketverwaltung des Systems installieren."},
        {"none newer",
         {},
         R"({"items": [{"version": "1.0.0"}, {"version": "0.9"}]})",
         "Velmora is up to date.",
         "Velmora ist auf dem neuesten Stand."},
        {"a feed that is no list",
         {},
         "<html>maintenance</html>",
         "The update server's answer could not be read. Try again later.",
         "Die Antwort des Update-Servers war nicht lesbar. Bitte später erneut versuchen."},
        {"a redirect to plain http elsewhere",
         {HubFault::redirect(elsewhere)},
         R"({"items": []})",
         "The update server sent the check to an address that is not secure, so it was stopped.",
         "Der Update-Server hat die Prüfung an eine unsichere Adresse weitergeleitet; sie wurde abgebrochen."},
        {"versions of escapes and a hundred thousand digits",
         {},
         R"({"items": [{"version": ")" + hostileVersion + R"("}, {"title": ")" + std::string(100000, 't') + R"("}]})",
         "The update server's answer could not be read. Try again later.",
         "Die Antwort des Update-Servers war nicht lesbar. Bitte später erneut versuchen."},
        {"a server error",
         {HubFault::status(503)},
         R"({"items": []})",
         "The update server answered with error 503. Try again later.",
         "Der Update-Server hat mit Fehler 503 geantwortet. Bitte später erneut versuchen."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Feed and fault are in place before the request is posted, because the check may fetch as
        // soon as it is asked for.
        hub_.putResource("/appcast.json", HostedFile{c.feed});
        hub_.scriptFaults("/appcast.json", c.faults);
        // A new controller for each row, gone at the end of it. If earlier ones lived on, one post
        // would start several checks.
        VelmoraUpdaterController controller(environment());
        const auto began = std::chrono::steady_clock::now();
        center_.post(std::string(velmoraCheckForUpdatesRequested));
        // This cannot race with a fast answer: the outcome needs the executor, which has not run
        // yet.
        EXPECT_EQ(status_.outcome(), VelmoraUpdateCheckOutcome::checking());
        const std::optional<VelmoraUpdateCheckOutcome> outcome = settledOutcome(controller);
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
        // An assertion that ends the test, since the next lines dereference the outcome.
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->localizedDescription(InterfaceLanguage::english), c.english);
        EXPECT_EQ(outcome->localizedDescription(InterfaceLanguage::german), c.german);
    }
    // The text alone would not prove that the redirect was stopped before the other host was
    // contacted; the empty request list does.
    EXPECT_TRUE(mirror.requests().empty());
}

// Two checks in a row: the line shows the check under way until the later
// one has answered, and an outcome that arrives after the controller has
// gone is dropped.
TEST_F(VelmoraUpdaterControllerTest, OnlyTheLatestChecksOutcomeReplacesTheCheckUnderWay) {
    int changes = 0;
    const auto observer = status_.addObserver([&] { ++changes; });
    {
        VelmoraUpdaterController controller(environment());
        controller.checkForUpdates();
        controller.checkForUpdates();
        controller.updaterController().updater().waitUntilIdle();
        // Both answers are queued and neither is delivered, so the test can step through them one
        // at a time.
        EXPECT_EQ(executor_->pendingCount(), 2u);
        // Delivers the answer of the earlier check, which a later one has overtaken, so the line
        // must stay at "checking".
        ASSERT_TRUE(executor_->runOne());
        EXPECT_EQ(status_.outcome(), VelmoraUpdateCheckOutcome::checking());
        ASSERT_TRUE(executor_->runOne());
        EXPECT_EQ(status_.outcome(), VelmoraUpdateCheckOutcome::updateAvailable("1.5.0"));
        // Two checks started and one outcome shown. The overtaken answer must not add a fourth
        // change.
        EXPECT_EQ(changes, 3);

        // Leaves a third answer in the queue when the controller is destroyed at the end of this
        // scope.
        controller.checkForUpdates();
        controller.updaterController().updater().waitUntilIdle();
    }
    // The queued task now runs without its controller, so it must not rely on that object still
    // being there.
    executor_->runPending();
    EXPECT_EQ(status_.outcome(), VelmoraUpdateCheckOutcome::checking());
    // The observer refers to the local counter, while status_ lives on after the test body, so it
    // has to be removed here.
    status_.removeObserver(observer);
}

TEST_F(VelmoraUpdaterControllerTest, EachPostedRequestRunsOneCheckThatReportsTheNewerVersion) {
    VelmoraUpdaterController controller(environment());
    EXPECT_TRUE(controller.updaterController().updater().sessionStarted());
    // Creating the controller starts the session but fetches nothing; requests come from checks
    // that were asked for.
    EXPECT_EQ(hub_.requests().size(), 0u);

    center_.post(std::string(velmoraCheckForUpdatesRequested));
    center_.post(std::string(velmoraCheckForUpdatesRequested));
    // Another name on the same center must start no check, so the counts below stay at two.
    center_.post("com.velmora.app.something-else");
    controller.updaterController().updater().waitUntilIdle();
    EXPECT_EQ(controller.updaterController().updater().userInitiatedChecks(), 2);
    EXPECT_EQ(driver_->outcomes(), (std::vector<std::string>{"found 1.5.0", "found 1.5.0"}));
    EXPECT_EQ(hub_.requests("/appcast.json").size(), 2u);
    // The total equals the count for the feed, so nothing besides the feed was fetched.
    EXPECT_EQ(hub_.requests().size(), 2u);
}

// Uses the same feed as the test above, where a build without a channel finds 1.5.0; the channel
// alone makes the difference.
TEST_F(VelmoraUpdaterControllerTest, StagingBuildsAreOfferedStagingReleases) {
    VelmoraUpdaterController controller(environment("velmora-staging"));
    controller.checkForUpdates();
    controller.updaterController().updater().waitUntilIdle();
    EXPECT_EQ(driver_->outcomes(), std::vector<std::string>{"found 9.0.0"});
}

// The stored address uses the same key as the build's information. Had it won, the check would
// have found 5.0.0 from the other feed instead of 1.5.0.
TEST_F(VelmoraUpdaterControllerTest, StoredFeedAddressIsClearedAtCreation) {
    hub_.putResource("/elsewhere.json", HostedFile{R"({"items": [{"version": "5.0.0"}]})"});
    defaults_->set(JsonValue(hub_.url("/elsewhere.json")), "VelmoraUpdateFeedURL");
    VelmoraUpdaterController controller(environment());
    // Read before any check is made, so the clearing belongs to the construction itself.
    EXPECT_EQ(defaults_->string("VelmoraUpdateFeedURL"), std::nullopt);
    controller.checkForUpdates();
    controller.updaterController().updater().waitUntilIdle();
    EXPECT_EQ(driver_->outcomes(), std::vector<std::string>{"found 1.5.0"});
    EXPECT_EQ(hub_.requests("/elsewhere.json").size(), 0u);
}

TEST_F(VelmoraUpdaterControllerTest, StopsObservingWhenGone) {
    { VelmoraUpdaterController controller(environment()); }
    // The center outlives the controller; an observer left behind would be called here for an
    // object that no longer exists.
    center_.post(std::string(velmoraCheckForUpdatesRequested));
    EXPECT_TRUE(driver_->outcomes().empty());
}

TEST(VelmoraUpdaterControllerShared, IsCreatedAndStartedOnceOverTheBuildsInformation) {
    TemporaryDirectory home;
    platform::testing::ScopedEnvironment environment;
    // Set before the first call of shared(), which creates the instance, so that settings kept
    // below the home folder land in the temporary one and not in the user's.
    environment.set("HOME", home.path().string());
    environment.set("XDG_CONFIG_HOME", (home / "config").string());
    VelmoraUpdaterController& first = VelmoraUpdaterController::shared();
    EXPECT_EQ(&first, &VelmoraUpdaterController::shared());
    EXPECT_TRUE(first.updaterController().updater().sessionStarted());
    EXPECT_EQ(first.updaterController().updater().hostBundleInfo(), VelmoraBundleInfo::main());
    const auto version = VelmoraBundleInfo::main().find("VelmoraVersion");
    // Must end the test if the key is absent, because the next line dereferences the iterator.
    ASSERT_NE(version, VelmoraBundleInfo::main().end());
    EXPECT_NE(version->second.asString(), nullptr);
}

} // namespace
} // namespace velmora
