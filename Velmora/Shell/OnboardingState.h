#pragma once

#include "Velmora/App/LocalSpeechSetupPhase.h"
#include "Velmora/HotKeys/DualHotKeySelection.h"
#include "Velmora/HotKeys/GlobalHotKeyTrigger.h"
#include "Velmora/HotKeys/HotKeySlot.h"
#include "Velmora/Localization/InterfaceLanguage.h"
#include "Velmora/Shell/OnboardingDictationAction.h"
#include "Velmora/Shell/OnboardingPermissionClient.h"
#include "Velmora/Shell/OnboardingPermissionStatus.h"
#include "Velmora/Shell/OnboardingSpeechSetupClient.h"
#include "Velmora/Shell/OnboardingStep.h"
#include "worker-protocol/ParakeetModelSetupProgress.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace velmora {

struct OnboardingConstants {
    // Between two permission reads while the window is shown.
    static constexpr std::chrono::milliseconds permissionMonitoringInterval{750};
    // Time the desktop gets to act on the accessibility prompt before it is
    // read again.
    static constexpr std::chrono::milliseconds accessibilityPromptSettleDelay{350};
};

// The observable model of the first-run flow: the page shown, the
// permissions as the system reports them, the local speech setup, the
// shortcuts a user will really get, and the launch-at-login choice. Main
// thread only; every published change tells the observers.
class OnboardingState {
public:
    using ObserverToken = std::uint64_t;
    // Runs `task` on the main thread once `delay` has passed.
    using Scheduler = std::function<void(std::chrono::milliseconds delay, std::function<void()> task)>;

    OnboardingState(InterfaceLanguage interfaceLanguage, std::shared_ptr<OnboardingPermissionClient> permissionClient,
                    std::shared_ptr<OnboardingSpeechSetupClient> speechSetupClient,
                    std::function<void(InterfaceLanguage)> onInterfaceLanguageChange,
                    std::function<void(bool)> onLaunchAtLoginChoice, std::function<void()> onFinish,
                    std::function<void()> onDismiss, Scheduler scheduler);
    ~OnboardingState();
    OnboardingState(const OnboardingState&) = delete;
    OnboardingState& operator=(const OnboardingState&) = delete;

    ObserverToken addObserver(std::function<void()> observer);
    void removeObserver(ObserverToken token);

    // Published state.
    OnboardingStep step() const { return step_; }
    OnboardingMicrophoneStatus microphoneStatus() const { return microphoneStatus_; }
    OnboardingSpeechRecognitionStatus speechRecognitionStatus() const { return speechRecognitionStatus_; }
    bool isAccessibilityTrusted() const { return isAccessibilityTrusted_; }
    bool isInputMonitoringGranted() const { return isInputMonitoringGranted_; }
    bool isRequestingMicrophone() const { return isRequestingMicrophone_; }
    bool isRequestingSpeechRecognition() const { return isRequestingSpeechRecognition_; }
    const std::optional<std::string>& permissionMessage() const { return permissionMessage_; }
    bool isPermissionMonitoringEnabled() const { return isPermissionMonitoringEnabled_; }
    LocalSpeechSetupPhase localSpeechSetupPhase() const { return localSpeechSetupPhase_; }
    const std::optional<ipc::ParakeetModelSetupProgress>& localSpeechSetupProgress() const {
        return localSpeechSetupProgress_;
    }
    // What a failed setup shows, in the guide's language.
    std::string localSpeechSetupFailureMessage() const {
        return speechSetupClient_->localSpeechSetupFailureMessage(interfaceLanguage_);
    }
    const DualHotKeySelection& preferredHotKeys() const { return preferredHotKeys_; }
    const std::set<HotKeySlot>& enabledHotKeySlots() const { return enabledHotKeySlots_; }
    const std::map<HotKeySlot, GlobalHotKeyTrigger>& installedHotKeyTriggers() const {
        return installedHotKeyTriggers_;
    }
    // The session has no road to the keys (a Wayland desktop without a
    // shortcut service): no shortcut shows, and the practice page starts
    // its dictation with a button of its own.
    bool desktopOffersNoShortcuts() const { return desktopOffersNoShortcuts_; }
    const OnboardingDictationAction& dictationAction() const { return dictationAction_; }
    bool hasReceivedPracticeDictation() const { return hasReceivedPracticeDictation_; }
    const std::string& practiceText() const { return practiceText_; }
    bool launchAtLoginIsSelected() const { return launchAtLoginIsSelected_; }
    InterfaceLanguage interfaceLanguage() const { return interfaceLanguage_; }

    // Bindings of the view and the window controller.
    void setPracticeText(std::string text);
    void setLaunchAtLoginIsSelected(bool selected);
    void setInterfaceLanguage(InterfaceLanguage language);
    void setIsPermissionMonitoringEnabled(bool enabled);

