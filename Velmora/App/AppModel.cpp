/*
 * Builds the application's main controller, loads its stored preferences, claims the history
 * folder and keeps the published session lists in step with the store. The environment supplies
 * services and system calls as functions, many of them optional. History work runs on a storage
 * queue, and its answers come back to the main thread through a poster that drops them once the
 * controller is gone. The order of the start matters: preferences are migrated, then loaded, and
 * the storage exists before the history is prepared. At the end the storage stops first, then the
 * background tasks.
 */
#include "Velmora/App/AppModel.h"

#include "Velmora/App/AppModelSupport.h"
#include "Velmora/App/CustomerFacingErrorPolicy.h"
#include "Velmora/App/KeptRecordingPlaces.h"
#include "Velmora/App/ParakeetRoutingEngine.h"
#include "Velmora/App/SessionStorage.h"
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
#include "platform/foundation/FileContents.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/UserDefaults.h"

#include <algorithm>
#include <chrono>
#include <utility>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace velmora {

namespace {

using platform::foundation::Locale;

// These strings are the names under which users' choices are stored. Changing one makes the
// earlier choice impossible to find, so its default would apply again.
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
// 2^34 bytes are 16 GiB. A machine with at least that much keeps the idle worker for five minutes;
// a smaller one, or one whose memory is not known, keeps it for one.
constexpr double roomyMachineIdleSeconds = 300;
constexpr double smallMachineIdleSeconds = 60;

std::string displayNameOrOff(GlobalHotKeyTrigger trigger, bool isEnabled, InterfaceLanguage language) {
    return isEnabled ? displayName(trigger, language) : L10n::string("common.off", language);
}

} // namespace

// Picks the sentence by which shortcuts are enabled, so that it never names a key that is switched
// off. Callers pass both names regardless: with only the toggle enabled, pushToTalkName is
// ignored.
std::string AppModel::idleInstruction(const std::string& toggleName, const std::string& pushToTalkName,
                                      bool toggleEnabled, bool pushToTalkEnabled, InterfaceLanguage language) {
    if (toggleEnabled && pushToTalkEnabled) {
        return L10n::string("hotkey.toggle_template", language, {toggleName, pushToTalkName});
    }
    if (toggleEnabled) return L10n::string("hotkey.toggle_only_template", language, {toggleName});
    if (pushToTalkEnabled) return L10n::string("hotkey.hold_only_template", language, {pushToTalkName});
    return L10n::string("hotkey.disabled", language);
}

// What the storage queue last answered, so that it answers only a change.
struct AppModel::AnsweredHistory {
    // The refresh job reads and replaces these on the storage queue, so touching them from the
    // main thread once jobs are queued would be a data race. Keeping the pointers lets an
    // unchanged list be recognised by its address.
    std::shared_ptr<const RecoveryItemList> recent;
    std::shared_ptr<const RecoveryItemList> recovery;
    std::int64_t storageBytes = 0;
};

