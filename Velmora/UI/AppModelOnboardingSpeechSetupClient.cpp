/*
 * Answers the onboarding's questions about speech setup from the controller's current state, and
 * sends the request to start it through the onboarding's operations.
 */
#include "Velmora/UI/AppModelOnboardingSpeechSetupClient.h"

#include "Velmora/App/AppModel.h"
#include "Velmora/UI/OnboardingModelOperations.h"

namespace velmora {

LocalSpeechSetupPhase AppModelOnboardingSpeechSetupClient::localSpeechSetupPhase() const {
    return model_.localSpeechSetupPhase();
}

std::optional<ipc::ParakeetModelSetupProgress> AppModelOnboardingSpeechSetupClient::localSpeechSetupProgress() const {
    return model_.localSpeechSetupProgress();
}

void AppModelOnboardingSpeechSetupClient::prepareLocalSpeechRecognition() {
    operations_.prepareLocalSpeechRecognition();
}

// The failure is put into words at the time of the call, so asking again after a language change
// gives the new language.
std::string AppModelOnboardingSpeechSetupClient::localSpeechSetupFailureMessage(InterfaceLanguage language) const {
    return model_.localSpeechSetupFailure().localizedDescription(language);
}

} // namespace velmora
