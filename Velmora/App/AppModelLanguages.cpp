/*
 * Builds the list of dictation languages, applies the user's choice, switches language within a
 * running recording and changes the interface language. The lookups compare against one list, the
 * catalog's entries with an automatic entry put in front, and both setters accept only a usable
 * entry from it. Catalog loads run off the main thread and their results are applied to the model
 * afterwards; a result counts only while the interface language it was requested for is still
 * current. A new interface language therefore relabels the existing list at once and starts a
 * fresh load.
 */
#include "Velmora/App/AppModel.h"

#include "Velmora/App/AppModelSupport.h"
#include "Velmora/App/SessionStorage.h"

#include "Velmora/Audio/AudioRecording.h"
#include "Velmora/Diagnostics/RuntimeDiagnostics.h"
#include "Velmora/Languages/AppleLanguageCatalog.h"
#include "Velmora/Languages/AppleLocaleDiscovery.h"
#include "Velmora/Languages/ParakeetV3LanguageCoverage.h"
#include "Velmora/Localization/ApplicationLanguagePreferencePolicy.h"
#include "Velmora/Localization/L10n.h"
#include "Velmora/Sessions/SessionStore.h"
#include "Velmora/Transcription/RecordingLanguageTimeline.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/unicode/UnicodeText.h"

#include <algorithm>

// The dictation language (the catalog, the user's choice, a switch within a
// recording) and the interface language.