// An optional factory that is not set leaves its service null, and later code has to check for
// that. The session store factory and the defaults are used without a check, so the environment
// must provide them.
AppModel::AppModel(AppModelEnvironment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment)) {
    insertion_ = environment_.makeInsertion ? environment_.makeInsertion() : nullptr;
    permissions_ = environment_.makePermissions ? environment_.makePermissions() : nullptr;
    recorder_ = environment_.makeRecorder ? environment_.makeRecorder() : nullptr;
    if (recorder_) {
        // The observer holds a poster and not the controller itself, so a report that arrives late
        // cannot reach a destroyed object.
        recorder_->observeHeldInMemory([post = mainThreadPoster()](bool held) {
            post([held](AppModel& model) { model.updateHeldInMemory(held); });
        });
    }
    sessionStore_ = environment_.makeSessionStore();
    if (environment_.watchPermissions) {
        environment_.watchPermissions(
            [post = mainThreadPoster()] { post([](AppModel& model) { model.refreshPermissionsNow(); }); });
    }

    // Judged once: a former product that quits a moment later still
    // counts for this run.
    legacyApplicationCouldRunAtLaunch_ =
        workspaceRunsLegacyApplication() ||
        (environment_.legacyApplicationIsInstalled && environment_.legacyApplicationIsInstalled());
    // Has to run before loadSettings(), which reads the same defaults and would otherwise miss
    // what is carried over.
    VelmoraBrandMigration::migratePreferencesIfNeeded(*environment_.defaults, std::nullopt,
                                                      VelmoraBrandMigration::legacyBundleIdentifier, true);
    if (environment_.migrateDefaultModelStorage) {
        // Kept for the speech worker's configuration, which parakeetTranscriber() builds on first
        // use; a worker made before this line would not know the directory.
        migratedModelDirectoryURL_ = environment_.migrateDefaultModelStorage(true);
    }

    // Comes before prepareHistory(), which adds its own notice to settingsNotice_ and replaces the
    // status line set here.
    loadSettings();
    // The storage gets the store, a queue (a thread of its own unless the environment makes one)
    // and a way to bring answers to the main thread. That last function wraps each answer in a
    // posted task, so answers are dropped with the controller as other posted tasks are.
    storage_ = std::make_shared<SessionStorage>(sessionStore_,
                                                environment_.makeStorageQueue
                                                    ? environment_.makeStorageQueue()
                                                    : StorageQueue::thread("com.velmora.session-storage"),
                                                [post = mainThreadPoster()](std::function<void()> task) {
                                                    post([task = std::move(task)](AppModel&) { task(); });
                                                });
    // The baseline is the model's own initial lists and a size of 0, so the first refresh
    // announces only what differs from what is already shown.
    answeredHistory_ = std::make_shared<AnsweredHistory>(AnsweredHistory{recentItems_, recoveryItems_, 0});
    prepareHistory();
    // Queued after the preparation and with the same priority, so that the first listing shows the
    // history after its repair.
    refreshLocalState();
    if (environment_.applyAppearance) environment_.applyAppearance(appearance_);
    // Hand edits that came during a dictation apply once it is over.
    for (auto signal :
         {&AppModel::phaseChanged, &AppModel::isRecoveryProcessingChanged, &AppModel::isAudioDrainingChanged}) {
        // One of these signals may come while another reason to be busy remains. The empty set
        // adds no keys and only tries again; takeHandEditedSettings() checks isBusy() itself and
        // keeps the keys until a later signal finds the model idle.
        QObject::connect(this, signal, this, [this] {
            if (!pendingHandEditedKeys_.empty()) takeHandEditedSettings({});
        });
    }
    isComplete_ = true;
}

AppModel::~AppModel() {
    // The store's thread ends first: its jobs may still hold the instance
    // lock, and none of their answers finds the controller after this.
    storage_.reset();
    // Called without a deadline, this waits for each task thread to end, so none still uses
    // members that are destroyed next.
    endBackgroundWork();
}

// Shows the held-in-memory text while the audio drive lags and then puts the earlier status back.
// With status A, a first report of true stores A and shows the held text; a second true leaves A
// stored, since the held text is already showing; false restores A. If something else changed the
// status in between, that newer text stays.
void AppModel::updateHeldInMemory(bool held) {
    const std::string heldText = text("status.recording_held_in_memory");
    if (phase_ != DictationPhase::recording || isStopping()) {
        // Outside a running recording the status line belongs to other steps. The remembered text
        // is dropped too, or it could come back during a later recording.
        statusBeforeHeldInMemory_.reset();
        return;
    }
    RuntimeDiagnostics::lifecycle().log(platform::log::LogType::info,
                                        held ? "Audio drive fell behind; the recording goes on, held in memory"
                                             : "Audio drive caught up with the recording held in memory");
    if (held) {
        if (statusDetail_ != heldText) statusBeforeHeldInMemory_ = statusDetail_;
        setStatusDetail(heldText);
        return;
    }
    if (statusDetail_ == heldText && statusBeforeHeldInMemory_) setStatusDetail(*statusBeforeHeldInMemory_);
    statusBeforeHeldInMemory_.reset();
}

// Asks all background work to stop and waits for it, up to the deadline if there is one. False
// means that threads were still running when the time was up. Calling it again is allowed: the
// destructor does so without a deadline and waits for whatever is left.
bool AppModel::endBackgroundWork(std::optional<std::chrono::steady_clock::time_point> deadline) {
    // Sleeping tasks wake and end; their results find the controller gone.
    backgroundWorkEnd_.request_stop();
    // The running transcription has a stop source of its own, which the general request above does
    // not reach.
    if (activeTranscriptionStop_) activeTranscriptionStop_->request_stop();
    if (memoryPressureSource_) memoryPressureSource_->cancel();
    bool ended = true;
    if (deadline) {
        ended = taskThreads_->waitForAll(*deadline);
    } else {
        taskThreads_->waitForAll();
    }
    // The recording panel goes with the work: its delayed hides wait on
    // threads of its own, which it joins as it goes.
    hudController_.reset();
    return ended;
}

