/*
 * Stores a value in its member and then emits the matching Qt signal, so a directly connected slot
 * that reads the model back already finds the new value. Apart from setDesktopOffersNoShortcuts,
 * the setters signal even when the value is unchanged, so a slot must not answer by calling the
 * same setter unconditionally. Where a setting is saved, the write comes between the store and the
 * signal. A setter does not signal the texts derived from its member, so their readers must follow
 * the signals of the members they use.
 */
#include "Velmora/App/AppModel.h"

// The setters of the published state: each announces its change, and the
// settings among them write themselves to the preferences once the
// controller is complete.

namespace velmora {

void AppModel::setPhase(DictationPhase value) {
    phase_ = std::move(value);
    // This goes out before the notice is cleared, so a directly connected slot still sees the
    // notice. The phase is read again afterwards, so a slot that moved it away from arming also
    // keeps the notice.
    emit phaseChanged();
    // The launch's notice about the settings has been up since the start;
    // a dictation the user starts takes the status line over.
    if (phase_ == DictationPhase::arming && settingsNotice_) {
        // Emptied before its signal; the test above keeps later dictations from announcing a
        // notice that is already gone.
        settingsNotice_ = {};
        emit settingsNoticeChanged();
    }
}

void AppModel::setStatusDetail(std::string value) {
    statusDetail_ = std::move(value);
    emit statusDetailChanged();
}

void AppModel::setLatestTranscript(std::string value) {
    latestTranscript_ = std::move(value);
    emit latestTranscriptChanged();
}

void AppModel::setLatestTranscriptWasCopied(bool value) {
    latestTranscriptWasCopied_ = std::move(value);
    emit latestTranscriptWasCopiedChanged();
}

// The stored flag can differ from the argument: false stores true while historyPreparationError_
// is set. That error is looked at only during the call, so a change to it reaches the flag with
// the next call.
void AppModel::setLastCycleFailed(bool value) {
    // Nothing succeeds while the history has no folder, so the failure
    // stays shown whatever clears the last one.
    lastCycleFailed_ = value || historyPreparationError_;
    emit lastCycleFailedChanged();
}

void AppModel::setRecoveryItems(RecoveryItemList value) {
    // A new constant list replaces the old one on each call. Whoever still holds the earlier
    // pointer keeps an unchanged list, so a change means building a whole list and setting it
    // again.
    recoveryItems_ = std::make_shared<const RecoveryItemList>(std::move(value));
    emit recoveryItemsChanged();
}

void AppModel::setRecentItems(RecoveryItemList value) {
    recentItems_ = std::make_shared<const RecoveryItemList>(std::move(value));
    emit recentItemsChanged();
}

void AppModel::setStorageBytes(std::int64_t value) {
    storageBytes_ = std::move(value);
    emit storageBytesChanged();
}

void AppModel::setHistoryIsListed(bool value) {
    historyIsListed_ = value;
    emit historyIsListedChanged();
}

void AppModel::setIsAccessibilityTrusted(bool value) {
    isAccessibilityTrusted_ = std::move(value);
    emit isAccessibilityTrustedChanged();
}

void AppModel::setIsInputMonitoringGranted(bool value) {
    isInputMonitoringGranted_ = std::move(value);
    emit isInputMonitoringGrantedChanged();
}

void AppModel::setMicrophoneAuthorization(platform::system::AuthorizationStatus value) {
    microphoneAuthorization_ = std::move(value);
    emit microphoneAuthorizationChanged();
}

// An empty value clears this slot's error only. The text of hotKeyError joins both slots, so its
// readers need both error signals.
void AppModel::setToggleHotKeyError(OptionalText value) {
    toggleHotKeyError_ = std::move(value);
    emit toggleHotKeyErrorChanged();
}

void AppModel::setPushToTalkHotKeyError(OptionalText value) {
    pushToTalkHotKeyError_ = std::move(value);
    emit pushToTalkHotKeyErrorChanged();
}

// Availability and error are separate members: setting one leaves the other as it was, and the
// caller must keep them in step.
void AppModel::setToggleHotKeyIsAvailable(bool value) {
    toggleHotKeyIsAvailable_ = std::move(value);
    emit toggleHotKeyIsAvailableChanged();
}

void AppModel::setPushToTalkHotKeyIsAvailable(bool value) {
    pushToTalkHotKeyIsAvailable_ = std::move(value);
    emit pushToTalkHotKeyIsAvailableChanged();
}

void AppModel::setToggleHotKeyIsEnabled(bool value) {
    toggleHotKeyIsEnabled_ = std::move(value);
    emit toggleHotKeyIsEnabledChanged();
}

void AppModel::setDesktopOffersNoShortcuts(bool value) {
    // Repeated reports of the same answer end here without a signal.
    if (desktopOffersNoShortcuts_ == value) return;
    desktopOffersNoShortcuts_ = value;
    emit desktopOffersNoShortcutsChanged();
}

void AppModel::setPushToTalkHotKeyIsEnabled(bool value) {
    pushToTalkHotKeyIsEnabled_ = std::move(value);
    emit pushToTalkHotKeyIsEnabledChanged();
}

// This stored name is separate from localizedActiveHotKeyDisplayName, which works its answer out
// from drivers, bindings and triggers and does not read it.
void AppModel::setToggleHotKeyActiveDisplayName(std::string value) {
    toggleHotKeyActiveDisplayName_ = std::move(value);
    emit toggleHotKeyActiveDisplayNameChanged();
}

void AppModel::setPushToTalkHotKeyActiveDisplayName(std::string value) {
    pushToTalkHotKeyActiveDisplayName_ = std::move(value);
    emit pushToTalkHotKeyActiveDisplayNameChanged();
}

// An installed driver's own trigger takes precedence in the displayed name, so a new value here
// need not change what the user reads.
void AppModel::setToggleHotKeyTrigger(GlobalHotKeyTrigger value) {
    toggleHotKeyTrigger_ = std::move(value);
    emit toggleHotKeyTriggerChanged();
}

void AppModel::setPushToTalkHotKeyTrigger(GlobalHotKeyTrigger value) {
    pushToTalkHotKeyTrigger_ = std::move(value);
    emit pushToTalkHotKeyTriggerChanged();
}

void AppModel::setIsRecoveryProcessing(bool value) {
    isRecoveryProcessing_ = std::move(value);
    emit isRecoveryProcessingChanged();
}

// The title, the symbol and the disabled state of the primary action all depend on this flag and
// have to be read again together.
void AppModel::setIsAudioDraining(bool value) {
    isAudioDraining_ = std::move(value);
    emit isAudioDrainingChanged();
}

void AppModel::setAvailableLanguages(AppLanguageList value) {
    availableLanguages_ = std::move(value);
    emit availableLanguagesChanged();
}

void AppModel::setLanguageCatalogIsLoading(bool value) {
    languageCatalogIsLoading_ = std::move(value);
    emit languageCatalogIsLoadingChanged();
}

void AppModel::setLanguageCatalogError(OptionalText value) {
    languageCatalogError_ = std::move(value);
    emit languageCatalogErrorChanged();
}

void AppModel::publishAppearance(AppAppearance value) {
    appearance_ = std::move(value);
    emit appearanceChanged();
}

// Titles computed on reading follow the new language at the next read; text already stored, such
// as the status detail, is left as it is.
void AppModel::publishInterfaceLanguage(InterfaceLanguage value) {
    interfaceLanguage_ = std::move(value);
    emit interfaceLanguageChanged();
}

void AppModel::publishShowsMenuBarExtra(bool value) {
    showsMenuBarExtra_ = std::move(value);
    emit showsMenuBarExtraChanged();
}

// Progress is a separate member with its own signal. Callers that set ready and then clear the
// progress let a slot see ready with the old progress in between.
void AppModel::setLocalSpeechSetupPhase(LocalSpeechSetupPhase value) {
    localSpeechSetupPhase_ = std::move(value);
    emit localSpeechSetupPhaseChanged();
}

// Any value is taken, even a lower one; the progress handler of the setup checks for a valid
// successor before it calls this.
void AppModel::setLocalSpeechSetupProgress(OptionalSetupProgress value) {
    localSpeechSetupProgress_ = std::move(value);
    emit localSpeechSetupProgressChanged();
}

// The persist call takes no argument, so the member has to be assigned first. Before isComplete_
// is set the value is stored and announced but not written, which the other saved settings below
// do too.
void AppModel::publishLanguageIdentifier(std::string value) {
    languageIdentifier_ = std::move(value);
    if (isComplete_) persistLanguageIdentifier();
    emit languageIdentifierChanged();
}

// The whole list is replaced, with no merging or filtering here, so callers pass the complete set
// of entries.
void AppModel::setVocabularyEntries(TextList value) {
    vocabularyEntries_ = std::move(value);
    if (isComplete_) persistVocabularyEntries();
    emit vocabularyEntriesChanged();
}

void AppModel::setVocabularyPronunciations(TextMap value) {
    vocabularyPronunciations_ = std::move(value);
    if (isComplete_) persistVocabularyPronunciations();
    emit vocabularyPronunciationsChanged();
}

void AppModel::setTextSnippets(TextSnippetList value) {
    textSnippets_ = std::move(value);
    if (isComplete_) persistTextSnippets();
    emit textSnippetsChanged();
}

void AppModel::setVoiceCommandsEnabled(bool value) {
    voiceCommandsEnabled_ = std::move(value);
    if (isComplete_) persistVoiceCommandsEnabled();
    emit voiceCommandsEnabledChanged();
}

void AppModel::setFillerWordsRemovalEnabled(bool value) {
    fillerWordsRemovalEnabled_ = std::move(value);
    if (isComplete_) persistFillerWordsRemovalEnabled();
    emit fillerWordsRemovalEnabledChanged();
}

void AppModel::publishCustomWordsBoostEnabled(bool value) {
    customWordsBoostEnabled_ = std::move(value);
    if (isComplete_) persistCustomWordsBoostEnabled();
    emit customWordsBoostEnabledChanged();
}

// Unlike the switch above, the state of the model is only announced and not saved by this setter.
void AppModel::setCustomWordsBoostState(CustomWordsBoostModelState value) {
    customWordsBoostState_ = std::move(value);
    emit customWordsBoostStateChanged();
}

} // namespace velmora
