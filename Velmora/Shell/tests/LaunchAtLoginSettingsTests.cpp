/*
 * Runs LaunchAtLoginSettings against a real autostart entry on disk, kept inside a temporary
 * folder. The chain under test goes from the settings through a controller to a service that wraps
 * the entry, so the tests can change the file behind the settings and watch refresh pick it up.
 * They cover the published state, the error keys, and the prompt for existing users with the store
 * that remembers it. The fixture counts the notices and the calls to open the system settings.
 */
#include "Velmora/Shell/LaunchAtLoginSettings.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/system/XdgAutostartLoginItem.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace velmora {
namespace {

namespace fs = std::filesystem;

// The desktop's autostart entry of a program, as the login-item service.
class AutostartService final : public LaunchAtLoginServicing {
public:
    explicit AutostartService(fs::path executable)
        : item_("com.velmora.app", std::move(executable), "Velmora", "com.velmora.app") {}

    LaunchAtLoginServiceStatus status() const override { return item_.status(); }
    void registerService() override { item_.registerItem(); }
    void unregisterService() override { item_.unregisterItem(); }

    fs::path entryPath() const { return item_.entryPath(); }

private:
    platform::system::XdgAutostartLoginItem item_;
};

// A private configuration folder, so that the autostart entries are the
// test's own.
class LaunchAtLoginSettingsTest : public ::testing::Test {
protected:
    // The variable is set before makeSettings builds a login item, so that the item finds the
    // private folder. The program file has to exist as well: with a missing one the state's third
    // field is false and switching on reports the service unavailable.
    LaunchAtLoginSettingsTest() {
        environment.set("XDG_CONFIG_HOME", (home.path() / "config").string());
        std::ofstream(program) << "#!/bin/sh\n";
    }

    // Each call replaces the service and the controller, so entryPath afterwards belongs to the
    // newest pair, and the tests make no further calls on an earlier settings object. Both
    // counters are shared by all settings objects of a test. The observer is added after
    // construction, so notices sent while constructing are not counted.
    std::unique_ptr<LaunchAtLoginSettings> makeSettings(const fs::path& executable) {
        service = std::make_shared<AutostartService>(executable);
        controller = std::make_unique<LaunchAtLoginController>(service);
        auto settings = std::make_unique<LaunchAtLoginSettings>(*controller, defaults, [this] { ++settingsOpened; });
        settings->addObserver([this] { ++notifications; });
        return settings;
    }

    // What a user does in the desktop's own startup settings.
    void writeEntryByHand() const {
        // An output stream creates the file but not its folder, and nothing has made the autostart
        // folder yet when the entry is written by hand.
        fs::create_directories(service->entryPath().parent_path());
        std::ofstream(service->entryPath()) << "[Desktop Entry]\nType=Application\nExec=" << program.string() << "\n";
    }