    void setOnFinish(std::function<void()> onFinish) { onFinish_ = std::move(onFinish); }
    void setOnDismiss(std::function<void()> onDismiss) { onDismiss_ = std::move(onDismiss); }
    void setOnStartDictation(std::function<void()> onStartDictation) {
        onStartDictation_ = std::move(onStartDictation);
    }
    const std::function<void()>& onDismiss() const { return onDismiss_; }

    bool canFinish() const;
    bool hasPracticeDictation() const;
    std::optional<GlobalHotKeyTrigger> activeToggleHotKeyTrigger() const;
    std::optional<GlobalHotKeyTrigger> activePushToTalkHotKeyTrigger() const;
    bool usesFallbackHotKeyForAccessibility() const;

    void resetForPresentation(InterfaceLanguage interfaceLanguage);
    void refreshPermissions();
    void goForward();
    void finish();
    void goBack();
    void receivePracticeDictation(const std::string& text);
    void updateLocalSpeechSetup(LocalSpeechSetupPhase phase,
                                const std::optional<ipc::ParakeetModelSetupProgress>& progress);
    void startLocalSpeechSetup();
    void updateHotKeyConfiguration(const DualHotKeySelection& preferred, const std::set<HotKeySlot>& enabledSlots,
                                   const std::map<HotKeySlot, GlobalHotKeyTrigger>& installedTriggers,
                                   bool desktopOffersNoShortcuts = false);
    void updateDictationAction(OnboardingDictationAction action);
    // The practice page's button: starts a dictation while the action
    // allows it.
    void startDictation();
    // Reads the permissions now and then every monitoring interval while
    // monitoring stays on, on the steps after the welcome page: there the
    // loop waits until the guide moves on. A new call replaces a running
    // loop.
    void monitorPermissions();
    void requestMicrophone();
    void requestSpeechRecognition();
    void requestAccessibility();

private:
    void notifyObservers();
    void storePracticeText(std::string text);
    void storeInterfaceLanguage(InterfaceLanguage language);
    std::string localizedPermissionError(std::exception_ptr error) const;
    bool isModifierMonitoringAvailable() const;
    void monitorPermissionsTick(std::uint64_t generation);
    void resumeMonitoringOnAPermissionStep();
    // Runs `task` later unless this state has gone meanwhile.
    void schedule(std::chrono::milliseconds delay, std::function<void()> task);
    std::function<void(std::exception_ptr)> guardedCompletion(std::function<void(std::exception_ptr)> completion);

    template <typename T>
    void publish(T& field, T value) {
        if (field == value) return;
        field = std::move(value);
        notifyObservers();
    }

    OnboardingStep step_ = OnboardingStep::welcome;
    OnboardingMicrophoneStatus microphoneStatus_ = OnboardingMicrophoneStatus::unknown;
    OnboardingSpeechRecognitionStatus speechRecognitionStatus_ = OnboardingSpeechRecognitionStatus::notRequired;
    bool isAccessibilityTrusted_ = false;
    bool isInputMonitoringGranted_ = false;
    bool isRequestingMicrophone_ = false;
    bool isRequestingSpeechRecognition_ = false;
    std::optional<std::string> permissionMessage_;
    bool isPermissionMonitoringEnabled_ = false;
    // The monitoring loop stopped on the welcome page and goes on once the
    // guide leaves it.
    bool isMonitoringWaitingForAStep_ = false;
    LocalSpeechSetupPhase localSpeechSetupPhase_ = LocalSpeechSetupPhase::needsDownload;
    std::optional<ipc::ParakeetModelSetupProgress> localSpeechSetupProgress_;
    DualHotKeySelection preferredHotKeys_;
    std::set<HotKeySlot> enabledHotKeySlots_{HotKeySlot::toggle, HotKeySlot::pushToTalk};
    std::map<HotKeySlot, GlobalHotKeyTrigger> installedHotKeyTriggers_;
    bool desktopOffersNoShortcuts_ = false;
    OnboardingDictationAction dictationAction_;
    bool hasReceivedPracticeDictation_ = false;
    std::string practiceText_;
    bool launchAtLoginIsSelected_ = true;
    InterfaceLanguage interfaceLanguage_;

    std::function<void()> onFinish_;
    std::function<void()> onDismiss_;
    std::function<void()> onStartDictation_;
    std::shared_ptr<OnboardingPermissionClient> permissionClient_;
    std::shared_ptr<OnboardingSpeechSetupClient> speechSetupClient_;
    std::function<void(InterfaceLanguage)> onInterfaceLanguageChange_;
    std::function<void(bool)> onLaunchAtLoginChoice_;
    bool hasStartedLocalSpeechSetup_ = false;

    Scheduler scheduler_;
    // Late callbacks (a request answered, a delay run out) check it, so they
    // do nothing once the state has gone.
    std::shared_ptr<OnboardingState*> self_;
    std::uint64_t monitoringGeneration_ = 0;
    std::map<ObserverToken, std::function<void()>> observers_;
    ObserverToken nextToken_ = 1;
};

} // namespace velmora
