#pragma once

// A dashboard over a real controller in a folder of the test's own, real
// login-item settings over a scripted login-item service, and controller
// operations that record what the dashboard asks for.

#include "UiTestSession.h"

#include "Velmora/App/AppModel.h"
#include "Velmora/App/testing/AppModelTestEnvironment.h"
#include "Velmora/Shell/LaunchAtLoginSettings.h"
#include "Velmora/System/LaunchAtLoginController.h"
#include "Velmora/UI/DashboardModelOperations.h"
#include "Velmora/UI/DashboardView.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::testing {

// The login item as a desktop with an approval step would report it.
class ScriptedLoginItemService final : public LaunchAtLoginServicing {
public:
    LaunchAtLoginServiceStatus status() const override { return status_; }
    void registerService() override;
    void unregisterService() override;

    // Tests write this directly to play a change made outside the program.
    LaunchAtLoginServiceStatus status_ = LaunchAtLoginServiceStatus::notRegistered;
    // The next registration fails and leaves the status alone.
    bool failsToRegister = false;
    // "register" and "unregister" in the order they were asked for, refused registrations
    // included.
    std::vector<std::string> calls;
};

// Answers the dashboard's questions and records its requests. Apart from the vocabulary
// operations, which do change the model, a request has no effect beyond the record, so the model's
// state after a click is what the dashboard itself wrote.
class RecordingDashboardOperations final : public DashboardModelOperations {
public:
    std::vector<AppLanguage> selectableLanguages() const override { return languages; }
    std::string selectedLanguageSupportDetail() const override { return supportDetail; }
    bool selectedHotKeyNeedsAccessibility() const override { return selectedNeedsAccessibility; }
    // Any slot that is not the toggle slot is answered as push-to-talk.
    bool hotKeyNeedsAccessibility(HotKeySlot slot) const override {
        return slot == HotKeySlot::toggle ? toggleNeedsAccessibility : pushToTalkNeedsAccessibility;
    }
    std::optional<GlobalHotKeyTrigger> hotKeySelection(HotKeySlot slot) const override {
        return slot == HotKeySlot::toggle ? toggleSelection : pushToTalkSelection;
    }
    // The phase of the model stays as it is; a test that needs a recording sets the phase itself.
    void toggleDictation() override { calls.push_back("toggleDictation"); }
    void reloadLanguageCatalog() override { calls.push_back("reloadLanguageCatalog"); }
    void setHotKeySelection(std::optional<GlobalHotKeyTrigger> selection, HotKeySlot slot) override {
        // Kept apart from calls, so a check of calls alone does not notice a shortcut choice.
        selections.emplace_back(selection, slot);
    }
    void requestMicrophone() override { calls.push_back("requestMicrophone"); }
    void requestAccessibility() override { calls.push_back("requestAccessibility"); }
    void scheduleDashboardPermissionRefresh() override { calls.push_back("scheduleDashboardPermissionRefresh"); }
    void prepareLocalSpeechRecognition() override { calls.push_back("prepareLocalSpeechRecognition"); }
    CustomVocabulary::AdditionResult addVocabularyEntry(const std::string& text) override;
    void removeVocabularyEntry(const std::string& entry) override;
    std::string vocabularyPronunciation(const std::string& entry) const override;
    void setVocabularyPronunciation(const std::string& text, const std::string& entry) override;
    // True with at least one vocabulary entry, or while the boost is on. With the boost on it
    // therefore stays true after the last entry is removed.
    bool showsCustomWordsBoost() const override {
        return !model->vocabularyEntries().empty() || model->customWordsBoostEnabled();
    }
    // Logs the wanted value as part of the text. The model's own flag is not changed.
    void setCustomWordsBoostEnabled(bool enabled) override {
        calls.push_back(enabled ? "setCustomWordsBoostEnabled(true)" : "setCustomWordsBoostEnabled(false)");
    }
    void startCustomWordsBoostDownload() override { calls.push_back("startCustomWordsBoostDownload"); }
    void stopCustomWordsBoostDownload() override { calls.push_back("stopCustomWordsBoostDownload"); }
    void deleteCustomWordsBoostData() override { calls.push_back("deleteCustomWordsBoostData"); }
    bool customWordsBoostDownloadIsRunning() const override { return downloadIsRunning; }
    std::int64_t customWordsBoostStoredByteCount() const override { return storedBytes; }
    void deleteAllSessions() override { calls.push_back("deleteAllSessions"); }
    // Goes to its own list and not to calls, with the item, so a test can tell which one was
    // deleted.
    void deleteRecovery(const RecoveryItem& item) override { deleted.push_back(item); }
    // The item is recorded even when the copy is made to fail.
    bool copyRecovery(const RecoveryItem& item) override {
        copied.push_back(item);
        return copySucceeds;
    }
    // Holds the callback back instead of calling it, which leaves the dashboard waiting until the
    // test calls pendingRecovery with the result. A second request replaces the first callback,
    // which is then lost.
    void recoverAndCopy(const RecoveryItem& item, std::function<void(bool)> done) override {
        recovered.push_back(item);
        pendingRecovery = std::move(done);
    }
    void revealRecovery(const RecoveryItem& item) override { revealed.push_back(item); }

