#include "Velmora/App/AppModel.h"

#include "Velmora/App/CustomerFacingErrorPolicy.h"
#include "Velmora/App/ParakeetRoutingEngine.h"
#include "Velmora/Audio/AudioRecording.h"
#include "Velmora/Cleanup/CustomVocabulary.h"
#include "Velmora/Cleanup/FillerWordFilter.h"
#include "Velmora/Cleanup/SkippedStoredValue.h"
#include "Velmora/Cleanup/TextSnippets.h"
#include "Velmora/CustomWords/CustomWordsBoostEngine.h"
#include "Velmora/CustomWords/CustomWordsBoostModelStore.h"
#include "Velmora/CustomWords/CustomWordsBoostWorkerConfiguration.h"
#include "Velmora/Diagnostics/RuntimeDiagnostics.h"
#include "Velmora/HotKeys/DualHotKeyMigrationPolicy.h"
#include "Velmora/Insertion/TextInsertionService.h"
#include "Velmora/LanguageWorker/AutomaticLanguageIdentificationService.h"
#include "Velmora/Languages/AppleLanguageCatalog.h"
#include "Velmora/Languages/ParakeetV3LanguageCoverage.h"
#include "Velmora/Localization/ApplicationLanguagePreferencePolicy.h"
#include "Velmora/Localization/L10n.h"
#include "Velmora/Parakeet/ParakeetTranscriptionService.h"
#include "Velmora/Sessions/SessionStore.h"
#include "Velmora/Sessions/VelmoraBrandMigration.h"
#include "Velmora/Shell/MenuBarExtraPreferencePolicy.h"
#include "Velmora/System/PermissionManager.h"
#include "Velmora/Transcription/ReliableTranscriptionRouter.h"
#include "platform/dispatch/MemoryPressureSource.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/UserDefaults.h"

#include <algorithm>
#include <chrono>

namespace velmora {

namespace {

using platform::foundation::Locale;

struct PreferenceKeys {
    static constexpr std::string_view appAppearance = "appAppearance";
    static constexpr std::string_view interfaceLanguage = "interfaceLanguage";
    static constexpr std::string_view dictationLanguage = "dictationLanguage";
    static constexpr std::string_view dictationLanguageWasExplicitlySelected = "dictationLanguageWasExplicitlySelected";
    static constexpr std::string_view voiceCommandsEnabled = "voiceCommandsEnabled";
    static constexpr std::string_view fillerWordsRemovalEnabled = "fillerWordsRemovalEnabled";
    static constexpr std::string_view customWordsBoostEnabled = "customWordsBoostEnabled";
    static constexpr std::string_view showMenuBarExtra = "showMenuBarExtra";
};

// The custom-words worker lingers longer on machines that can spare the
// memory of its model.
constexpr std::uint64_t roomyMachineMemoryBytes = std::uint64_t{1} << 34;
constexpr double roomyMachineIdleSeconds = 300;
constexpr double smallMachineIdleSeconds = 60;

std::string germanDisplayNameOrOff(GlobalHotKeyTrigger trigger, bool isEnabled) {
    return isEnabled ? displayName(trigger, InterfaceLanguage::german) : std::string("Aus");
}

} // namespace

std::string AppModel::idleInstruction(const std::string& toggleName, const std::string& pushToTalkName,
                                      bool toggleEnabled, bool pushToTalkEnabled, InterfaceLanguage language) {
    if (toggleEnabled && pushToTalkEnabled) {
        return L10n::string("hotkey.toggle_template", language, {toggleName, pushToTalkName});
    }
    if (toggleEnabled) return L10n::string("hotkey.toggle_only_template", language, {toggleName});
    if (pushToTalkEnabled) return L10n::string("hotkey.hold_only_template", language, {pushToTalkName});
    return L10n::string("hotkey.disabled", language);
}

AppModel::AppModel(AppModelEnvironment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment)) {
    insertion_ = environment_.makeInsertion ? environment_.makeInsertion() : nullptr;
    permissions_ = environment_.makePermissions ? environment_.makePermissions() : nullptr;
    recorder_ = environment_.makeRecorder ? environment_.makeRecorder() : nullptr;
    sessionStore_ = environment_.makeSessionStore();

    // Judged once: a former product that quits a moment later still
    // counts for this run.
    legacyApplicationCouldRunAtLaunch_ =
        workspaceRunsLegacyApplication() ||
        (environment_.legacyApplicationIsInstalled && environment_.legacyApplicationIsInstalled());
    VelmoraBrandMigration::migratePreferencesIfNeeded(*environment_.defaults, std::nullopt,
                                                      VelmoraBrandMigration::legacyBundleIdentifier, true);
    if (environment_.migrateDefaultModelStorage) {
        migratedModelDirectoryURL_ = environment_.migrateDefaultModelStorage(true);
    }

    loadSettings();
    prepareHistory();
    refreshLocalState();
    if (environment_.applyAppearance) environment_.applyAppearance(appearance_);
    isComplete_ = true;
}