bool AppModel::endStorage(std::optional<std::chrono::steady_clock::time_point> deadline) {
    return storage_->end(deadline);
}

bool AppModel::workspaceRunsLegacyApplication() const {
    // Without a way to list the running programs, the answer is that the former product does not
    // run.
    if (!environment_.runningApplicationIdentifiers) return false;
    const auto running = environment_.runningApplicationIdentifiers();
    return std::find(running.begin(), running.end(), VelmoraBrandMigration::legacyBundleIdentifier) != running.end();
}

// Reads the preferences into the members directly, without the setters. The interface language
// comes first because the language list and the shortcut instruction are worded in it.
void AppModel::loadSettings() {
    auto& defaults = *environment_.defaults;

    const auto storedInterfaceLanguage = defaults.string(PreferenceKeys::interfaceLanguage);
    // Both an absent value and one that names no known language end as the system language;
    // noteUnreadableSettings() later tells the two apart and logs only the second.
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

    // Has to be created before the state is read below, and before customWordsBoostEngine() takes
    // the model's path from its configuration.
    customWordsBoostStore_ =
        std::make_shared<CustomWordsBoostModelStore>(environment_.customWordsModelStoreConfiguration());
    customWordsBoostEnabled_ = defaults.boolValue(PreferenceKeys::customWordsBoostEnabled).value_or(false);
    customWordsBoostState_ = customWordsBoostStore_->currentState();

    // Sets the status line to the idle instruction, so it has to come before the notice at the
    // end, which replaces that line.
    loadHotKeyPreferences();
    noteUnreadableSettings();
    // Said where failures are said, in place of the first instruction.
    if (settingsNotice_) statusDetail_ = settingsNotice_(interfaceLanguage_);
}

// Applies settings that were changed in the stored file while the application runs. The keys are
// gathered first and applied only when the model is not busy: an edit of the appearance during a
// dictation waits in pendingHandEditedKeys_ until a signal connected in the constructor calls this
// again with an empty set.
void AppModel::takeHandEditedSettings(const std::set<std::string>& keys) {
    pendingHandEditedKeys_.insert(keys.begin(), keys.end());
    if (pendingHandEditedKeys_.empty() || isBusy()) return;
    // Emptied before anything is applied, so a call that comes back here from one of the setters
    // does not apply the same keys twice.
    const std::set<std::string> edited = std::exchange(pendingHandEditedKeys_, {});
    const auto isEdited = [&](std::string_view key) { return edited.contains(std::string(key)); };
    auto& defaults = *environment_.defaults;

    if (isEdited(PreferenceKeys::dictationLanguage)) {
        // A language nothing here transcribes stays stored and unused, as a
        // remembered one does at a launch.
        const auto stored = defaults.string(PreferenceKeys::dictationLanguage);
        // Normalised as at a launch, so another spelling of the language in use compares equal
        // below and is not taken for a change.
        const auto language =
            stored ? usableSelectableLanguage(AppLanguage::normalizedIdentifier(*stored)) : std::nullopt;
        // Only a real change is announced and warms up the speech engine again; saving the file
        // with the same language does neither.
        if (language && language->id != languageIdentifier_) {
            publishLanguageIdentifier(language->id);
            scheduleParakeetPrewarm(false);
        }
    }
    if (isEdited(PreferenceKeys::appAppearance)) {
        const auto stored = defaults.string(PreferenceKeys::appAppearance);
        setAppearance(stored ? appAppearance(*stored).value_or(AppAppearance::system) : AppAppearance::system);
    }
    if (isEdited(PreferenceKeys::showMenuBarExtra)) setShowsMenuBarExtra(MenuBarExtraPreferencePolicy::load(defaults));
    if (isEdited(TextSnippets::voiceCommandsEnabledKey)) {
        const bool enabled = TextSnippets::loadVoiceCommandsEnabled(defaults);
        // The setter runs only when the value differs, so an edit that ends at the value in use is
        // not treated as a new choice.
        if (enabled != voiceCommandsEnabled_) setVoiceCommandsEnabled(enabled);
    }
    if (isEdited(FillerWordFilter::isEnabledKey)) {
        const bool enabled = FillerWordFilter::loadIsEnabled(defaults);
        if (enabled != fillerWordsRemovalEnabled_) setFillerWordsRemovalEnabled(enabled);
    }
    // One loader reads the vocabulary, the pronunciations and the snippets together, so an edit of
    // any of these four keys reloads them all.
    if (isEdited(CustomVocabulary::entriesKey) || isEdited(CustomVocabulary::legacyKey) ||
        isEdited(CustomVocabulary::pronunciationsKey) || isEdited(TextSnippets::entriesKey)) {
        // Read again as a launch reads them: what the dashboard lists and
        // dictation uses is what is stored now.
        vocabularyEntries_.clear();
        // A launch starts with these lists empty, so they are emptied to give the loader the same
        // start.
        vocabularyPronunciations_.clear();
        unusedVocabularyEntries_.clear();
        unusedVocabularyFoldedEntries_.clear();
        unusedVocabularyPronunciations_.clear();
        textSnippets_.clear();
        settingsNotice_ = loadVocabularyAndSnippets();
        // Announced only after all the lists are filled, so a listener to one signal does not find
        // another list half loaded.
        emit vocabularyEntriesChanged();
        emit vocabularyPronunciationsChanged();
        emit textSnippetsChanged();
        emit settingsNoticeChanged();
    }
}

