/*
 * Builds the onboarding window around a single state object and ties that state to the app model
 * in both directions. Model signals are copied into the state for the view to show, while the
 * callbacks handed to the state carry the user's choices back to the model operations, the login
 * item and the window. Presenting refreshes the state before the window comes forward and turns
 * permission monitoring on; closing turns it off again. First-run and completion flags go to the
 * user defaults before the window is shown or closed. The shared instance needs its factory bound
 * before the first call that builds it.
 */
#include "Velmora/UI/OnboardingWindowController.h"

#include "Velmora/App/AppModel.h"
#include "Velmora/Localization/L10n.h"
#include "Velmora/Shell/LaunchAtLoginSettings.h"
#include "Velmora/Shell/OnboardingPolicy.h"
#include "Velmora/Shell/OnboardingState.h"
#include "Velmora/UI/AppModelOnboardingSpeechSetupClient.h"
#include "Velmora/UI/OnboardingModelOperations.h"
#include "Velmora/UI/OnboardingView.h"
#include "Velmora/UI/WindowPresentation.h"
#include "platform/foundation/UserDefaults.h"

#include <QApplication>
#include <QCloseEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <stdexcept>

namespace velmora {

namespace {

constexpr QSize contentSize(640, 540);

// For "  hi \n" the first kept character is at 2 and the last at 3, so two characters are copied.
// Text of whitespace alone returns early, because substr would throw on the position reported for
// "not found".
std::string trimmed(const std::string& text) {
    constexpr const char* whitespace = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(whitespace);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(whitespace) - first + 1);
}

void writeFlag(platform::foundation::UserDefaults& defaults, const char* key) {
    try {
        defaults.set(platform::foundation::JsonValue(true), key);
    } catch (const std::exception&) {
        // A damaged preferences file is never overwritten; the flow goes on.
    }
}

void removeFlag(platform::foundation::UserDefaults& defaults, const char* key) {
    try {
        defaults.removeObject(key);
    } catch (const std::exception&) {
    }
}

} // namespace

// CustomizeWindowHint turns off the default title-bar set, so the window gets a title and a close
// button but no minimise or maximise button.
OnboardingWindow::OnboardingWindow()
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setWindowTitle(QStringLiteral("Velmora"));
    setObjectName(QStringLiteral("velmora.onboarding"));
}

void OnboardingWindow::closeEvent(QCloseEvent* event) {
    // Runs while the window is still open, ahead of the base handler that accepts the event.
    if (onClose) onClose();
    QWidget::closeEvent(event);
}

// Returned by reference so that the application can assign the factory through it; until then it
// is empty and shared() throws.
std::function<std::unique_ptr<OnboardingWindowController>()>& OnboardingWindowController::sharedFactory() {
    static std::function<std::unique_ptr<OnboardingWindowController>()> factory;
    return factory;
}

namespace {

// Lives to the end of the process once built.
OnboardingWindowController* sharedController = nullptr;

} // namespace

OnboardingWindowController& OnboardingWindowController::shared() {
    if (!sharedController) {
        if (!sharedFactory()) throw std::logic_error("the onboarding window has no controller operations bound");
        // Ownership is given up on purpose, so the destructor does not run for this instance at
        // exit.
        sharedController = sharedFactory()().release();
    }
    return *sharedController;
}

bool OnboardingWindowController::sharedWindowIsVisible() {
    // Reads the pointer directly, since going through shared() would build the controller just to
    // answer the question.
    return sharedController && sharedController->window() && sharedController->window()->isVisible();
}

