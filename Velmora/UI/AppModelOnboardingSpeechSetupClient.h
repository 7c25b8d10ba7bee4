/*
 * Gives the onboarding a narrow view of speech setup by joining two borrowed objects: the model
 * for phase, progress and failure, the operations for starting the setup.
 */
#pragma once

#include "Velmora/Shell/OnboardingSpeechSetupClient.h"

namespace velmora {

class AppModel;
class OnboardingModelOperations;

// The application controller's local speech setup, as the onboarding sees
// it.
class AppModelOnboardingSpeechSetupClient final : public OnboardingSpeechSetupClient {
public:
    // Both are kept as references and have to outlive this client.
    AppModelOnboardingSpeechSetupClient(AppModel& model, OnboardingModelOperations& operations)
        : model_(model), operations_(operations) {}

    LocalSpeechSetupPhase localSpeechSetupPhase() const override;
    std::optional<ipc::ParakeetModelSetupProgress> localSpeechSetupProgress() const override;
    void prepareLocalSpeechRecognition() override;
    std::string localSpeechSetupFailureMessage(InterfaceLanguage language) const override;

private:
    AppModel& model_;
    OnboardingModelOperations& operations_;
};

} // namespace velmora