    // The controller the vocabulary calls go to.
    AppModel* model = nullptr;
    bool downloadIsRunning = false;
    std::int64_t storedBytes = 0;
    bool copySucceeds = true;
    std::vector<RecoveryItem> copied;
    std::vector<RecoveryItem> recovered;
    std::vector<RecoveryItem> revealed;
    // Empty until recoverAndCopy was called; calling it before that throws.
    std::function<void(bool)> pendingRecovery;

    std::vector<AppLanguage> languages;
    // Appears as the idle message and as the note under the picker when the selected language is
    // not offered.
    std::string supportDetail = "Not supported here";
    bool selectedNeedsAccessibility = false;
    bool toggleNeedsAccessibility = false;
    bool pushToTalkNeedsAccessibility = false;
    // Answers for hotKeySelection. They are independent of the triggers the model holds, so the
    // two can differ in a test.
    std::optional<GlobalHotKeyTrigger> toggleSelection = GlobalHotKeyTrigger::optionSpace;
    std::optional<GlobalHotKeyTrigger> pushToTalkSelection = GlobalHotKeyTrigger::rightCommand;
    std::vector<std::string> calls;
    // One pair per choice, in order. An empty trigger means that the slot was switched off.
    std::vector<std::pair<std::optional<GlobalHotKeyTrigger>, HotKeySlot>> selections;
    std::vector<RecoveryItem> deleted;
};

// Members are destroyed in the reverse of their order here: the view first, the folder last, so
// nothing is taken from under an object that still refers to it. A new member belongs after those
// it uses.
class DashboardTest : public ::testing::Test {
protected:
    DashboardTest();
    ~DashboardTest() override;

    // English texts, a ready language, the local model installed, both
    // permissions granted and both shortcuts on and installed: a dashboard
    // with nothing to say.
    void makeQuiet();
    DashboardView::Environment dashboardEnvironment();
    DashboardView& dashboard();
    std::string text(std::string_view key) const;
    // A stored session of the test's own.
    RecoveryItem makeItem(const std::string& transcript) const;

    platform::testing::TemporaryDirectory folder;
    // Built from the folder's path, so the folder has to be declared before it.
    AppModelTestEnvironment environment{folder.path()};
    std::unique_ptr<AppModel> model;
    // Shared with the controller; the fixture keeps its own hold on it so that tests can script it
    // and read its log.
    std::shared_ptr<ScriptedLoginItemService> loginService = std::make_shared<ScriptedLoginItemService>();
    std::unique_ptr<LaunchAtLoginController> loginController;
    std::unique_ptr<LaunchAtLoginSettings> launchAtLogin;
    RecordingDashboardOperations operations;
    platform::foundation::NotificationCenter notifications;
    std::unique_ptr<DashboardView> view;
};

} // namespace velmora::testing