OnboardingWindowController::OnboardingWindowController(
    AppModel& model, OnboardingModelOperations& operations,
    std::shared_ptr<OnboardingPermissionClient> permissionClient,
    std::shared_ptr<OnboardingSpeechSetupClient> speechSetupClient,
    std::shared_ptr<platform::foundation::UserDefaults> completionDefaults,
    std::function<void()> onCompletePresentation)
    : model_(model), operations_(operations), completionDefaults_(std::move(completionDefaults)),
      onCompletePresentation_(std::move(onCompletePresentation)), subscriptions_(std::make_unique<QObject>()) {
    // Has to be read before the fallback below fills the pointer; afterwards a client passed in
    // and the model's own could not be told apart.
    const bool forwardsSpeechUpdatesFromModel = !speechSetupClient;
    if (!speechSetupClient)
        speechSetupClient = std::make_shared<AppModelOnboardingSpeechSetupClient>(model, operations);
    state_ = std::make_unique<OnboardingState>(
        model.interfaceLanguage(), std::move(permissionClient), std::move(speechSetupClient),
        [this](InterfaceLanguage language) { operations_.setInterfaceLanguage(language); },
        [this](bool choice) {
            LaunchAtLoginSettings* launchAtLogin = operations_.launchAtLogin();
            if (!launchAtLogin) return;
            // Either choice counts as an answer, so the prompt for existing users is dismissed
            // even when the switch is off.
            launchAtLogin->dismissExistingUserPrompt();
            // Deselected leaves an existing login item alone.
            if (choice) launchAtLogin->setEnabled(true);
        },
        [] {}, [] {},
        [context = subscriptions_.get()](std::chrono::milliseconds delay, std::function<void()> task) {
            // With `context` as receiver, a delayed task that has not yet run is dropped when the
            // subscriptions object is destroyed, and so cannot reach a state that is gone.
            QTimer::singleShot(delay, context, std::move(task));
        });
    state_->setOnFinish([this] { completeAndClose(); });
    state_->setOnDismiss([this] {
        if (window_) window_->close();
    });
    state_->setOnStartDictation([this] { operations_.toggleDictation(); });
    // The state is filled here so that the view, built from it below, starts with the current
    // shortcuts and dictation button.
    syncHotKeyConfigurationFromModel();
    syncDictationActionFromModel();
    bindModelUpdates(forwardsSpeechUpdatesFromModel);

    window_ = std::make_unique<OnboardingWindow>();
    window_->onClose = [this] { windowWillClose(); };
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new OnboardingView(*state_);
    layout->addWidget(placeInScrollingContent(*window_, view_));
    fitToScreen(*window_, contentSize, OnboardingView::minimumContentSize);
}

OnboardingWindowController::~OnboardingWindowController() {
    // The view observes the state; it goes first.
    window_.reset();
    // Ends the model connections and pending timers while the state they use still exists.
    subscriptions_.reset();
}

// Both triggers are passed whether or not they are in use, and the set tells which are: with
// toggle on and push-to-talk off it holds toggle alone.
void OnboardingWindowController::syncHotKeyConfigurationFromModel() {
    std::set<HotKeySlot> enabled;
    if (model_.toggleHotKeyIsEnabled()) enabled.insert(HotKeySlot::toggle);
    if (model_.pushToTalkHotKeyIsEnabled()) enabled.insert(HotKeySlot::pushToTalk);
    state_->updateHotKeyConfiguration(
        DualHotKeySelection{model_.toggleHotKeyTrigger(), model_.pushToTalkHotKeyTrigger()}, enabled,
        operations_.activeHotKeyTriggers(), model_.desktopOffersNoShortcuts());
}

void OnboardingWindowController::syncDictationActionFromModel() {
    // The page's button only starts: the recording panel's Stop button,
    // which its text names, ends the recording.
    const bool recording = model_.phase() == DictationPhase::recording;
    // While recording, the title and symbol are fixed to the start form and the button is
    // disabled, whatever the model's primary action says. Otherwise all three values follow the
    // model.
    state_->updateDictationAction(OnboardingDictationAction{
        recording ? L10n::string("status.start_dictation", model_.interfaceLanguage()) : model_.primaryActionTitle(),
        recording ? "mic.fill" : model_.primaryActionSymbol(), !recording && !model_.primaryActionIsDisabled()});
}

void OnboardingWindowController::bindModelUpdates(bool forwardsSpeechUpdatesFromModel) {
    QObject* context = subscriptions_.get();
    if (forwardsSpeechUpdatesFromModel) {
        const auto forward = [this] {
            state_->updateLocalSpeechSetup(model_.localSpeechSetupPhase(), model_.localSpeechSetupProgress());
        };
        QObject::connect(&model_, &AppModel::localSpeechSetupPhaseChanged, context, forward);
        QObject::connect(&model_, &AppModel::localSpeechSetupProgressChanged, context, forward);
        // A connection reports later changes alone, so the present phase and progress are pushed
        // once by hand.
        forward();
    }
    const auto sync = [this] { syncHotKeyConfigurationFromModel(); };
    QObject::connect(&model_, &AppModel::toggleHotKeyTriggerChanged, context, sync);
    QObject::connect(&model_, &AppModel::pushToTalkHotKeyTriggerChanged, context, sync);
    QObject::connect(&model_, &AppModel::toggleHotKeyIsEnabledChanged, context, sync);
    QObject::connect(&model_, &AppModel::pushToTalkHotKeyIsEnabledChanged, context, sync);
    QObject::connect(&model_, &AppModel::toggleHotKeyActiveDisplayNameChanged, context, sync);
    QObject::connect(&model_, &AppModel::pushToTalkHotKeyActiveDisplayNameChanged, context, sync);
    QObject::connect(&model_, &AppModel::desktopOffersNoShortcutsChanged, context, sync);
    sync();
    // What the controller's start action shows and allows.
    const auto syncAction = [this] { syncDictationActionFromModel(); };
    // The braced list compiles as long as its signals share one member-pointer type; a signal with
    // other parameters needs its own connect. The interface language is among them because the
    // button's title is localized.
    for (auto signal :
         {&AppModel::phaseChanged, &AppModel::isRecoveryProcessingChanged, &AppModel::isAudioDrainingChanged,
          &AppModel::availableLanguagesChanged, &AppModel::languageIdentifierChanged,
          &AppModel::localSpeechSetupPhaseChanged, &AppModel::interfaceLanguageChanged}) {
        QObject::connect(&model_, signal, context, syncAction);
    }
    // Only a dictation made while the page can be seen is practice.
    QObject::connect(&model_, &AppModel::latestTranscriptChanged, context, [this] {
        if (window_ && window_->isVisible()) receivePracticeDictationFromModel(model_.latestTranscript());
    });
}