// Finds stored values that their loaders could not use, logs them and has them copied before they
// are replaced. Each key is paired with a test of its raw value: voiceCommandsEnabled stored as
// the text "yes" is not a switch, so it is logged. A key with nothing stored is passed over, since
// its default is then the normal case.
void AppModel::noteUnreadableSettings() {
    auto& defaults = *environment_.defaults;
    using platform::foundation::JsonValue;
    const auto isSwitch = [](const JsonValue& value) { return value.asBool() != nullptr; };
    const auto isText = [](const JsonValue& value) { return value.asString() != nullptr; };
    // Text alone is not enough: it also has to name a known trigger.
    const auto isTrigger = [](const JsonValue& value) {
        return value.asString() && globalHotKeyTriggerFromRawValue(*value.asString());
    };
    // Each test must accept what the matching loader accepts, and a new preference needs a row
    // here or its unreadable values go unmentioned. The dictation language asks only for text,
    // because a language that cannot be used is kept as it is.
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
        // Registered at launch, before the user can change the setting, so the unreadable value is
        // still there to copy when it is first replaced.
        defaults.keepCopyBeforeReplacing(setting.key);
        RuntimeDiagnostics::lifecycle().log(
            platform::log::LogType::error,
            "Settings: the stored \"" + std::string(setting.key) + "\" (" + skippedStoredValue(*stored) +
                ") could not be read, and its default is used. The stored value stays as it is until it is "
                "changed, and is copied aside then.");
    }
}

// Picks the dictation language and builds the list to choose from. With "de" stored and "fr-FR"
// first on the desktop, the result is "de" if the user chose it explicitly and "fr-FR" if not.
// With neither a stored nor a desktop language, the current locale decides, and "en-US" if that
// cannot be asked either.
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
    // Both are needed: a flag without a stored language falls through to the desktop's first
    // language.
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

    // The languages are named in the interface language, which is why loadSettings() resolves that
    // first.
    const Locale displayLocale(resolvedLanguageCode(interfaceLanguage_));
    AppLanguageList languages = AppleLanguageCatalog::makeLanguages({}, {}, displayLocale);
    // The automatic choice is no single language, so it gets no entry of its own here.
    if (languageIdentifier_ != AppLanguage::automaticIdentifier) {
        const AppLanguage pending = AppLanguage::pending(languageIdentifier_, displayLocale);
        // For a language the speech model covers, the chosen identifier replaces the entries that
        // share its code. With "en-US" chosen and "en" covered, a listed "en-GB" is removed and
        // "en-US" is added below. Otherwise the list would offer variants of one covered language
        // side by side.
        if (ParakeetV3LanguageCoverage::languageCodes().contains(pending.languageCode)) {
            std::erase_if(languages,
                          [&](const AppLanguage& language) { return language.languageCode == pending.languageCode; });
        }
        // For a language outside that coverage nothing was removed, so its identifier may already
        // be listed; the check avoids a duplicate.
        const bool listed = std::any_of(languages.begin(), languages.end(),
                                        [&](const AppLanguage& language) { return language.id == pending.id; });
        if (!listed) languages.push_back(pending);
    }
    orderLanguages(languages);
    availableLanguages_ = std::move(languages);
}

// Sorts by the displayed name under the rules of the current locale, not by identifier. The sort
// is stable, so names that compare equal keep their earlier order.
void AppModel::orderLanguages(AppLanguageList& languages) {
    const Locale locale = Locale::current();
    std::stable_sort(languages.begin(), languages.end(), [&](const AppLanguage& lhs, const AppLanguage& rhs) {
        return locale.localizedStandardCompare(lhs.displayName, rhs.displayName) < 0;
    });
}