namespace velmora {

namespace {

using platform::foundation::Locale;
using platform::log::LogType;

// Set to true only once a choice has been accepted: directly in setLanguageIdentifier, and after
// the record is saved for a switch within a recording. The catalog's own fallback selection does
// not set it here.
constexpr std::string_view explicitlySelectedKey = "dictationLanguageWasExplicitlySelected";
constexpr std::string_view interfaceLanguageKey = "interfaceLanguage";

// One of four grounds is enough. The Parakeet check goes by languageCode and not by id, so entries
// for different regions that share a code are treated alike. The automatic entry passes by its id,
// whatever its support flags say.
bool isUsable(const AppLanguage& language) {
    return language.supportsSpeechTranscriber || language.supportsDictationTranscriber ||
           language.id == AppLanguage::automaticIdentifier ||
           ParakeetV3LanguageCoverage::languageCodes().contains(language.languageCode);
}

// For " de \n" the first kept position is 1 and the last is 2, so 2 - 1 + 1 = 2 characters remain:
// "de". The callers here use the result only to test for blank text and go on with the untrimmed
// value.
std::string trimmed(const std::optional<std::string>& optionalText) {
    if (!optionalText) return {};
    const std::string& text = *optionalText;
    const auto first = text.find_first_not_of(" \t\r\n");
    // Text made only of whitespace ends here; substr would throw if it were given npos as its
    // start.
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

} // namespace

bool AppModel::phaseIsBusy() const {
    switch (phase_) {
    case DictationPhase::arming:
    case DictationPhase::recording:
    case DictationPhase::captured:
    case DictationPhase::transcribing:
    case DictationPhase::transcribed:
    case DictationPhase::inserting:
        return true;
    // A phase not listed above counts as not busy, so a new phase that must block language changes
    // has to be added to the list.
    default:
        return false;
    }
}

// Built anew on each call, so its label comes from the current texts and not from the time the
// catalog was loaded.
AppLanguage AppModel::automaticLanguage() const {
    AppLanguage language;
    language.id = std::string(AppLanguage::automaticIdentifier);
    language.languageCode = "auto";
    language.displayName = text("language.automatic");
    language.nativeDisplayName = language.displayName;
    return language;
}

AppLanguageList AppModel::selectableLanguages() const {
    AppLanguageList languages{automaticLanguage()};
    for (const AppLanguage& language : availableLanguages_) {
        // Keeps the automatic entry from appearing twice should the catalog contain one.
        if (language.id != AppLanguage::automaticIdentifier) languages.push_back(language);
    }
    return languages;
}

std::vector<AppLanguageSection> AppModel::languageSections() const {
    std::vector<AppLanguageSection> sections{{"automatic", text("language.section.automatic"), {automaticLanguage()}}};
    const auto preferred =
        environment_.preferredLanguages ? environment_.preferredLanguages() : std::vector<std::string>{};
    // Each section is taken by value so that its title can be replaced and the section moved out.
    // Sections with other ids keep the title the catalog gave them.
    for (AppLanguageSection section : AppleLanguageCatalog::makeSections(availableLanguages_, preferred)) {
        if (section.id == "preferred") section.title = text("language.section.preferred");
        if (section.id == "languages") section.title = text("dashboard.language");
        sections.push_back(std::move(section));
    }
    return sections;
}

// Empty when the identifier has no entry in the list, as with a specific language before the
// catalog has arrived. The comparison is exact; nothing is normalized here.
std::optional<AppLanguage> AppModel::selectedLanguage() const {
    // The automatic entry is selectable too, though the catalog lacks it.
    for (const AppLanguage& language : selectableLanguages()) {
        if (language.id == languageIdentifier_) return language;
    }
    return std::nullopt;
}

// The newest source wins: the last language segment, then the locale of the record, then the
// general selection. With segments en-US and de-DE the answer is de-DE; with no segments and a
// record locale of en-US it is en-US. Blank values are passed over.
std::string AppModel::activeRecordingLanguageIdentifier() const {
    if (!currentMetadata_) return languageIdentifier_;
    if (currentMetadata_->languageSegments && !currentMetadata_->languageSegments->empty()) {
        const std::string& last = currentMetadata_->languageSegments->back().localeIdentifier;
        if (!trimmed(last).empty()) return last;
    }
    if (!trimmed(currentMetadata_->localeIdentifier).empty()) return *currentMetadata_->localeIdentifier;
    return languageIdentifier_;
}

std::optional<AppLanguage> AppModel::activeRecordingLanguage() const {
    const std::string active = activeRecordingLanguageIdentifier();
    for (const AppLanguage& language : selectableLanguages()) {
        if (language.id == active) return language;
    }
    return std::nullopt;
}

std::string AppModel::selectedLanguageSupportDetail() const {
    const auto language = selectedLanguage();
    if (!language) return languageCatalogError_ ? *languageCatalogError_ : text("dashboard.language.loading");
    // Has to come before the isUsable test, which also accepts the automatic entry and would
    // report it as an ordinary local language.
    if (language->id == AppLanguage::automaticIdentifier) return text("status.auto_detection");
    return text(isUsable(*language) ? "status.local_ready" : "status.no_local_model");
}

// Expects an identifier that is already normalized. An unknown language and a known but unusable
// one both give an empty result, so callers cannot tell them apart.
std::optional<AppLanguage> AppModel::usableSelectableLanguage(const std::string& normalizedIdentifier) const {
    for (const AppLanguage& language : selectableLanguages()) {
        if (language.id != normalizedIdentifier) continue;
        if (!isUsable(language)) return std::nullopt;
        return language;
    }
    return std::nullopt;
}

void AppModel::setLanguageIdentifier(const std::string& identifier) {
    // Ignored without a message while a dictation, a recovery or the draining of audio is under
    // way. During a recording the switch goes through setActiveRecordingLanguageIdentifier, which
    // also updates the session record.
    if (phaseIsBusy() || isRecoveryProcessing_ || isAudioDraining_) return;
    const auto language = usableSelectableLanguage(AppLanguage::normalizedIdentifier(identifier));
    if (!language) return;
    publishLanguageIdentifier(language->id);
    setLastCycleFailed(false);
    setStatusDetail(idleHotKeyInstruction());
    environment_.defaults->set(true, explicitlySelectedKey);
    scheduleParakeetPrewarm(false);
}

// Works only during the recording phase and before a stop has begun. False means the switch was
// not accepted or its save failed before this call returned; true can also mean that the save is
// still pending.
bool AppModel::setActiveRecordingLanguageIdentifier(const std::string& identifier) {
    if (phase_ != DictationPhase::recording || isStopping() || !currentMetadata_ || isRecoveryProcessing_ ||
        isAudioDraining_) {
        return false;
    }
    const std::string normalized = AppLanguage::normalizedIdentifier(identifier);
    const auto language = usableSelectableLanguage(normalized);
    if (!language) return false;
    // Choosing the language already in use succeeds without adding a segment, saving the record or
    // marking the choice as explicit.
    if (activeRecordingLanguageIdentifier() == normalized) return true;

    // Both copies are needed to undo the switch if the save fails, so they are taken before
    // anything is changed.
    const SessionMetadata before = *currentMetadata_;
    const std::string languageBefore = languageIdentifier_;
    SessionMetadata record = before;
    // Must be worked out before publishLanguageIdentifier runs below; after that,
    // languageIdentifier_ would name the new language instead of the one used so far.
    const std::string fallback =
        trimmed(record.localeIdentifier).empty() ? languageIdentifier_ : *record.localeIdentifier;
    // Places the change on the timeline of the recording by the duration captured so far, or at 0
    // when there is no recorder.
    const double captured = recorder_ ? recorder_->currentCapturedDuration() : 0;
    record.languageSegments =
        RecordingLanguageTimeline::appendingChange(record.languageSegments, fallback, normalized, captured);
    record.updatedAt = now();
    // The switch holds at once; a record that cannot be saved takes it back.
    currentMetadata_ = record;
    publishLanguageIdentifier(normalized);
    setStatusDetail(L10n::string("status.recording_language", interfaceLanguage_, {language->displayName}));
    // Shared because the save may report after this function has returned, when a local variable
    // would be gone. The test after the call sees only a failure reported before save returned; a
    // later one is undone by the callback alone.
    auto refused = std::make_shared<bool>(false);
    storage_->save(record, [this, record, before, languageBefore, refused](std::exception_ptr error) {
        AppModel& model = *this;
        if (!error) {
            model.environment_.defaults->set(true, explicitlySelectedKey);
            return;
        }
        *refused = true;
        RuntimeDiagnostics::lifecycle().log(LogType::error, "Active recording language could not be saved: " +
                                                                appmodel::describe(error));
        // Undoes the switch only while the model still holds exactly the record written here. If
        // the metadata has changed since, for instance through another switch, restoring the old
        // copy would wipe out that newer state.
        if (model.currentMetadata_ == record) {
            model.currentMetadata_ = before;
            model.publishLanguageIdentifier(languageBefore);
        }
        model.setStatusDetail(model.text("status.language_change_failed"));
    });
    if (*refused) return false;
    scheduleParakeetPrewarm(true);
    return true;
}

void AppModel::reloadLanguageCatalog() {
    // A repeated request adds nothing while a load is running. setInterfaceLanguage bypasses this
    // check, since a load already running would bring names in the previous language.
    if (languageCatalogLoadsRunning_ > 0) return;
    loadLanguageCatalog();
}

void AppModel::loadLanguageCatalog(Completion done) {
    if (!done) done = [] {};
    const InterfaceLanguage requested = interfaceLanguage_;
    setLanguageCatalogIsLoading(true);
    setLanguageCatalogError(std::nullopt);
    // A count and not a flag, because a change of interface language can start a second load
    // before the first has ended.
    ++languageCatalogLoadsRunning_;
    auto load = environment_.loadLanguageCatalog;
    if (!load) {
        // Captures the clock and the threads by value and not the model, as the loader runs off
        // the main thread.
        load = [clock = environment_.clock, threads = taskThreads_](const Locale& displayLocale, double deadline) {
            return AppleLanguageCatalog::load(displayLocale, deadline, *threads, AppleLocaleDiscovery::shared(), clock);
        };
    }
    // Starting as timed out means that a loader that throws leaves a failure behind, which is why
    // the completion can ignore its exception argument.
    auto outcome = std::make_shared<AppleLanguageLoadOutcome>(AppleLanguageLoadOutcome::timedOut());
    runOffMainThread(
        [load, outcome, locale = Locale(resolvedLanguageCode(requested))] {
            *outcome = load(locale, AppleLanguageCatalog::defaultLoadDeadline);
        },
        [requested, outcome, done = std::move(done)](AppModel& model, std::exception_ptr) {
            --model.languageCatalogLoadsRunning_;
            // The load the change of interface language started publishes
            // its own list, named in the new language.
            if (model.interfaceLanguage_ != requested) return done();
            const auto* loaded = std::get_if<AppleLanguageLoadOutcome::Loaded>(&outcome->value);
            // A failed load leaves the previous list and selection in place and only replaces the
            // loading state with an error.
            if (!loaded) {
                model.setLanguageCatalogIsLoading(false);
                model.setLanguageCatalogError(model.text("language.load_more_failed"));
                return done();
            }
            // Also guarantees that front() below has an element to return.
            if (loaded->languages.empty()) {
                model.setLanguageCatalogIsLoading(false);
                model.setLanguageCatalogError(model.text("language.none_available"));
                return done();
            }
            model.setAvailableLanguages(loaded->languages);
            const std::string previous = model.languageIdentifier_;
            std::string selection;
            // An automatic choice survives a reload; it is not matched against the catalog, which
            // lacks that entry.
            if (AppLanguage::normalizedIdentifier(previous) == AppLanguage::automaticIdentifier) {
                selection = std::string(AppLanguage::automaticIdentifier);
            } else {
                const auto preferred = model.environment_.preferredLanguages ? model.environment_.preferredLanguages()
                                                                             : std::vector<std::string>{};
                selection = AppleLanguageCatalog::resolvedSelection(previous, loaded->languages, preferred)
                                .value_or(loaded->languages.front().id);
            }
            model.publishLanguageIdentifier(selection);
            model.setLanguageCatalogIsLoading(false);
            // Tells the user only when the earlier choice was replaced, and not during a
            // dictation, whose status text would be overwritten. The lookup needs the new list and
            // identifier to be in place already.
            if (selection != previous && !model.phaseIsBusy()) {
                const auto language = model.selectedLanguage();
                model.setStatusDetail(L10n::string("language.fallback_selected", model.interfaceLanguage_,
                                                   {language ? language->displayName : selection}));
            }
            model.scheduleParakeetPrewarm(false);
            done();
        });
}

// Gives the current list its new names without waiting for a load. A language the locale has no
// name for keeps its old one, and the list is ordered again once the names have changed.
void AppModel::relabelAvailableLanguages() {
    const Locale locale(resolvedLanguageCode(interfaceLanguage_));
    AppLanguageList languages = availableLanguages_;
    for (AppLanguage& language : languages) {
        if (const auto name = locale.localizedStringForIdentifier(language.id)) {
            language.displayName = locale.capitalized(*name);
        }
    }
    orderLanguages(languages);
    setAvailableLanguages(std::move(languages));
}

void AppModel::setInterfaceLanguage(InterfaceLanguage language) {
    if (language == interfaceLanguage_) return;
    // Comes first because the relabelling and the catalog load below both read interfaceLanguage_.
    publishInterfaceLanguage(language);
    environment_.defaults->set(std::string(rawValue(language)), interfaceLanguageKey);
    applicationLanguageRequiresRelaunch_ = ApplicationLanguagePreferencePolicy::apply(
        language, *environment_.defaults,
        environment_.bundleIdentifier ? std::optional<std::string_view>(*environment_.bundleIdentifier) : std::nullopt);
    relabelAvailableLanguages();
    relabelHotKeys();
    if (!phaseIsBusy()) setStatusDetail(idleHotKeyInstruction());
    loadLanguageCatalog();
    // During a dictation the relaunch is left out, as it would cut the dictation short.
    if (!applicationLanguageRequiresRelaunch_ || phaseIsBusy()) return;
    // The introduction is drawn from the controller's texts and follows the
    // change in place; a relaunch now would end it for good, as its first
    // showing has already been recorded. The platform's own texts follow at
    // the next launch.
    if (environment_.onboardingIsShown && environment_.onboardingIsShown()) return;
    if (environment_.relaunchApplication) environment_.relaunchApplication();
}

} // namespace velmora