AppModel::~AppModel() {
    // Sleeping tasks wake and end; their results find the controller gone.
    for (const auto& task :
         {hotKeyReconciliationRetryTask_, accessibilityPollingTask_, dashboardPermissionRefreshTask_, retentionTask_,
          modelPrewarmTask_, firstUseModelInstallationTask_, customWordsBoostDownloadTask_}) {
        if (task) task->cancel();
    }
    if (memoryPressureSource_) memoryPressureSource_->cancel();
}

bool AppModel::workspaceRunsLegacyApplication() const {
    if (!environment_.runningApplicationIdentifiers) return false;
    const auto running = environment_.runningApplicationIdentifiers();
    return std::find(running.begin(), running.end(), VelmoraBrandMigration::legacyBundleIdentifier) != running.end();
}

void AppModel::loadSettings() {
    auto& defaults = *environment_.defaults;

    const auto storedInterfaceLanguage = defaults.string(PreferenceKeys::interfaceLanguage);
    interfaceLanguage_ =
        storedInterfaceLanguage
            ? interfaceLanguageFromRawValue(*storedInterfaceLanguage).value_or(InterfaceLanguage::system)
            : InterfaceLanguage::system;
    applicationLanguageRequiresRelaunch_ = ApplicationLanguagePreferencePolicy::apply(
        interfaceLanguage_, defaults,
        environment_.bundleIdentifier ? std::optional<std::string_view>(*environment_.bundleIdentifier) : std::nullopt);

    loadLanguageSelection();

    const auto storedAppearance = defaults.string(PreferenceKeys::appAppearance);
    appearance_ =
        storedAppearance ? appAppearance(*storedAppearance).value_or(AppAppearance::system) : AppAppearance::system;
    showsMenuBarExtra_ = MenuBarExtraPreferencePolicy::load(defaults);
    settingsNotice_ = loadVocabularyAndSnippets();
    voiceCommandsEnabled_ = TextSnippets::loadVoiceCommandsEnabled(defaults);
    fillerWordsRemovalEnabled_ = FillerWordFilter::loadIsEnabled(defaults);

    customWordsBoostStore_ =
        std::make_shared<CustomWordsBoostModelStore>(environment_.customWordsModelStoreConfiguration());
    customWordsBoostEnabled_ = defaults.boolValue(PreferenceKeys::customWordsBoostEnabled).value_or(false);
    customWordsBoostState_ = customWordsBoostStore_->currentState();

    loadHotKeyPreferences();
    noteUnreadableSettings();
    // Said where failures are said, in place of the first instruction.
    if (settingsNotice_) statusDetail_ = settingsNotice_(interfaceLanguage_);
}

