#pragma once

#include "Velmora/UI/OnboardingModelOperations.h"

namespace velmora {

class AppModel;

// The onboarding's operations carried out by the application controller
// itself, with the login-item settings the dashboard shows as well (one
// model of the switch and of the existing-user prompt for the whole run).
class AppModelOnboardingOperations final : public OnboardingModelOperations {
public:
    AppModelOnboardingOperations(AppModel& model, LaunchAtLoginSettings* launchAtLogin)
        : model_(model), launchAtLogin_(launchAtLogin) {}

    std::map<HotKeySlot, GlobalHotKeyTrigger> activeHotKeyTriggers() const override;
    void prepareLocalSpeechRecognition() override;
    void setInterfaceLanguage(InterfaceLanguage language) override;
    void toggleDictation() override;
    LaunchAtLoginSettings* launchAtLogin() const override { return launchAtLogin_; }

private:
    AppModel& model_;
    LaunchAtLoginSettings* launchAtLogin_;
};

} // namespace velmora
