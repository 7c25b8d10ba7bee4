/*
 * Implements the login-item service, the operations and the fixture that the dashboard tests
 * share. The constructor prepares session, texts and settings and then builds the model and the
 * login settings on them; the view comes later, on the first call of dashboard(). The vocabulary
 * operations apply the real CustomVocabulary rules and write the result into the model, so
 * operations.model must point to a living model when they are called.
 */
#include "DashboardTestSupport.h"

#include "Velmora/Localization/L10n.h"
#include "platform/foundation/Uuid.h"

namespace velmora::testing {

// The attempt is logged before it can fail, and the status changes after the throw would have
// happened, so a refusal leaves the old status in place.
void ScriptedLoginItemService::registerService() {
    calls.push_back("register");
    if (failsToRegister) throw std::runtime_error("The desktop refused the login item.");
    status_ = LaunchAtLoginServiceStatus::enabled;
}

void ScriptedLoginItemService::unregisterService() {
    calls.push_back("unregister");
    status_ = LaunchAtLoginServiceStatus::notRegistered;
}

// Changes the model just when the rules report the text as added. For any other outcome the list
// stays as it was, and the result tells the caller why.
CustomVocabulary::AdditionResult RecordingDashboardOperations::addVocabularyEntry(const std::string& text) {
    calls.push_back("addVocabularyEntry(" + text + ")");
    CustomVocabulary::AdditionResult result = CustomVocabulary::adding(text, model->vocabularyEntries());
    if (const auto* added = std::get_if<CustomVocabulary::AdditionResult::Added>(&result.value)) {
        model->setVocabularyEntries(added->entries);
    }
    return result;
}

void RecordingDashboardOperations::removeVocabularyEntry(const std::string& entry) {
    calls.push_back("removeVocabularyEntry(" + entry + ")");
    model->setVocabularyEntries(CustomVocabulary::removing(entry, model->vocabularyEntries()));
}

// An entry without a pronunciation of its own gives an empty text.
std::string RecordingDashboardOperations::vocabularyPronunciation(const std::string& entry) const {
    return CustomVocabulary::pronunciation(entry, model->vocabularyPronunciations()).value_or("");
}

// Works on a copy of the table and stores it whole at the end. A text that normalizes to nothing
// removes the entry's pronunciation, and removing one that is not there changes nothing.
void RecordingDashboardOperations::setVocabularyPronunciation(const std::string& text, const std::string& entry) {
    CustomVocabulary::Pronunciations pronunciations = model->vocabularyPronunciations();
    if (const auto cleaned = CustomVocabulary::normalizedPronunciation(text)) {
        pronunciations[entry] = *cleaned;
    } else {
        pronunciations.erase(entry);
    }
    model->setVocabularyPronunciations(pronunciations);
}

// The order matters: the language is written to the defaults before the model is made from the
// same environment, and the login settings come after the controller they refer to.
DashboardTest::DashboardTest() {
    UiTestSession::shared();
    L10n::useResourceFolder(VELMORA_BUILT_RESOURCE_FOLDER);
    environment.defaults().set(std::string("en"), "interfaceLanguage");
    model = std::make_unique<AppModel>(environment.make());
    // As once the launch has listed the (empty) history.
    model->setHistoryIsListed(true);
    // A plain pointer. A test that replaces the model has to set it again.
    operations.model = model.get();
    loginController = std::make_unique<LaunchAtLoginController>(loginService);
    launchAtLogin = std::make_unique<LaunchAtLoginSettings>(*loginController, environment.sharedDefaults());
}

// The view goes first, and the events still queued then run while the model, the operations and
// the login settings are alive.
DashboardTest::~DashboardTest() {
    view.reset();
    QApplication::processEvents();
}

// Can be called again between the cases of a table. It resets the model's state and the offered
// languages, but not the recorded calls, the appearance or selectedNeedsAccessibility.
void DashboardTest::makeQuiet() {
    // The state as loaded, not as picked: a pick would store it and start
    // the catalog load and the model prewarm.
    model->publishInterfaceLanguage(InterfaceLanguage::english);
    model->setAvailableLanguages({model->automaticLanguage()});
    model->publishLanguageIdentifier(std::string(AppLanguage::automaticIdentifier));
    operations.languages = {model->automaticLanguage()};
    model->setLocalSpeechSetupPhase(LocalSpeechSetupPhase::ready);
    model->setMicrophoneAuthorization(platform::system::AuthorizationStatus::authorized);
    model->setIsAccessibilityTrusted(true);
    model->setToggleHotKeyIsEnabled(true);
    model->setPushToTalkHotKeyIsEnabled(true);
    model->setToggleHotKeyIsAvailable(true);
    model->setPushToTalkHotKeyIsAvailable(true);
    model->setToggleHotKeyError(std::nullopt);
    model->setPushToTalkHotKeyError(std::nullopt);
    model->setLastCycleFailed(false);
    model->setPhase(DictationPhase::idle);
    model->setIsRecoveryProcessing(false);
    model->setIsAudioDraining(false);
    model->setStatusDetail("");
    model->setLanguageCatalogIsLoading(false);
    model->setLanguageCatalogError(std::nullopt);
}

// Makes a fresh value on every call, so a test can alter its copy. The pointers in it lead to
// members of the fixture, which has to outlive any view built from it.
DashboardView::Environment DashboardTest::dashboardEnvironment() {
    DashboardView::Environment result;
    result.launchAtLogin = launchAtLogin.get();
    result.operations = &operations;
    result.defaults = environment.sharedDefaults();
    platform::foundation::JsonValue::Object info;
    info["CFBundleShortVersionString"] = std::string("1.4.2");
    info["CFBundleVersion"] = std::string("812");
    result.infoDictionary = info;
    result.notificationCenter = &notifications;
    return result;
}

// Built on first use: what a test sets earlier is the state the view starts with, what it sets
// later reaches it as a change.
DashboardView& DashboardTest::dashboard() {
    if (!view) view = std::make_unique<DashboardView>(*model, dashboardEnvironment());
    return *view;
}

std::string DashboardTest::text(std::string_view key) const {
    return L10n::string(key, InterfaceLanguage::english);
}

RecoveryItem DashboardTest::makeItem(const std::string& transcript) const {
    RecoveryItem item;
    item.metadata.id = platform::foundation::Uuid::random();
    item.metadata.finalTranscript = transcript;
    // Just a path below the test's folder; nothing is created on disk.
    item.directoryURL = folder.path() / "Sessions" / item.metadata.id.uuidString();
    return item;
}

} // namespace velmora::testing
