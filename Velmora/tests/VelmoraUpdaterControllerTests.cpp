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
using platform::testing::LoopbackHub;
using platform::testing::TemporaryDirectory;
using platform::update::testing::RecordingUserDriver;

TEST(VelmoraUpdateChannelPolicy, AdmitsTheStagingChannelOnlyForItsExactName) {
    struct Case {
        const char* name;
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
        EXPECT_EQ(VelmoraUpdateChannelPolicy::allowedChannels(testCase.info), testCase.expected) << testCase.name;
    }
}

// The controller over a feed on the loopback hub, its own defaults domain
// and notification center.
class VelmoraUpdaterControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        hub_.putResource("/appcast.json", HostedFile{R"({"items": [{"version": "9.0.0", "channel": "velmora-staging"},
                                                                    {"version": "1.5.0"}]})"});
    }

    VelmoraUpdaterController::Environment environment(std::optional<std::string> channel = std::nullopt) {
        JsonValue::Object info{{"VelmoraVersion", "1.0.0"}, {"VelmoraUpdateFeedURL", hub_.url("/appcast.json")}};
        if (channel) info["VelmoraUpdateChannel"] = *channel;
        return {info, defaults_, &center_, driver_};
    }

    LoopbackHub hub_;
    TemporaryDirectory folder_;
    std::shared_ptr<platform::foundation::UserDefaults> defaults_ =
        std::make_shared<platform::foundation::UserDefaults>("com.velmora.app", folder_.path());
    platform::foundation::NotificationCenter center_;
    std::shared_ptr<RecordingUserDriver> driver_ = std::make_shared<RecordingUserDriver>();
};

TEST_F(VelmoraUpdaterControllerTest, EachPostedRequestRunsOneCheckThatReportsTheNewerVersion) {
    VelmoraUpdaterController controller(environment());
    EXPECT_TRUE(controller.updaterController().updater().sessionStarted());
    EXPECT_EQ(hub_.requests().size(), 0u);

    center_.post(std::string(velmoraCheckForUpdatesRequested));
    center_.post(std::string(velmoraCheckForUpdatesRequested));
    center_.post("com.velmora.app.something-else");
    controller.updaterController().updater().waitUntilIdle();
    EXPECT_EQ(controller.updaterController().updater().userInitiatedChecks(), 2);
    EXPECT_EQ(driver_->outcomes(), (std::vector<std::string>{"found 1.5.0", "found 1.5.0"}));
    EXPECT_EQ(hub_.requests("/appcast.json").size(), 2u);
    EXPECT_EQ(hub_.requests().size(), 2u);
}

TEST_F(VelmoraUpdaterControllerTest, StagingBuildsAreOfferedStagingReleases) {
    VelmoraUpdaterController controller(environment("velmora-staging"));
    controller.checkForUpdates();
    controller.updaterController().updater().waitUntilIdle();
    EXPECT_EQ(driver_->outcomes(), std::vector<std::string>{"found 9.0.0"});
}

TEST_F(VelmoraUpdaterControllerTest, StoredFeedAddressIsClearedAtCreation) {
    hub_.putResource("/elsewhere.json", HostedFile{R"({"items": [{"version": "5.0.0"}]})"});
    defaults_->set(JsonValue(hub_.url("/elsewhere.json")), "VelmoraUpdateFeedURL");
    VelmoraUpdaterController controller(environment());
    EXPECT_EQ(defaults_->string("VelmoraUpdateFeedURL"), std::nullopt);
    controller.checkForUpdates();
    controller.updaterController().updater().waitUntilIdle();
    EXPECT_EQ(driver_->outcomes(), std::vector<std::string>{"found 1.5.0"});
    EXPECT_EQ(hub_.requests("/elsewhere.json").size(), 0u);
}

TEST_F(VelmoraUpdaterControllerTest, StopsObservingWhenGone) {
    { VelmoraUpdaterController controller(environment()); }
    center_.post(std::string(velmoraCheckForUpdatesRequested));
    EXPECT_TRUE(driver_->outcomes().empty());
}

TEST(VelmoraUpdaterControllerShared, IsCreatedAndStartedOnceOverTheBuildsInformation) {
    TemporaryDirectory home;
    platform::testing::ScopedEnvironment environment;
    environment.set("HOME", home.path().string());
    environment.set("XDG_CONFIG_HOME", (home / "config").string());
    VelmoraUpdaterController& first = VelmoraUpdaterController::shared();
    EXPECT_EQ(&first, &VelmoraUpdaterController::shared());
    EXPECT_TRUE(first.updaterController().updater().sessionStarted());
    EXPECT_EQ(first.updaterController().updater().hostBundleInfo(), VelmoraBundleInfo::main());
    const auto version = VelmoraBundleInfo::main().find("VelmoraVersion");
    ASSERT_NE(version, VelmoraBundleInfo::main().end());
    EXPECT_NE(version->second.asString(), nullptr);
}

} // namespace
} // namespace velmora