// Resolves the two shortcuts, builds the texts that name them and remembers what the store holds,
// for persistPreferredHotKeyTriggers() to compare with later.
void AppModel::loadHotKeyPreferences() {
    auto& defaults = *environment_.defaults;
    const DualHotKeyPreferences preferences = DualHotKeyMigrationPolicy::migrated(defaults);
    toggleHotKeyIsEnabled_ = preferences.toggleEnabled;
    pushToTalkHotKeyIsEnabled_ = preferences.pushToTalkEnabled;
    toggleHotKeyTrigger_ = preferences.selection.toggle;
    pushToTalkHotKeyTrigger_ = preferences.selection.pushToTalk;
    toggleHotKeyActiveDisplayName_ = displayNameOrOff(toggleHotKeyTrigger_, toggleHotKeyIsEnabled_, interfaceLanguage_);
    pushToTalkHotKeyActiveDisplayName_ =
        displayNameOrOff(pushToTalkHotKeyTrigger_, pushToTalkHotKeyIsEnabled_, interfaceLanguage_);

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
        // A key that is present is remembered with the resolved value, not the raw one. An
        // unreadable trigger thus counts as unchanged and is not overwritten until the user picks
        // another. An absent key stays empty, which differs from any value, so it is written at
        // the next change.
        return defaults.object(key) ? std::optional(value) : std::nullopt;
    };
    storedHotKeyPreferences_ = {ifStored(DualHotKeyMigrationPolicy::toggleTriggerKey, toggleHotKeyTrigger_),
                                ifStored(DualHotKeyMigrationPolicy::pushToTalkTriggerKey, pushToTalkHotKeyTrigger_),
                                ifStored(DualHotKeyMigrationPolicy::toggleEnabledKey, toggleHotKeyIsEnabled_),
                                ifStored(DualHotKeyMigrationPolicy::pushToTalkEnabledKey, pushToTalkHotKeyIsEnabled_)};
}

// Claims the history for this program, words a notice if the claim is weak, and queues the
// preparation of the store. Only the claim and the notice run on the calling thread.
void AppModel::prepareHistory() {
    // The instance lock lies beside the history (its claim makes the folder
    // on a first launch).
    ApplicationInstanceClaim claim;
    // Without a function to acquire it there is no lock; the job below then still prepares and
    // prunes the store but repairs nothing.
    if (environment_.acquireInstanceLock) claim = environment_.acquireInstanceLock(sessionStore_->rootURL());
    instanceLock_ = std::move(claim.lock);
    // Said once, with the launch's other notices: the claim holds only
    // against programs of this machine, or nothing holds it at all.
    const char* lockNotice = nullptr;
    if (instanceLock_ && instanceLock_->historyDriveKeepsNoLocks()) {
        const bool everyProgram = instanceLock_->everyProgramOfThisMachineMeetsIt();
        RuntimeDiagnostics::lifecycle().log(platform::log::LogType::error,
                                            "The drive of the history at " + sessionStore_->rootURL().string() +
                                                " keeps no file locks; the instance lock is held " +
                                                (everyProgram ? "in a folder of this machine instead"
                                                              : "in the runtime folder alone, which programs "
                                                                "started elsewhere do not share"));
        lockNotice = everyProgram ? "status.history_drive_without_locks" : "status.history_guarded_in_session";
    } else if (claim.unguarded) {
        RuntimeDiagnostics::lifecycle().log(platform::log::LogType::error,
                                            "The drive of the history at " + sessionStore_->rootURL().string() +
                                                " keeps no file locks and no folder of this machine can hold the "
                                                "instance lock; nothing keeps a second Velmora off the history");
        lockNotice = "status.history_unguarded";
    }
    if (lockNotice) {
        // The notice is a function of the language and not a finished text, so it can be worded
        // again when the interface language changes. The new function takes over the earlier one
        // and joins the two: a vocabulary notice V and a lock notice L read "V L".
        settingsNotice_ = [earlier = std::move(settingsNotice_), lockNotice](InterfaceLanguage language) {
            std::string text = L10n::string(lockNotice, language);
            return earlier ? earlier(language) + " " + text : text;
        };
        statusDetail_ = settingsNotice_(interfaceLanguage_);
    }
    // The preparation, the repair and the retention pass run on the storage
    // queue; the window, the tray and the shortcuts do not wait for them, and
    // a dictation started meanwhile queues its storage behind them.
    const ApplicationInstanceLock* lock = instanceLock_ ? &*instanceLock_ : nullptr;
    // Read here and not in the job, so the retention pass counts from the launch even if the queue
    // reaches it late.
    const platform::foundation::Date launchedAt = now();
    // The job holds a plain pointer to the lock member, so instanceLock_ must stay in place until
    // the job has run. The destructor keeps to this by ending the storage before any member goes.
    // The status text and the folders are copied now, because the job must not read the model from
    // the storage thread.
    onStorage(
        StorageQueue::Priority::normal,
        [lock, launchedAt, recoverable = text("status.recording_recoverable"),
         places = keptRecordingPlaces()](SessionStore& store) {
            store.prepare();
            // Needs the lock: without it, a session that looks interrupted might be one that
            // another running program is still recording.
            if (lock) store.reconcileInterruptedSessions(*lock);
            // Recordings an earlier run kept outside the history (its drive
            // did not answer, the start failed, it ended first) join it; in
            // the runtime folder they would not outlast the session.
            if (lock) {
                store.takeUpKeptRecordings(places.all(), recoverable);
                // Comes after the recordings were taken up, since a folder is empty only once its
                // recording has moved.
                places.removeEmptyLastingFolders();
            }
            // Last, so that sessions just repaired or taken up are judged by the same pass.
            store.prune(launchedAt);
        },
        [](AppModel& model, std::exception_ptr error) {
            // An exception from any step ends the job there and arrives here; the steps after it
            // did not run.
            if (!error) return;
            // Said from the start as a failure is, and again at every press.
            model.historyPreparationError_ = error;
            model.setStatusDetail(model.historyUnavailableText());
            model.setLastCycleFailed(true);
        });
}

