/*
 * Drives the onboarding from the welcome page to the practice page and holds what its pages show.
 * Permission values come from the permission client and are read again on step changes, on
 * requests and on monitoring ticks; the speech setup client supplies the phase and progress of the
 * model setup. Work that comes back later passes through schedule() or guardedCompletion(), which
 * drop it once this object is gone. Shortcut triggers are not stored as results but worked out
 * from the last configuration whenever they are asked for. Finishing depends on canFinish(),
 * checked against freshly read permissions.
 */
#include "Velmora/Shell/OnboardingState.h"

#include "Velmora/Domain/CancellationError.h"
#include "Velmora/HotKeys/GlobalHotKeyAvailabilityPolicy.h"
#include "Velmora/Localization/L10n.h"
#include "Velmora/System/PermissionError.h"

#include <vector>

namespace velmora {

namespace {

// Strips ASCII whitespace from both ends: for " hi\n" first is 1 and last is 2, so substr(1, 2)
// gives "hi". Text of whitespace alone gives an empty string, which callers use as their test for
// blank.
std::string trimmed(const std::string& text) {
    constexpr const char* whitespace = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(whitespace);
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(whitespace);
    return text.substr(first, last - first + 1);
}

// Tells the triggers that work without modifier monitoring from the rest. Any trigger not listed
// here is treated as needing input monitoring or accessibility trust, so a new chord must be added
// to the list.
bool isChord(GlobalHotKeyTrigger trigger) {
    switch (trigger) {
    case GlobalHotKeyTrigger::optionSpace:
    case GlobalHotKeyTrigger::controlSpace:
    case GlobalHotKeyTrigger::controlOptionSpace:
    case GlobalHotKeyTrigger::commandOptionSpace:
        return true;
    default:
        return false;
    }
}

// The two orders begin with different chords, optionSpace here and controlSpace below, so that the
// slots do not reach for the same fallback first.
const std::vector<GlobalHotKeyTrigger> toggleFallbackOrder{
    GlobalHotKeyTrigger::optionSpace, GlobalHotKeyTrigger::controlOptionSpace, GlobalHotKeyTrigger::commandOptionSpace,
    GlobalHotKeyTrigger::controlSpace};
const std::vector<GlobalHotKeyTrigger> pushToTalkFallbackOrder{
    GlobalHotKeyTrigger::controlSpace, GlobalHotKeyTrigger::controlOptionSpace, GlobalHotKeyTrigger::commandOptionSpace,
    GlobalHotKeyTrigger::optionSpace};

} // namespace

// Both clients are called in the body and must not be null. The callbacks and the scheduler may be
// empty, since each is tested before use.
OnboardingState::OnboardingState(InterfaceLanguage interfaceLanguage,
                                 std::shared_ptr<OnboardingPermissionClient> permissionClient,
                                 std::shared_ptr<OnboardingSpeechSetupClient> speechSetupClient,
                                 std::function<void(InterfaceLanguage)> onInterfaceLanguageChange,
                                 std::function<void(bool)> onLaunchAtLoginChoice, std::function<void()> onFinish,
                                 std::function<void()> onDismiss, Scheduler scheduler)
    : interfaceLanguage_(interfaceLanguage), onFinish_(std::move(onFinish)), onDismiss_(std::move(onDismiss)),
      permissionClient_(std::move(permissionClient)), speechSetupClient_(std::move(speechSetupClient)),
      onInterfaceLanguageChange_(std::move(onInterfaceLanguageChange)),
      onLaunchAtLoginChoice_(std::move(onLaunchAtLoginChoice)), scheduler_(std::move(scheduler)),
      self_(std::make_shared<OnboardingState*>(this)) {
    // The first values are assigned directly instead of through publish(), because no observer can
    // have been added yet.
    microphoneStatus_ = onboardingMicrophoneStatus(permissionClient_->currentMicrophoneAuthorization());
    speechRecognitionStatus_ =
        onboardingSpeechRecognitionStatus(permissionClient_->currentSpeechRecognitionAuthorization());
    isAccessibilityTrusted_ = permissionClient_->currentAccessibilityTrust();
    isInputMonitoringGranted_ = permissionClient_->currentInputMonitoringAccess();
    localSpeechSetupPhase_ = speechSetupClient_->localSpeechSetupPhase();
    localSpeechSetupProgress_ = speechSetupClient_->localSpeechSetupProgress();
}

// Callbacks still waiting hold only a weak reference to this slot. Nulling it also covers a
// callback that has locked the slot while the object is being destroyed: the slot then outlives
// the object but no longer points to it.
OnboardingState::~OnboardingState() {
    *self_ = nullptr;
}

// Tokens only grow, and the map is sorted by token, so observers are called in the order they were
// added.
OnboardingState::ObserverToken OnboardingState::addObserver(std::function<void()> observer) {
    const ObserverToken token = nextToken_++;
    observers_.emplace(token, std::move(observer));
    return token;
}

void OnboardingState::removeObserver(ObserverToken token) {
    observers_.erase(token);
}

void OnboardingState::notifyObservers() {
    // A copy, so that an observer may add or remove observers.
    std::vector<std::function<void()>> observers;
    // The copy fixes who is called in this round: an observer removed by an earlier one still runs
    // once more, and one added meanwhile waits for the next round.
    for (const auto& [token, observer] : observers_) observers.push_back(observer);
    for (const auto& observer : observers) observer();
}

// Without a scheduler the task is dropped, not run at once. Monitoring then reads the permissions
// a single time per start, and requestAccessibility() stops after its prompt.
void OnboardingState::schedule(std::chrono::milliseconds delay, std::function<void()> task) {
    if (!scheduler_) return;
    std::weak_ptr<OnboardingState*> weak = self_;
    scheduler_(delay, [weak, task = std::move(task)] {
        const auto self = weak.lock();
        // The check and the call are not locked together, so the scheduler has to run tasks on the
        // thread that also destroys this object.
        if (self && *self) task();
    });
}

// Wraps a completion the permission client may keep for as long as it likes. The wrapped function
// can capture `this`, because it is skipped once the destructor has cleared the slot.
std::function<void(std::exception_ptr)>
OnboardingState::guardedCompletion(std::function<void(std::exception_ptr)> completion) {
    std::weak_ptr<OnboardingState*> weak = self_;
    return [weak, completion = std::move(completion)](std::exception_ptr error) {
        const auto self = weak.lock();
        if (self && *self) completion(error);
    };
}

void OnboardingState::storePracticeText(std::string text) {
    // The text is stored as given, with its outer whitespace, so that typing a space is not
    // undone; only the blank test below trims.
    publish(practiceText_, std::move(text));
    // Clearing the field by hand forgets the dictation it held.
    if (trimmed(practiceText_).empty()) publish(hasReceivedPracticeDictation_, false);
}

void OnboardingState::storeInterfaceLanguage(InterfaceLanguage language) {
    // Stops repeated work, and also ends the cycle if the callback sets the same language again.
    if (language == interfaceLanguage_) return;
    publish(interfaceLanguage_, language);
    if (onInterfaceLanguageChange_) onInterfaceLanguageChange_(language);
}

void OnboardingState::setPracticeText(std::string text) {
    storePracticeText(std::move(text));
}

void OnboardingState::setLaunchAtLoginIsSelected(bool selected) {
    publish(launchAtLoginIsSelected_, selected);
}

void OnboardingState::setInterfaceLanguage(InterfaceLanguage language) {
    storeInterfaceLanguage(language);
}

// Only sets the switch. Turning it on starts no loop, so monitorPermissions() has to be called
// afterwards; turning it off ends a running loop at its next tick.
void OnboardingState::setIsPermissionMonitoringEnabled(bool enabled) {
    publish(isPermissionMonitoringEnabled_, enabled);
}

// Accessibility, input monitoring and the speech model do not hold the user back: with the
// microphone authorized and speech not required, the result is true even while the model is still
// being prepared.
bool OnboardingState::canFinish() const {
    return microphoneStatus_ == OnboardingMicrophoneStatus::authorized &&
           (speechRecognitionStatus_ == OnboardingSpeechRecognitionStatus::notRequired ||
            speechRecognitionStatus_ == OnboardingSpeechRecognitionStatus::authorized);
}

// Both parts are needed: text typed by hand leaves the flag false, so it does not count as a
// dictation.
bool OnboardingState::hasPracticeDictation() const {
    return hasReceivedPracticeDictation_ && !trimmed(practiceText_).empty();
}

// Either permission is enough to watch modifier keys.
bool OnboardingState::isModifierMonitoringAvailable() const {
    return isInputMonitoringGranted_ || isAccessibilityTrusted_;
}

// Gives the trigger to show for the toggle: the installed one if it can work now, otherwise the
// first candidate the availability policy offers, or nothing.
std::optional<GlobalHotKeyTrigger> OnboardingState::activeToggleHotKeyTrigger() const {
    // No candidate ever works where no road reaches the keys.
    if (desktopOffersNoShortcuts_ || !enabledHotKeySlots_.contains(HotKeySlot::toggle)) return std::nullopt;
    const bool monitoring = isModifierMonitoringAvailable();
    // An installed trigger that is no chord counts only while monitoring is available; once the
    // permission is withdrawn, the search for a candidate below takes over.
    if (const auto installed = installedHotKeyTriggers_.find(HotKeySlot::toggle);
        installed != installedHotKeyTriggers_.end() && (isChord(installed->second) || monitoring)) {
        return installed->second;
    }
    std::set<GlobalHotKeyTrigger> excluding;
    // Keeps the toggle off the chord chosen for push-to-talk. If that is optionSpace, the head of
    // the toggle's own fallback order is excluded. A disabled slot reserves nothing.
    if (enabledHotKeySlots_.contains(HotKeySlot::pushToTalk) && isChord(preferredHotKeys_.pushToTalk)) {
        excluding.insert(preferredHotKeys_.pushToTalk);
    }
    const auto candidates = GlobalHotKeyAvailabilityPolicy::installationCandidates(preferredHotKeys_.toggle, monitoring,
                                                                                   toggleFallbackOrder, excluding);
    if (candidates.empty()) return std::nullopt;
    return candidates.front();
}

// Resolves the toggle first and gives way to it. The dependency must stay one-way:
// activeToggleHotKeyTrigger() looks only at the push-to-talk preference, and calling back into
// this method would recurse without end.
std::optional<GlobalHotKeyTrigger> OnboardingState::activePushToTalkHotKeyTrigger() const {
    if (desktopOffersNoShortcuts_ || !enabledHotKeySlots_.contains(HotKeySlot::pushToTalk)) return std::nullopt;
    const bool monitoring = isModifierMonitoringAvailable();
    const auto activeToggle = activeToggleHotKeyTrigger();
    // An installed trigger equal to the toggle's active one is passed over, since one key press
    // could not tell the two slots apart.
    if (const auto installed = installedHotKeyTriggers_.find(HotKeySlot::pushToTalk);
        installed != installedHotKeyTriggers_.end() && (isChord(installed->second) || monitoring) &&
        (!activeToggle || installed->second != *activeToggle)) {
        return installed->second;
    }
    std::set<GlobalHotKeyTrigger> excluding;
    // Two toggle triggers may be excluded: the active one, and the preferred chord when something
    // else is active in its place. With controlSpace preferred but optionSpace installed,
    // push-to-talk avoids both.
    if (enabledHotKeySlots_.contains(HotKeySlot::toggle)) {
        if (activeToggle) excluding.insert(*activeToggle);
        if (isChord(preferredHotKeys_.toggle)) excluding.insert(preferredHotKeys_.toggle);
    }
    const auto candidates = GlobalHotKeyAvailabilityPolicy::installationCandidates(
        preferredHotKeys_.pushToTalk, monitoring, pushToTalkFallbackOrder, excluding);
    if (candidates.empty()) return std::nullopt;
    return candidates.front();
}

// True when an enabled slot prefers a trigger that needs monitoring and no permission provides it.
// A chord preference never sets it, nor does a desktop without shortcuts, where no fallback would
// work either.
bool OnboardingState::usesFallbackHotKeyForAccessibility() const {
    if (desktopOffersNoShortcuts_ || isModifierMonitoringAvailable()) return false;
    return (enabledHotKeySlots_.contains(HotKeySlot::toggle) && !isChord(preferredHotKeys_.toggle)) ||
           (enabledHotKeySlots_.contains(HotKeySlot::pushToTalk) && !isChord(preferredHotKeys_.pushToTalk));
}

// Brings a reused object back to the first page. Observers, the shortcut configuration and the
// monitoring switch are kept; permissions and setup progress are read anew at the end.
void OnboardingState::resetForPresentation(InterfaceLanguage interfaceLanguage) {
    publish(step_, OnboardingStep::welcome);
    publish(launchAtLoginIsSelected_, true);
    publish(hasReceivedPracticeDictation_, false);
    storePracticeText({});
    // Lets the next departure from the welcome page ask the client to prepare the model again.
    hasStartedLocalSpeechSetup_ = false;
    publish(permissionMessage_, std::optional<std::string>{});
    publish(isRequestingMicrophone_, false);
    publish(isRequestingSpeechRecognition_, false);
    storeInterfaceLanguage(interfaceLanguage);
    refreshPermissions();
    updateLocalSpeechSetup(speechSetupClient_->localSpeechSetupPhase(), speechSetupClient_->localSpeechSetupProgress());
}

void OnboardingState::refreshPermissions() {
    publish(microphoneStatus_, onboardingMicrophoneStatus(permissionClient_->currentMicrophoneAuthorization()));
    publish(speechRecognitionStatus_,
            onboardingSpeechRecognitionStatus(permissionClient_->currentSpeechRecognitionAuthorization()));
    publish(isAccessibilityTrusted_, permissionClient_->currentAccessibilityTrust());
    publish(isInputMonitoringGranted_, permissionClient_->currentInputMonitoringAccess());
}

// Moves one page on, or tries to finish from the practice page. The permission message belongs to
// the page being left and is cleared with it.
void OnboardingState::goForward() {
    if (step_ == OnboardingStep::tryIt) {
        finish();
        return;
    }
    // Remembered because step_ has already changed when the welcome page is tested below.
    const OnboardingStep left = step_;
    publish(permissionMessage_, std::optional<std::string>{});
    // Stepping by arithmetic relies on the enumerators being numbered without gaps in page order;
    // the return above keeps it from going past tryIt.
    publish(step_, static_cast<OnboardingStep>(static_cast<int>(step_) + 1));
    refreshPermissions();
    // Must follow the refresh, because a resumed loop waits a full interval before its own first
    // reading.
    resumeMonitoringOnAPermissionStep();
    if (left == OnboardingStep::welcome && !hasStartedLocalSpeechSetup_) {
        // The download is long; starting it while the user reads the
        // permission pages saves most of the wait.
        hasStartedLocalSpeechSetup_ = true;
        speechSetupClient_->prepareLocalSpeechRecognition();
        // Read back at once so that the next page shows the state after the request, not the one
        // from before it.
        updateLocalSpeechSetup(speechSetupClient_->localSpeechSetupPhase(),
                               speechSetupClient_->localSpeechSetupProgress());
    }
}

void OnboardingState::finish() {
    // A permission may have been withdrawn since the last reading, so the decision uses current
    // values. If one is missing, the call returns without running either callback.
    refreshPermissions();
    if (!canFinish()) return;
    // The login choice is delivered before onFinish_, and only on a successful finish. Nothing
    // here touches the object after onFinish_ returns.
    if (onLaunchAtLoginChoice_) onLaunchAtLoginChoice_(launchAtLoginIsSelected_);
    if (onFinish_) onFinish_();
}

void OnboardingState::goBack() {
    if (step_ == OnboardingStep::welcome) return;
    publish(permissionMessage_, std::optional<std::string>{});
    publish(step_, static_cast<OnboardingStep>(static_cast<int>(step_) - 1));
    refreshPermissions();
    resumeMonitoringOnAPermissionStep();
}

// Replaces the practice text with the trimmed dictation: "  hello \n" is stored as "hello". A
// blank dictation is ignored, leaving the earlier text and flag in place.
void OnboardingState::receivePracticeDictation(const std::string& text) {
    std::string practice = trimmed(text);
    if (practice.empty()) return;
    // Setting the flag first is harmless, because storePracticeText() clears it only for blank
    // text and that case has already returned.
    publish(hasReceivedPracticeDictation_, true);
    storePracticeText(std::move(practice));
}

void OnboardingState::updateLocalSpeechSetup(LocalSpeechSetupPhase phase,
                                             const std::optional<ipc::ParakeetModelSetupProgress>& progress) {
    publish(localSpeechSetupPhase_, phase);
    publish(localSpeechSetupProgress_, progress);
}

// Unlike goForward(), this asks the client every time, so it also serves a repeated attempt.
// Marking the setup as started keeps leaving the welcome page from asking a second time.
void OnboardingState::startLocalSpeechSetup() {
    hasStartedLocalSpeechSetup_ = true;
    speechSetupClient_->prepareLocalSpeechRecognition();
    updateLocalSpeechSetup(speechSetupClient_->localSpeechSetupPhase(), speechSetupClient_->localSpeechSetupProgress());
}

// Stores the inputs only. The active triggers are computed from them together with the current
// permissions, so a permission change alone can alter the result without another call here.
void OnboardingState::updateHotKeyConfiguration(const DualHotKeySelection& preferred,
                                                const std::set<HotKeySlot>& enabledSlots,
                                                const std::map<HotKeySlot, GlobalHotKeyTrigger>& installedTriggers,
                                                bool desktopOffersNoShortcuts) {
    publish(preferredHotKeys_, preferred);
    publish(enabledHotKeySlots_, enabledSlots);
    publish(installedHotKeyTriggers_, installedTriggers);
    publish(desktopOffersNoShortcuts_, desktopOffersNoShortcuts);
}

void OnboardingState::updateDictationAction(OnboardingDictationAction action) {
    publish(dictationAction_, std::move(action));
}

// Works only where the desktop offers no shortcuts; elsewhere a press does nothing, even with an
// enabled action.
void OnboardingState::startDictation() {
    if (!desktopOffersNoShortcuts_ || !dictationAction_.isEnabled || !onStartDictation_) return;
    onStartDictation_();
}

void OnboardingState::monitorPermissions() {
    // Cleared so that a loop parked on the welcome page is not resumed beside the new one.
    isMonitoringWaitingForAStep_ = false;
    // The new number retires older loops without cancelling their timers: if a tick of generation
    // 1 is pending and this call makes it 2, that tick finds 1 != 2 and returns.
    monitorPermissionsTick(++monitoringGeneration_);
}

// Continues a loop parked on the welcome page under its existing generation. Going back to the
// welcome page leaves it parked, and with monitoring switched off it stays parked too.
void OnboardingState::resumeMonitoringOnAPermissionStep() {
    if (!isMonitoringWaitingForAStep_ || !isPermissionMonitoringEnabled_ || step_ == OnboardingStep::welcome) return;
    isMonitoringWaitingForAStep_ = false;
    // The step change has just read the permissions.
    schedule(OnboardingConstants::permissionMonitoringInterval,
             [this, generation = monitoringGeneration_] { monitorPermissionsTick(generation); });
}

void OnboardingState::monitorPermissionsTick(std::uint64_t generation) {
    // A newer loop, or monitoring switched off, ends this one.
    if (generation != monitoringGeneration_ || !isPermissionMonitoringEnabled_) return;
    // The welcome page shows no permission and leaving it reads them all,
    // so the loop waits there for the step to change instead of waking the
    // program every interval.
    if (step_ == OnboardingStep::welcome) {
        isMonitoringWaitingForAStep_ = true;
        return;
    }
    refreshPermissions();
    // Checked again because the refresh calls out of this method, and monitoring may have been
    // switched off or restarted before it returns.
    if (generation != monitoringGeneration_ || !isPermissionMonitoringEnabled_) return;
    schedule(OnboardingConstants::permissionMonitoringInterval,
             [this, generation] { monitorPermissionsTick(generation); });
}

// Acts on the status as it is now, not as last shown: nothing to do when authorized, the settings
// when refused, a request otherwise. An unknown status is treated like one never asked.
void OnboardingState::requestMicrophone() {
    refreshPermissions();
    switch (microphoneStatus_) {
    case OnboardingMicrophoneStatus::authorized:
        return;
    case OnboardingMicrophoneStatus::denied:
    case OnboardingMicrophoneStatus::restricted:
        // Asked and answered: only the settings can change it now.
        permissionClient_->openMicrophoneSettings();
        return;
    case OnboardingMicrophoneStatus::notDetermined:
    case OnboardingMicrophoneStatus::unknown:
        break;
    }
    // Allows one request at a time; a second press is ignored until the completion clears the
    // flag.
    if (isRequestingMicrophone_) return;
    // Set before the client is called, so that the completion is certain to find it set and clear
    // it last.
    publish(isRequestingMicrophone_, true);
    publish(permissionMessage_, std::optional<std::string>{});
    permissionClient_->requestMicrophoneAccess(guardedCompletion([this](std::exception_ptr error) {
        publish(isRequestingMicrophone_, false);
        if (error) {
            // An empty message stands for a cancelled request, which leaves the cleared message as
            // it is.
            if (auto message = localizedPermissionError(error); !message.empty()) {
                publish(permissionMessage_, std::optional<std::string>(std::move(message)));
            }
        }
        // The new status is read from the system instead of being inferred from the absence of an
        // error.
        refreshPermissions();
    }));
}

// Follows the same course as requestMicrophone(), with one more status that needs no action:
// notRequired returns before anything is asked.
void OnboardingState::requestSpeechRecognition() {
    refreshPermissions();
    switch (speechRecognitionStatus_) {
    case OnboardingSpeechRecognitionStatus::notRequired:
    case OnboardingSpeechRecognitionStatus::authorized:
        return;
    case OnboardingSpeechRecognitionStatus::denied:
    case OnboardingSpeechRecognitionStatus::restricted:
        permissionClient_->openSpeechRecognitionSettings();
        return;
    case OnboardingSpeechRecognitionStatus::notDetermined:
    case OnboardingSpeechRecognitionStatus::unknown:
        break;
    }
    if (isRequestingSpeechRecognition_) return;
    publish(isRequestingSpeechRecognition_, true);
    publish(permissionMessage_, std::optional<std::string>{});
    permissionClient_->requestSpeechRecognitionAccess(guardedCompletion([this](std::exception_ptr error) {
        publish(isRequestingSpeechRecognition_, false);
        if (error) {
            if (auto message = localizedPermissionError(error); !message.empty()) {
                publish(permissionMessage_, std::optional<std::string>(std::move(message)));
            }
        }
        refreshPermissions();
    }));
}

// Shows the system prompt first and opens the settings only if trust is still missing after the
// settle delay, so a user who grants it in time is not sent there.
void OnboardingState::requestAccessibility() {
    refreshPermissions();
    if (isAccessibilityTrusted_) return;
    permissionClient_->promptForAccessibilityTrust();
    schedule(OnboardingConstants::accessibilityPromptSettleDelay, [this] {
        // Without this reading the test below would use the value from before the prompt.
        refreshPermissions();
        if (!isAccessibilityTrusted_) permissionClient_->openAccessibilitySettings();
    });
}

// Empty for a cancelled request, which the user meant and needs no message.
std::string OnboardingState::localizedPermissionError(std::exception_ptr error) const {
    // Rethrowing is how the type behind an exception_ptr is found. The pointer must not be null,
    // which both callers check first.
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return {};
    } catch (const PermissionError& permissionError) {
        return permissionError.localizedDescription(interfaceLanguage_);
    } catch (...) {
        // Catches whatever else a client reports, so no exception leaves the completion from here;
        // the user sees a general sentence in the current language.
        return L10n::string("error.unexpected", interfaceLanguage_);
    }
}

} // namespace velmora
