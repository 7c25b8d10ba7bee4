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

} // namespace velmora
