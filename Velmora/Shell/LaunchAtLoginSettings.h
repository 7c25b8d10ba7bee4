#pragma once

#include "Velmora/Shell/OnboardingAutomaticPresentationDecision.h"
#include "Velmora/System/LaunchAtLoginController.h"
#include "Velmora/System/LaunchAtLoginState.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace platform::foundation {
class UserDefaults;
}

namespace velmora {

// The model behind the launch-at-login switch: mirrors the login item,
// registers or unregisters it on request, keeps the reason of a failed
// request until the system shows what was asked for, and offers existing
// users a one-time prompt to turn launch at login on. Main thread only.
class LaunchAtLoginSettings {
public:
    using ObserverToken = std::uint64_t;

    // Marks the prompt as answered or dismissed in a preferences store.
    static constexpr const char* promptSeenKey = "velmoraLaunchAtLoginPromptSeenV1";

    // An autostart entry never waits for approval, so by default there are
    // no settings to open; a desktop with such a panel can pass its opener.
    LaunchAtLoginSettings(LaunchAtLoginController& controller,
                          std::shared_ptr<platform::foundation::UserDefaults> defaults,
                          std::function<void()> openSystemSettingsAction = {});

    // Published state: every assignment tells the observers, in the order
    // they were added.
    const LaunchAtLoginState& state() const { return state_; }
    const std::optional<std::string>& errorKey() const { return errorKey_; }
    bool showsExistingUserPrompt() const { return showsExistingUserPrompt_; }
    ObserverToken addObserver(std::function<void()> observer);
    void removeObserver(ObserverToken token);

    LaunchAtLoginController& controller() const { return controller_; }
    const std::shared_ptr<platform::foundation::UserDefaults>& defaults() const { return defaults_; }
    // Opens the desktop's settings of startup applications.
    void openSystemSettings() const;

    void refresh();
    // Never throws: a failure shows in errorKey() and state().
    void setEnabled(bool enabled);
    // `defaults` absent means the model's own store.
    void offerExistingUserPrompt(OnboardingAutomaticPresentationDecision automaticDecision,
                                 std::shared_ptr<platform::foundation::UserDefaults> defaults = nullptr);
    void dismissExistingUserPrompt();

private:
    LaunchAtLoginState currentServiceState() const;
    void publishState(const LaunchAtLoginState& state);
    void publishErrorKey(std::optional<std::string> errorKey);
    void publishShowsExistingUserPrompt(bool shows);
    void notifyObservers();

    LaunchAtLoginController& controller_;
    std::shared_ptr<platform::foundation::UserDefaults> defaults_;
    std::function<void()> openSystemSettingsAction_;
    LaunchAtLoginState state_;
    std::optional<std::string> errorKey_;
    bool showsExistingUserPrompt_ = false;
    std::optional<bool> failedDesiredState_;
    std::shared_ptr<platform::foundation::UserDefaults> promptDefaults_;
    std::map<ObserverToken, std::function<void()>> observers_;
    ObserverToken nextToken_ = 1;
};

} // namespace velmora