    // Members are built in this order, and the program path and the defaults both need the
    // folder's path, so the folder comes first. It is also destroyed last, after everything that
    // may still use it.
    platform::testing::TemporaryDirectory home;
    platform::testing::ScopedEnvironment environment;
    fs::path program = home.path() / "velmora";
    std::shared_ptr<platform::foundation::UserDefaults> defaults =
        std::make_shared<platform::foundation::UserDefaults>("com.velmora.app", home.path() / "config");
    std::shared_ptr<AutostartService> service;
    std::unique_ptr<LaunchAtLoginController> controller;
    int notifications = 0;
    int settingsOpened = 0;
};

TEST_F(LaunchAtLoginSettingsTest, StateMirrorsTheAutostartEntry) {
    auto settings = makeSettings(program);
    // The first field follows the entry and the third follows the program file; the middle one
    // stays false in each expectation of these tests.
    EXPECT_EQ(settings->state(), (LaunchAtLoginState{false, false, true}));

    writeEntryByHand();
    // The file changed behind the settings, and refresh brings the change in. One difference gives
    // one notice, and the second refresh finds none, so the count stays at 1.
    settings->refresh();
    EXPECT_EQ(settings->state(), (LaunchAtLoginState{true, false, true}));
    EXPECT_EQ(notifications, 1);
    settings->refresh();
    EXPECT_EQ(notifications, 1) << "an unchanged state is not published again";

    auto withoutProgram = makeSettings(home.path() / "missing");
    EXPECT_EQ(withoutProgram->state(), (LaunchAtLoginState{false, false, false}));
}

TEST_F(LaunchAtLoginSettingsTest, SwitchingOnWritesTheEntryAndOffRemovesIt) {
    auto settings = makeSettings(program);
    settings->setEnabled(true);
    EXPECT_TRUE(fs::is_regular_file(service->entryPath()));
    EXPECT_EQ(settings->state(), (LaunchAtLoginState{true, false, true}));
    EXPECT_EQ(settings->errorKey(), std::nullopt);
    // Only a lower bound: the test leaves open how many notices one switch may send.
    EXPECT_GE(notifications, 2);

    settings->setEnabled(false);
    EXPECT_FALSE(fs::exists(service->entryPath()));
    EXPECT_EQ(settings->state(), (LaunchAtLoginState{false, false, true}));
    EXPECT_EQ(settings->errorKey(), std::nullopt);
}

TEST_F(LaunchAtLoginSettingsTest, AnUnwritableFolderReportsAnErrorUntilTheSystemShowsTheWish) {
    auto settings = makeSettings(program);
    // A file where the autostart folder belongs: nothing can be written.
    fs::create_directories(service->entryPath().parent_path().parent_path());
    // Only the folder above was created, which leaves the autostart folder's own name free for
    // this file.
    std::ofstream(service->entryPath().parent_path()) << "not a folder";

    settings->setEnabled(true);
    EXPECT_EQ(settings->errorKey(), "launch_at_login.error");
    // The failed attempt leaves the state at what the system shows, not at what was wished for.
    EXPECT_EQ(settings->state(), (LaunchAtLoginState{false, false, true}));

    settings->refresh();
    EXPECT_EQ(settings->errorKey(), "launch_at_login.error") << "the system still does not show the wish";

    // The blocking file has to go first, or the folder for the entry could not be created under
    // the same name.
    fs::remove(service->entryPath().parent_path());
    writeEntryByHand();
    settings->refresh();
    EXPECT_EQ(settings->state(), (LaunchAtLoginState{true, false, true}));
    // Nobody switched on a second time; the error goes because the refresh finds the wished state
    // in place.
    EXPECT_EQ(settings->errorKey(), std::nullopt);
}

TEST_F(LaunchAtLoginSettingsTest, AMissingProgramReportsTheServiceUnavailable) {
    auto settings = makeSettings(home.path() / "missing");
    settings->setEnabled(true);
    // A missing program gets a key of its own, apart from the one for an entry that could not be
    // written, and no entry is left behind.
    EXPECT_EQ(settings->errorKey(), "launch_at_login.unavailable");
    EXPECT_EQ(settings->state(), (LaunchAtLoginState{false, false, false}));
    EXPECT_FALSE(fs::exists(service->entryPath()));

    // The next request starts afresh.
    auto available = makeSettings(program);
    available->setEnabled(true);
    EXPECT_EQ(available->errorKey(), std::nullopt);
}

TEST_F(LaunchAtLoginSettingsTest, ThePromptIsOfferedOnceToExistingUsersWhoCanTurnItOn) {
    auto settings = makeSettings(program);
    // A fresh installation gets no prompt, and this refused offer does not use up the later one.
    settings->offerExistingUserPrompt(OnboardingAutomaticPresentationDecision::freshInstallation);
    EXPECT_FALSE(settings->showsExistingUserPrompt());

    settings->offerExistingUserPrompt(OnboardingAutomaticPresentationDecision::existingUser);
    EXPECT_TRUE(settings->showsExistingUserPrompt());
    settings->dismissExistingUserPrompt();
    EXPECT_FALSE(settings->showsExistingUserPrompt());
    // Dismissing records the prompt as seen, and this flag is what turns down the next offer,
    // since launch at login is still off.
    EXPECT_EQ(defaults->boolValue(LaunchAtLoginSettings::promptSeenKey), true);

    settings->offerExistingUserPrompt(OnboardingAutomaticPresentationDecision::existingUser);
    EXPECT_FALSE(settings->showsExistingUserPrompt()) << "already seen";
}

TEST_F(LaunchAtLoginSettingsTest, DismissingWritesTheStoreThePromptWasOfferedOn) {
    auto settings = makeSettings(program);
    auto other = std::make_shared<platform::foundation::UserDefaults>("other", home.path() / "config");
    settings->offerExistingUserPrompt(OnboardingAutomaticPresentationDecision::existingUser, other);
    ASSERT_TRUE(settings->showsExistingUserPrompt());
    settings->dismissExistingUserPrompt();
    EXPECT_EQ(other->boolValue(LaunchAtLoginSettings::promptSeenKey), true);
    // nullopt means that the key was never written, which is stricter than finding it false:
    // dismissing touched only the store passed with the offer.
    EXPECT_EQ(defaults->boolValue(LaunchAtLoginSettings::promptSeenKey), std::nullopt);
}

TEST_F(LaunchAtLoginSettingsTest, NoPromptWhenAlreadyOnOrUnavailableAndTurningOnHidesIt) {
    auto settings = makeSettings(program);
    settings->offerExistingUserPrompt(OnboardingAutomaticPresentationDecision::existingUser);
    ASSERT_TRUE(settings->showsExistingUserPrompt());
    // Turned on elsewhere: the next refresh finds the prompt moot.
    writeEntryByHand();
    settings->refresh();
    EXPECT_FALSE(settings->showsExistingUserPrompt());
    // The prompt was hidden without being marked as seen. The refusal of the next offer therefore
    // comes from the entry being on, not from the stored flag.
    EXPECT_EQ(defaults->boolValue(LaunchAtLoginSettings::promptSeenKey), std::nullopt);

    settings->offerExistingUserPrompt(OnboardingAutomaticPresentationDecision::existingUser);
    EXPECT_FALSE(settings->showsExistingUserPrompt()) << "already selected";

    auto unavailable = makeSettings(home.path() / "missing");
    unavailable->offerExistingUserPrompt(OnboardingAutomaticPresentationDecision::existingUser);
    EXPECT_FALSE(unavailable->showsExistingUserPrompt());
}

TEST_F(LaunchAtLoginSettingsTest, OpeningTheSystemSettingsRunsTheGivenAction) {
    auto settings = makeSettings(program);
    // The action handed over by makeSettings only counts, so no desktop window is opened.
    settings->openSystemSettings();
    EXPECT_EQ(settingsOpened, 1);
}

} // namespace
} // namespace velmora