void AppModel::noteUnreadableSettings() {
    auto& defaults = *environment_.defaults;
    using platform::foundation::JsonValue;
    const auto isSwitch = [](const JsonValue& value) { return value.asBool() != nullptr; };
    const auto isText = [](const JsonValue& value) { return value.asString() != nullptr; };
    const auto isTrigger = [](const JsonValue& value) {
        return value.asString() && globalHotKeyTriggerFromRawValue(*value.asString());
    };
    const struct {
        std::string_view key;
        std::function<bool(const JsonValue&)> isReadable;
    } settings[] = {
        {PreferenceKeys::interfaceLanguage,
         [](const JsonValue& value) { return value.asString() && interfaceLanguageFromRawValue(*value.asString()); }},
        {PreferenceKeys::appAppearance,
         [](const JsonValue& value) { return value.asString() && appAppearance(*value.asString()); }},
        {PreferenceKeys::dictationLanguage, isText},
        {PreferenceKeys::dictationLanguageWasExplicitlySelected, isSwitch},
        {PreferenceKeys::voiceCommandsEnabled, isSwitch},
        {PreferenceKeys::fillerWordsRemovalEnabled, isSwitch},
        {PreferenceKeys::customWordsBoostEnabled, isSwitch},
        {PreferenceKeys::showMenuBarExtra, isSwitch},
        {DualHotKeyMigrationPolicy::toggleTriggerKey, isTrigger},
        {DualHotKeyMigrationPolicy::pushToTalkTriggerKey, isTrigger},
        {DualHotKeyMigrationPolicy::toggleEnabledKey, isSwitch},
        {DualHotKeyMigrationPolicy::pushToTalkEnabledKey, isSwitch},
    };
    for (const auto& setting : settings) {
        const std::optional<JsonValue> stored = defaults.object(setting.key);
        if (!stored || setting.isReadable(*stored)) continue;
        defaults.keepCopyBeforeReplacing(setting.key);
        RuntimeDiagnostics::lifecycle().log(
            platform::log::LogType::error,
            "Settings: the stored \"" + std::string(setting.key) + "\" (" + skippedStoredValue(*stored) +
                ") could not be read, and its default is used. The stored value stays as it is until it is "
                "changed, and is copied aside then.");
    }
}

void AppModel::loadLanguageSelection() {
    const auto& defaults = *environment_.defaults;
    const auto stored = defaults.string(PreferenceKeys::dictationLanguage);
    const bool explicitlySelected =
        defaults.boolValue(PreferenceKeys::dictationLanguageWasExplicitlySelected).value_or(false);
    const auto preferred =
        environment_.preferredLanguages ? environment_.preferredLanguages() : std::vector<std::string>{};

    // Without an explicit choice the desktop's first language wins over a
    // remembered one: the user may have switched the desktop since.
    std::string candidate;
    if (explicitlySelected && stored) {
        candidate = *stored;
    } else if (!preferred.empty()) {
        candidate = preferred.front();
    } else if (stored) {
        candidate = *stored;
    } else {
        candidate = environment_.currentLocaleIdentifier ? environment_.currentLocaleIdentifier() : "en-US";
    }
    languageIdentifier_ = AppLanguage::normalizedIdentifier(candidate);

    const Locale displayLocale(resolvedLanguageCode(interfaceLanguage_));
    AppLanguageList languages = AppleLanguageCatalog::makeLanguages({}, {}, displayLocale);
    if (languageIdentifier_ != AppLanguage::automaticIdentifier) {
        const AppLanguage pending = AppLanguage::pending(languageIdentifier_, displayLocale);
        if (ParakeetV3LanguageCoverage::languageCodes().contains(pending.languageCode)) {
            std::erase_if(languages,
                          [&](const AppLanguage& language) { return language.languageCode == pending.languageCode; });
        }
        const bool listed = std::any_of(languages.begin(), languages.end(),
                                        [&](const AppLanguage& language) { return language.id == pending.id; });
        if (!listed) languages.push_back(pending);
    }
    orderLanguages(languages);
    availableLanguages_ = std::move(languages);
}

void AppModel::orderLanguages(AppLanguageList& languages) {
    const Locale locale = Locale::current();
    std::stable_sort(languages.begin(), languages.end(), [&](const AppLanguage& lhs, const AppLanguage& rhs) {
        return locale.localizedStandardCompare(lhs.displayName, rhs.displayName) < 0;
    });
}