// Writes only the shortcut values that differ from what the store is known to hold. If all four
// keys are stored and the user changes the toggle trigger, one value is written; a key that was
// never stored is written as well, since an empty optional equals no value.
void AppModel::persistPreferredHotKeyTriggers() {
    auto& defaults = *environment_.defaults;
    const auto storeTrigger = [&](std::optional<GlobalHotKeyTrigger>& stored, GlobalHotKeyTrigger trigger,
                                  std::string_view key) {
        if (stored == trigger) return;
        defaults.set(std::string(rawValue(trigger)), key);
        // Updated with the write, so a second call without a further change writes nothing.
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

// Lists the sessions on the storage queue and publishes only the differences on the main thread.
// The job and its answer are separate functions, so they share their results through the two
// pointers made here; the answer runs after the job, so they are not used at the same time.
void AppModel::refreshLocalState() {
    struct Answer {
        std::shared_ptr<const RecoveryItemList> recent;
        std::shared_ptr<const RecoveryItemList> recovery;
        std::int64_t storageBytes = 0;
    };
    auto answer = std::make_shared<std::optional<Answer>>();
    // Kept apart from the answer, because a complete listing may hold nothing new. A first launch
    // with no sessions gives no answer, yet the history must still count as listed.
    auto listed = std::make_shared<bool>(false);
    onStorage(
        StorageQueue::Priority::normal,
        [answered = answeredHistory_, answer, listed](SessionStore& store) {
            const SessionLists lists = store.lists();
            // A listing cut short (the quit) shows nothing.
            if (!lists.complete) return;
            *listed = true;
            // The store answers the very lists it answered before when
            // nothing changed; other lists are compared here, off the main
            // thread.
            const auto changed = [](const auto& now, const auto& before) {
                return now.get() != before.get() && *now != *before;
            };
            // Compares addresses first and contents only when they differ, so an unchanged long
            // history costs next to nothing.
            const bool recentChanged = changed(lists.all, answered->recent);
            const bool recoveryChanged = changed(lists.recovery, answered->recovery);
            // Stored even when the contents are equal, so the next comparison can succeed by
            // address alone.
            answered->recent = lists.all;
            answered->recovery = lists.recovery;
            if (!recentChanged && !recoveryChanged && lists.audioBytes == answered->storageBytes) return;
            // In the answer a null list means unchanged. When only the size moved, both lists are
            // null and publishHistory() announces the size alone.
            answered->storageBytes = lists.audioBytes;
            *answer = Answer{recentChanged ? lists.all : nullptr, recoveryChanged ? lists.recovery : nullptr,
                             lists.audioBytes};
        },
        [answer, listed](AppModel& model, std::exception_ptr error) {
            // An empty answer means that nothing differs from what was last published, so no
            // signal is sent.
            if (*answer) model.publishHistory((*answer)->recent, (*answer)->recovery, (*answer)->storageBytes);
            // A history that cannot be listed will not be counted later
            // either: it is shown as it is.
            if ((*listed || error) && !model.historyIsListed_) model.setHistoryIsListed(true);
        });
}

// Takes over the lists that changed and announces them; a null list is left alone and sends no
// signal.
void AppModel::publishHistory(std::shared_ptr<const RecoveryItemList> recent,
                              std::shared_ptr<const RecoveryItemList> recovery, std::int64_t storageBytes) {
    // Announced in the order the lists have always been read: the recovery
    // list, the history, the size.
    if (recovery) {
        // The swap comes before the signal, so listeners read the new list, while the old one
        // stays alive in the parameter until it is released below.
        std::swap(recoveryItems_, recovery);
        emit recoveryItemsChanged();
    }
    if (recent) {
        std::swap(recentItems_, recent);
        emit recentItemsChanged();
    }
    if (storageBytes != storageBytes_) setStorageBytes(storageBytes);
    // Letting 50,000 sessions go is work of its own, not the main thread's.
    if (recent || recovery) {
        onStorage(StorageQueue::Priority::normal,
                  [recent = std::move(recent), recovery = std::move(recovery)](SessionStore&) mutable {
                      // Reset explicitly inside the job, so these references are dropped on the
                      // storage thread and not wherever the finished function object happens to be
                      // destroyed.
                      recent.reset();
                      recovery.reset();
                  });
    }
}

// Runs work on the storage queue and then hands its outcome to the main thread. The work gets only
// the store and must not touch the model; anything it needs has to be copied into it beforehand.
// The answer gets a null exception pointer on success.
void AppModel::onStorage(StorageQueue::Priority priority, std::function<void(SessionStore&)> work,
                         std::function<void(AppModel&, std::exception_ptr)> then,
                         const std::optional<platform::foundation::Uuid>& session) {
    // Stays empty when the caller gave no follow-up, in which case a failure of the work is not
    // reported to the model.
    SessionStorage::Answer answered;
    // The storage's answers reach the main thread through the controller's
    // poster, which drops them once the controller is gone.
    if (then) answered = [this, then = std::move(then)](std::exception_ptr error) { then(*this, error); };
    storage_->run(priority, std::move(work), std::move(answered), session);
}

void AppModel::saveRecordLater(const SessionMetadata& record, std::function<void(AppModel&, std::exception_ptr)> then) {
    // Only the record's id is copied for the answer. A failure is noted before the caller's
    // follow-up runs, so the follow-up already finds it in failedSave_ when it concerns the
    // current dictation.
    storage_->save(record, [this, id = record.id, then = std::move(then)](std::exception_ptr error) {
        if (error) noteSaveFailure(id, error);
        if (then) then(*this, error);
    });
}

void AppModel::saveTranscriptLater(const std::string& transcript, std::string_view name,
                                   const platform::foundation::Uuid& sessionID) {
    // A recording kept outside the history has its texts in its record
    // until the history takes both.
    if (recordingIsKeptOutsideTheHistory(sessionID)) return;
    // The job runs after this method has returned, so the name is copied into a string of its own;
    // the characters behind the view may be gone by then.
    onStorage(
        StorageQueue::Priority::normal,
        [transcript, name = std::string(name), sessionID](SessionStore& store) {
            store.saveTranscript(transcript, name, sessionID);
        },
        [sessionID](AppModel& model, std::exception_ptr error) {
            if (error) model.noteSaveFailure(sessionID, error);
        },
        sessionID);
}

// The time is taken when the pass is asked for, not when the queue reaches it. No follow-up is
// given, so a failure here shows no message.
void AppModel::schedulePrune() {
    onStorage(StorageQueue::Priority::normal, [pruneAt = now()](SessionStore& store) {
        // Comes first, so the retention pass judges records that already have their postponed
        // changes.
        store.completeDeferredRecordUpdates();
        store.prune(pruneAt);
    });
}

// Decides when a failed save is told. During the cycle it belongs to, it is kept for
// sayHistorySaveFailure(), as the cycle still writes its own status; after that cycle it is shown
// at once, or only logged if a dictation is running.
void AppModel::noteSaveFailure(const platform::foundation::Uuid& sessionID, std::exception_ptr error) {
    RuntimeDiagnostics::lifecycle().log(platform::log::LogType::error,
                                        "A session record could not be saved: " + appmodel::describe(error));
    if (currentMetadata_ && currentMetadata_->id == sessionID) {
        // The first failure is kept; later ones of the same cycle go to the log alone.
        if (!failedSave_) {
            failedSaveSession_ = sessionID;
            failedSave_ = error;
        }
        return;
    }
    // Too late for the cycle it belonged to: said at once, unless a
    // dictation runs.
    if (phaseIsBusy()) return;
    setLastCycleFailed(true);
    setStatusDetail(CustomerFacingErrorPolicy::message(error, interfaceLanguage_));
}

// Adds the kept failure to the status of the current dictation. The session check keeps a failure
// of an earlier session from being told as if it were this one's.
void AppModel::sayHistorySaveFailure() {
    if (!failedSave_ || !currentMetadata_ || failedSaveSession_ != currentMetadata_->id) return;
    const std::string message = CustomerFacingErrorPolicy::message(failedSave_, interfaceLanguage_);
    setLastCycleFailed(true);
    // Appended and not put in its place, so the outcome of the dictation can still be read before
    // the failure.
    setStatusDetail(statusDetail_.empty() ? message : statusDetail_ + " " + message);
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
    // Without a reader the answer is a default snapshot, not an error.
    return environment_.readPermissionSnapshot ? environment_.readPermissionSnapshot() : PermissionSnapshot{};
}

// Makes the speech service on first use and returns the same one from then on, so the
// configuration is read once. The router and any direct caller share this single service.
std::shared_ptr<ParakeetTranscriptionService> AppModel::parakeetTranscriber() {
    if (!parakeetTranscriber_) {
        ParakeetWorkerConfiguration configuration = environment_.parakeetConfiguration();
        configuration.modelDirectoryURL = migratedModelDirectoryURL_;
        configuration.enablesUltraUpgrade = true;
        parakeetTranscriber_ = ParakeetTranscriptionService::make(std::move(configuration));
        // A dictation whose worker is slow to start on a crowded processor
        // says why it takes longer.
        parakeetTranscriber_->setSlowStartHandler([post = mainThreadPoster()] {
            // The phase is checked again on the main thread: the transcription may have ended
            // between the report and this task, and its final status must not be overwritten.
            post([](AppModel& model) {
                if (model.phase_ == DictationPhase::transcribing) {
                    model.setStatusDetail(model.text("status.computer_busy"));
                }
            });
        });
    }
    return parakeetTranscriber_;
}

// Puts the router together on first use from the speech engine, the fallback transcriber and the
// language identification. The desktop's preferred languages are read at that moment, so a later
// change does not reach a router that already exists.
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

// Makes the custom-words engine on first use. The model's path comes from the store's
// configuration, so the engine looks where the store keeps the file.
std::shared_ptr<CustomWordsBoostEngine> AppModel::customWordsBoostEngine() {
    if (!customWordsBoostEngine_) {
        const auto& storeConfiguration = customWordsBoostStore_->configuration();
        CustomWordsBoostWorkerConfiguration configuration = CustomWordsBoostWorkerConfiguration::live(
            storeConfiguration.directoryURL / storeConfiguration.model.fileName);
        // Replaces the default folder only when the environment names one.
        if (environment_.customWordsIPCRoot) configuration.ipcRootURL = environment_.customWordsIPCRoot();
        const auto memory = environment_.physicalMemoryBytes ? environment_.physicalMemoryBytes() : std::nullopt;
        // A machine with 8 GiB gets 60 seconds and one with exactly 16 GiB gets 300; an unknown
        // size counts as small.
        configuration.idleSeconds =
            memory && *memory >= roomyMachineMemoryBytes ? roomyMachineIdleSeconds : smallMachineIdleSeconds;
        customWordsBoostEngine_ =
            std::make_shared<CustomWordsBoostEngine>(std::move(configuration), environment_.clock);
    }
    return customWordsBoostEngine_;
}

// Posts a task that gets the controller if it still exists. The destructor must run on the main
// thread too, or the controller could go between the check and the call.
void AppModel::runOnMainThread(std::function<void(AppModel&)> task) {
    // The token dies with the controller, on the main thread, where the
    // task also runs: a task that finds it gone does nothing.
    std::weak_ptr<const int> alive = lifetimeToken_;
    // The plain pointer to the controller is captured but used only after the token was found
    // alive. The token is held weakly, so a waiting task does not keep it alive past the
    // controller.
    environment_.executor->post([alive = std::move(alive), model = this, task = std::move(task)] {
        if (alive.lock()) task(*model);
    });
}

} // namespace velmora