void OnboardingWindowController::receivePracticeDictationFromModel(const std::string& text) {
    // A transcript of nothing but whitespace is ignored, so it neither takes the focus from the
    // field nor counts as practice.
    const std::string practice = trimmed(text);
    if (practice.empty()) return;
    // The dictation lands in the field through the state; a field still
    // being edited would keep its own text instead.
    if (window_) {
        // Focus must be cleared before the state changes below, or the field would still count as
        // being edited when the new text arrives.
        if (QWidget* focus = window_->focusWidget(); focus && focus->inherits("QLineEdit")) focus->clearFocus();
    }
    state_->receivePracticeDictation(practice);
}

void OnboardingWindowController::present(WindowShowing showing) {
    if (!window_) return;
    syncHotKeyConfigurationFromModel();
    syncDictationActionFromModel();
    // The language is read from the model at each presentation, so a change made since the last
    // one is taken up.
    state_->resetForPresentation(model_.interfaceLanguage());
    // Presenting a window that is already open finds monitoring on and leaves it alone. After a
    // close it is off, so it restarts with an immediate refresh.
    if (!state_->isPermissionMonitoringEnabled()) {
        state_->setIsPermissionMonitoringEnabled(true);
        state_->refreshPermissions();
    }
    bringForward(*window_, showing);
}

bool OnboardingWindowController::presentAutomaticallyIfNeeded(
    std::optional<OnboardingAutomaticPresentationDecision> decision,
    const std::shared_ptr<platform::foundation::UserDefaults>& defaults, LaunchAtLoginSettings* launchAtLogin) {
    // A decision passed in wins over the policy. `defaults` is dereferenced for the policy and for
    // the flags below, so it must not be null on those paths.
    const OnboardingAutomaticPresentationDecision resolved =
        decision ? *decision : OnboardingPolicy::automaticPresentationDecision(*defaults, false);
    LaunchAtLoginSettings* settings = launchAtLogin ? launchAtLogin : operations_.launchAtLogin();
    // An existing user gets at most the launch-at-login prompt; the window stays closed and the
    // flags below are left untouched.
    if (resolved == OnboardingAutomaticPresentationDecision::existingUser) {
        if (settings) settings->offerExistingUserPrompt(resolved, defaults);
        return false;
    }
    // Recorded before the window shows: quitting during the flow must not
    // bring it back on the next launch.
    writeFlag(*defaults, OnboardingPolicy::automaticPresentationRecordedKey);
    removeFlag(*defaults, OnboardingPolicy::freshInstallationPendingKey);
    present(WindowShowing::withTheLaunch);
    return true;
}

// The flags are written to the controller's own completion defaults, which need not be the store
// given to presentAutomaticallyIfNeeded. Closing comes next and stops permission monitoring
// through windowWillClose, and the completion callback runs last. A failed write does not hold up
// either step.
void OnboardingWindowController::completeAndClose() {
    writeFlag(*completionDefaults_, OnboardingPolicy::automaticPresentationRecordedKey);
    writeFlag(*completionDefaults_, OnboardingPolicy::completedKey);
    removeFlag(*completionDefaults_, OnboardingPolicy::freshInstallationPendingKey);
    if (window_) window_->close();
    if (onCompletePresentation_) onCompletePresentation_();
}

void OnboardingWindowController::windowWillClose() {
    // The check makes a second close harmless: monitoring is switched off once and stays off until
    // the next present().
    if (state_->isPermissionMonitoringEnabled()) state_->setIsPermissionMonitoringEnabled(false);
}

} // namespace velmora