void AppModel::loadHotKeyPreferences() {
    auto& defaults = *environment_.defaults;
    const DualHotKeyPreferences preferences = DualHotKeyMigrationPolicy::migrated(defaults);
    toggleHotKeyIsEnabled_ = preferences.toggleEnabled;
    pushToTalkHotKeyIsEnabled_ = preferences.pushToTalkEnabled;
    toggleHotKeyTrigger_ = preferences.selection.toggle;
    pushToTalkHotKeyTrigger_ = preferences.selection.pushToTalk;
    toggleHotKeyActiveDisplayName_ = germanDisplayNameOrOff(toggleHotKeyTrigger_, toggleHotKeyIsEnabled_);
    pushToTalkHotKeyActiveDisplayName_ = germanDisplayNameOrOff(pushToTalkHotKeyTrigger_, pushToTalkHotKeyIsEnabled_);

    // The first status line names the shortcuts in the interface language,
    // as every later one does: a sentence in one language must not name
    // its keys in another.
    statusDetail_ = idleInstruction(displayName(toggleHotKeyTrigger_, interfaceLanguage_),
                                    displayName(pushToTalkHotKeyTrigger_, interfaceLanguage_), toggleHotKeyIsEnabled_,
                                    pushToTalkHotKeyIsEnabled_, interfaceLanguage_);

    // Nothing is written back: what the launch resolved (an older single
    // shortcut carried over, two slots on one trigger kept apart, a value
    // that could not be read) is used, and is stored only with the user's
    // own change of a shortcut.
    const auto ifStored = [&](std::string_view key, auto value) {
        return defaults.object(key) ? std::optional(value) : std::nullopt;
    };
    storedHotKeyPreferences_ = {ifStored(DualHotKeyMigrationPolicy::toggleTriggerKey, toggleHotKeyTrigger_),
                                ifStored(DualHotKeyMigrationPolicy::pushToTalkTriggerKey, pushToTalkHotKeyTrigger_),
                                ifStored(DualHotKeyMigrationPolicy::toggleEnabledKey, toggleHotKeyIsEnabled_),
                                ifStored(DualHotKeyMigrationPolicy::pushToTalkEnabledKey, pushToTalkHotKeyIsEnabled_)};
}

void AppModel::prepareHistory() {
    try {
        sessionStore_->prepare();
    } catch (...) {
        // Said from the start as a failure is, and again at every press.
        historyPreparationError_ = std::current_exception();
        statusDetail_ = historyUnavailableText();
        lastCycleFailed_ = true;
        return;
    }
    if (environment_.acquireInstanceLock) instanceLock_ = environment_.acquireInstanceLock(sessionStore_->rootURL());
    if (instanceLock_) sessionStore_->reconcileInterruptedSessions(*instanceLock_);
    const auto now = environment_.clock->now();
    sessionStore_->prune(platform::foundation::Date::fromTimeIntervalSince1970(
        std::chrono::duration<double>(now.time_since_epoch()).count()));
}

void AppModel::persistPreferredHotKeyTriggers() {
    auto& defaults = *environment_.defaults;
    const auto storeTrigger = [&](std::optional<GlobalHotKeyTrigger>& stored, GlobalHotKeyTrigger trigger,
                                  std::string_view key) {
        if (stored == trigger) return;
        defaults.set(std::string(rawValue(trigger)), key);
        stored = trigger;
    };
    const auto storeSwitch = [&](std::optional<bool>& stored, bool isEnabled, std::string_view key) {
        if (stored == isEnabled) return;
        defaults.set(isEnabled, key);
        stored = isEnabled;
    };
    storeTrigger(storedHotKeyPreferences_.toggleTrigger, toggleHotKeyTrigger_,
                 DualHotKeyMigrationPolicy::toggleTriggerKey);
    storeTrigger(storedHotKeyPreferences_.pushToTalkTrigger, pushToTalkHotKeyTrigger_,
                 DualHotKeyMigrationPolicy::pushToTalkTriggerKey);
    storeSwitch(storedHotKeyPreferences_.toggleEnabled, toggleHotKeyIsEnabled_,
                DualHotKeyMigrationPolicy::toggleEnabledKey);
    storeSwitch(storedHotKeyPreferences_.pushToTalkEnabled, pushToTalkHotKeyIsEnabled_,
                DualHotKeyMigrationPolicy::pushToTalkEnabledKey);
}

