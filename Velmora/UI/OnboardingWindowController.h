#pragma once

#include "Velmora/Shell/OnboardingAutomaticPresentationDecision.h"
#include "Velmora/Shell/OnboardingPermissionClient.h"
#include "Velmora/Shell/OnboardingSpeechSetupClient.h"
#include "Velmora/UI/WindowPresentation.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform::foundation {
class UserDefaults;
}

namespace velmora {

class AppModel;
class LaunchAtLoginSettings;
class OnboardingModelOperations;
class OnboardingState;
class OnboardingView;

// The onboarding's window: 640 by 540 at first, never smaller than 600 by
// 500; closing it only hides it.
class OnboardingWindow : public QWidget {
public:
    OnboardingWindow();
    std::function<void()> onClose;

protected:
    void closeEvent(QCloseEvent* event) override;
};

// Owns the one onboarding window and its state for the whole run: keeps the
// state in step with the controller, presents the window on request or on a
// fresh installation, and records completion.
class OnboardingWindowController {
public:
    // Built on first use over the shared controller; the application binds
    // its controller operations and permissions here first.
    static OnboardingWindowController& shared();
    static std::function<std::unique_ptr<OnboardingWindowController>()>& sharedFactory();
    // Whether the shared window is on screen; false before it was first
    // used, which this does not trigger.
    static bool sharedWindowIsVisible();

    // Without a speech-setup client the controller's own setup is shown and
    // its progress forwarded.
    OnboardingWindowController(AppModel& model, OnboardingModelOperations& operations,
                               std::shared_ptr<OnboardingPermissionClient> permissionClient,
                               std::shared_ptr<OnboardingSpeechSetupClient> speechSetupClient,
                               std::shared_ptr<platform::foundation::UserDefaults> completionDefaults,
                               std::function<void()> onCompletePresentation);
    ~OnboardingWindowController();
    OnboardingWindowController(const OnboardingWindowController&) = delete;
    OnboardingWindowController& operator=(const OnboardingWindowController&) = delete;

    void present(WindowShowing showing = WindowShowing::answeringTheUser);
    // True when it showed the window, which comes with the launch. Without a decision, the first-run rule
    // is applied to `defaults` without remembering anything; without
    // settings, the controller's own are used.
    bool presentAutomaticallyIfNeeded(std::optional<OnboardingAutomaticPresentationDecision> decision,
                                      const std::shared_ptr<platform::foundation::UserDefaults>& defaults,
                                      LaunchAtLoginSettings* launchAtLogin = nullptr);
    void completeAndClose();

    void syncHotKeyConfigurationFromModel();
    void syncDictationActionFromModel();
    void receivePracticeDictationFromModel(const std::string& text);

    OnboardingState& state() const { return *state_; }
    OnboardingWindow* window() const { return window_.get(); }
    OnboardingView& view() const { return *view_; }

private:
    void bindModelUpdates(bool forwardsSpeechUpdatesFromModel);
    void windowWillClose();

    AppModel& model_;
    OnboardingModelOperations& operations_;
    std::shared_ptr<platform::foundation::UserDefaults> completionDefaults_;
    std::function<void()> onCompletePresentation_;
    std::unique_ptr<OnboardingState> state_;
    std::unique_ptr<OnboardingWindow> window_;
    OnboardingView* view_ = nullptr;
    // Keeps the model's subscriptions; they end with it.
    std::unique_ptr<QObject> subscriptions_;
};

} // namespace velmora
