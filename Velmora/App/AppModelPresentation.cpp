/*
 * Derives what the user reads and may press from stored state such as the phase, the hot key flags
 * and the interface language. These methods are const and keep nothing, so a view sees a new
 * result only when it reads again. Several return at the first test that holds, which makes the
 * order of the tests the priority of the messages. The hot key texts build on one another: the
 * status line prefers a history failure, then the slots' errors, then the idle instruction, which
 * names the key in use for each slot.
 */
#include "Velmora/App/AppModel.h"

#include "Velmora/Domain/DictationStatusPresentation.h"
#include "Velmora/Domain/NonEmptyText.h"
#include "Velmora/Languages/ParakeetV3LanguageCoverage.h"
#include "Velmora/Localization/L10n.h"

#include <algorithm>

// The titles, symbols and instructions that the dashboard and the menu bar
// show, computed from the published state whenever they are read.

namespace velmora {

namespace {

// Idle, delivered and any phase not listed count as not under way. A phase added to a running
// cycle must be listed here, or it will not disable the primary action; with the default label the
// compiler does not point out the gap.
bool cycleIsUnderWay(DictationPhase phase) {
    switch (phase) {
    case DictationPhase::arming:
    case DictationPhase::recording:
    case DictationPhase::captured:
    case DictationPhase::transcribing:
    case DictationPhase::transcribed:
    case DictationPhase::inserting:
        return true;
    default:
        return false;
    }
}

} // namespace

std::string AppModel::statusPresentationTitle() const {
    // The failure flag matters only at idle and outranks a missing hot key. In any other phase it
    // is ignored, so a new cycle shows its own title even while the flag is still set.
    if (phase_ == DictationPhase::idle && lastCycleFailed_) return L10n::string("phase.error", interfaceLanguage_);
    if (phase_ == DictationPhase::idle && !hotKeyIsAvailable()) {
        return L10n::string("phase.hotkey_missing", interfaceLanguage_);
    }
    if (phase_ == DictationPhase::delivered) {
        // The delivery title is worked out from the status detail, so the detail stored at that
        // moment decides what a delivered phase says.
        return DictationStatusPresentation::deliveryTitle(statusDetail_, interfaceLanguage_);
    }
    return title(phase_, interfaceLanguage_);
}

std::string AppModel::primaryActionTitle() const {
    // Draining is tested before the phase, here and in primaryActionSymbol; both need the same
    // order or label and symbol would disagree.
    if (isAudioDraining_) return L10n::string("status.audio_saving", interfaceLanguage_);
    if (phase_ == DictationPhase::recording) return L10n::string("status.stop_dictation", interfaceLanguage_);
    return L10n::string("status.start_dictation", interfaceLanguage_);
}

std::string AppModel::primaryActionSymbol() const {
    if (isAudioDraining_) return "externaldrive.badge.timemachine";
    if (phase_ == DictationPhase::recording) return "stop.fill";
    return "mic.fill";
}

bool AppModel::primaryActionIsDisabled() const {
    // Stopping a recording is always possible.
    if (phase_ == DictationPhase::recording) return false;
    if (legacyApplicationCouldRunAtLaunch_) return true;
    if (workspaceRunsLegacyApplication()) return true;
    // The hook may be unset, so it is tested before the call; unset counts as not installed.
    if (environment_.legacyApplicationIsInstalled && environment_.legacyApplicationIsInstalled()) return true;
    if (cycleIsUnderWay(phase_)) return true;
    if (isRecoveryProcessing_ || isAudioDraining_) return true;
    if (!languageSelectionIsReady()) return true;
    // With all the other conditions clear, only ready enables the action: needsDownload, preparing
    // and failed each keep it disabled.
    return localSpeechSetupPhase_ != LocalSpeechSetupPhase::ready;
}

bool AppModel::languageSelectionIsReady() const {
    const auto language = selectedLanguage();
    if (!language) return false;
    if (language->supportsSpeechTranscriber || language->supportsDictationTranscriber) return true;
    // The automatic entry is accepted by its identifier, before the lookup by language code below,
    // which serves languages that neither transcriber flag covers.
    if (language->id == AppLanguage::automaticIdentifier) return true;
    return ParakeetV3LanguageCoverage::languageCodes().contains(language->languageCode);
}

bool AppModel::hotKeyIsAvailable() const {
    // A slot that is switched off counts as satisfied. Toggle off with push-to-talk on and
    // available gives true, and so do both off; toggle on but unavailable gives false whatever the
    // other slot does.
    return (!toggleHotKeyIsEnabled_ || toggleHotKeyIsAvailable_) &&
           (!pushToTalkHotKeyIsEnabled_ || pushToTalkHotKeyIsAvailable_);
}

// Joins the errors of both slots, toggle first. "A" and "B" give "A B", "A" twice gives "A", and
// no usable text gives nullopt, which lets hotKeyStatusText fall back on the idle instruction.
std::optional<std::string> AppModel::hotKeyError() const {
    std::string joined;
    std::optional<std::string> first;
    for (const auto& error : {toggleHotKeyError_, pushToTalkHotKeyError_}) {
        if (!error) continue;
        const auto trimmed = nonEmpty(*error);
        if (!trimmed) continue;
        // A reason both slots share (a session without any road) is said once.
        if (first == trimmed) continue;
        if (!first) first = trimmed;
        if (!joined.empty()) joined += ' ';
        joined += *trimmed;
    }
    if (joined.empty()) return std::nullopt;
    return joined;
}

std::string AppModel::hotKeyStatusText() const {
    // Whatever the shortcuts do, no press records anything without a
    // history.
    if (historyPreparationError_) return historyUnavailableText();
    const auto error = hotKeyError();
    return error ? *error : idleHotKeyInstruction();
}

std::string AppModel::localizedActiveHotKeyDisplayName(HotKeySlot slot) const {
    // An installed driver may run on a fallback of the preferred trigger;
    // the user must be told the key that actually works.
    const auto installed = hotKeys_.find(slot);
    // A slot without an entry, or whose entry holds no driver, falls back on the trigger stored
    // for that slot.
    const GlobalHotKeyTrigger trigger =
        installed != hotKeys_.end() && installed->second
            ? installed->second->trigger()
            : (slot == HotKeySlot::toggle ? toggleHotKeyTrigger_ : pushToTalkHotKeyTrigger_);
    // A desktop that binds the shortcut itself may have bound another key.
    if (const auto bound = desktopBindings_.find(slot);
        bound != desktopBindings_.end() && bound->second.state == HotKeyDesktopBinding::State::bound &&
        !bound->second.binds(trigger) && !bound->second.triggerDescription.empty()) {
        // The desktop's own description is returned as it came, without displayName. An empty
        // description never gets here, so the user then reads the name of the trigger.
        return bound->second.triggerDescription;
    }
    return displayName(trigger, interfaceLanguage_);
}

bool AppModel::toggleHotKeyCanStopRecording() const {
    // Its press started the recording: it reaches the program.
    if (activeHotKeyGesture_ && activeHotKeyGesture_->slot == HotKeySlot::toggle &&
        activeGestureBehavior_ == HotKeyBehavior::toggle) {
        return true;
    }
    // Without such a gesture the shortcut must be enabled, available and backed by a driver that
    // is not null; the comparison with end() has to come before the driver is read.
    const auto driver = hotKeys_.find(HotKeySlot::toggle);
    return toggleHotKeyIsEnabled_ && toggleHotKeyIsAvailable_ && driver != hotKeys_.end() && driver->second;
}

std::string AppModel::recordingInstruction(bool stopsWhenHotKeyReleased) const {
    if (stopsWhenHotKeyReleased) return L10n::string("status.speak_release", interfaceLanguage_);
    if (toggleHotKeyCanStopRecording()) {
        return L10n::string("status.speak_key", interfaceLanguage_,
                            {localizedActiveHotKeyDisplayName(HotKeySlot::toggle)});
    }
    // The button's label is filled in from the same key that primaryActionTitle uses while
    // recording, so the instruction names the button as it is shown.
    return L10n::string("status.speak_button", interfaceLanguage_,
                        {L10n::string("status.stop_dictation", interfaceLanguage_)});
}

bool AppModel::recordingStopsOnlyFromTheButton() const {
    if (phase_ != DictationPhase::recording) return false;
    // A held shortcut ends its recording when it is let go.
    if (activeHotKeyGesture_ && activeGestureBehavior_ == HotKeyBehavior::pushToTalk) return false;
    return !toggleHotKeyCanStopRecording();
}

std::string AppModel::toggleHotKeyDisplayName() const {
    if (!toggleHotKeyIsEnabled_) return L10n::string("common.off", interfaceLanguage_);
    return localizedActiveHotKeyDisplayName(HotKeySlot::toggle);
}

std::string AppModel::pushToTalkHotKeyDisplayName() const {
    if (!pushToTalkHotKeyIsEnabled_) return L10n::string("common.off", interfaceLanguage_);
    return localizedActiveHotKeyDisplayName(HotKeySlot::pushToTalk);
}

std::string AppModel::idleHotKeyInstruction() const {
    // Without a history no press records anything: the idle line says why.
    if (historyPreparationError_) return historyUnavailableText();
    // Both names are computed even for a slot that is switched off; the two flags passed along
    // tell idleInstruction which slots are enabled.
    return idleInstruction(localizedActiveHotKeyDisplayName(HotKeySlot::toggle),
                           localizedActiveHotKeyDisplayName(HotKeySlot::pushToTalk), toggleHotKeyIsEnabled_,
                           pushToTalkHotKeyIsEnabled_, interfaceLanguage_);
}

} // namespace velmora