void AppModel::refreshLocalState() {
    RecoveryItemList recovery = sessionStore_->recoveryItems();
    RecoveryItemList recent = sessionStore_->allSessionItems();
    const std::int64_t bytes = sessionStore_->currentAudioBytes();
    if (recovery != recoveryItems_) setRecoveryItems(std::move(recovery));
    if (recent != recentItems_) setRecentItems(std::move(recent));
    if (bytes != storageBytes_) setStorageBytes(bytes);
}

void AppModel::persistLanguageIdentifier() {
    environment_.defaults->set(languageIdentifier_, PreferenceKeys::dictationLanguage);
}

void AppModel::persistTextSnippets() {
    TextSnippets::save(textSnippets_, *environment_.defaults);
}

void AppModel::persistVoiceCommandsEnabled() {
    environment_.defaults->set(voiceCommandsEnabled_, PreferenceKeys::voiceCommandsEnabled);
}

void AppModel::persistFillerWordsRemovalEnabled() {
    environment_.defaults->set(fillerWordsRemovalEnabled_, PreferenceKeys::fillerWordsRemovalEnabled);
}

void AppModel::persistCustomWordsBoostEnabled() {
    environment_.defaults->set(customWordsBoostEnabled_, PreferenceKeys::customWordsBoostEnabled);
}

PermissionSnapshot AppModel::readPermissionSnapshot() const {
    return environment_.readPermissionSnapshot ? environment_.readPermissionSnapshot() : PermissionSnapshot{};
}

std::shared_ptr<ParakeetTranscriptionService> AppModel::parakeetTranscriber() {
    if (!parakeetTranscriber_) {
        ParakeetWorkerConfiguration configuration = environment_.parakeetConfiguration();
        configuration.modelDirectoryURL = migratedModelDirectoryURL_;
        configuration.enablesUltraUpgrade = true;
        parakeetTranscriber_ = ParakeetTranscriptionService::make(std::move(configuration));
    }
    return parakeetTranscriber_;
}

std::shared_ptr<ReliableTranscriptionRouter> AppModel::transcriber() {
    if (!transcriber_) {
        const auto preferred =
            environment_.preferredLanguages ? environment_.preferredLanguages() : std::vector<std::string>{};
        transcriber_ = std::make_shared<ReliableTranscriptionRouter>(
            std::make_shared<ParakeetRoutingEngine>(parakeetTranscriber()), environment_.makeFallbackTranscriber(),
            std::make_shared<AutomaticLanguageIdentificationService>(
                environment_.languageIdentificationConfiguration()),
            ReliableTranscriptionRouter::systemAutomaticFallbackLocaleIdentifier(preferred),
            environment_.platformPreferredLocaleIdentifiers);
    }
    return transcriber_;
}

std::shared_ptr<CustomWordsBoostEngine> AppModel::customWordsBoostEngine() {
    if (!customWordsBoostEngine_) {
        const auto& storeConfiguration = customWordsBoostStore_->configuration();
        CustomWordsBoostWorkerConfiguration configuration = CustomWordsBoostWorkerConfiguration::live(
            storeConfiguration.directoryURL / storeConfiguration.model.fileName);
        if (environment_.customWordsIPCRoot) configuration.ipcRootURL = environment_.customWordsIPCRoot();
        const auto memory = environment_.physicalMemoryBytes ? environment_.physicalMemoryBytes() : std::nullopt;
        configuration.idleSeconds =
            memory && *memory >= roomyMachineMemoryBytes ? roomyMachineIdleSeconds : smallMachineIdleSeconds;
        customWordsBoostEngine_ =
            std::make_shared<CustomWordsBoostEngine>(std::move(configuration), environment_.clock);
    }
    return customWordsBoostEngine_;
}

void AppModel::runOnMainThread(std::function<void(AppModel&)> task) {
    // The token dies with the controller, on the main thread, where the
    // task also runs: a task that finds it gone does nothing.
    std::weak_ptr<const int> alive = lifetimeToken_;
    environment_.executor->post([alive = std::move(alive), model = this, task = std::move(task)] {
        if (alive.lock()) task(*model);
    });
}

} // namespace velmora
