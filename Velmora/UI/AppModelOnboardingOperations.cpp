#include "Velmora/UI/AppModelOnboardingOperations.h"

#include "Velmora/App/AppModel.h"

namespace velmora {

std::map<HotKeySlot, GlobalHotKeyTrigger> AppModelOnboardingOperations::activeHotKeyTriggers() const {
    return model_.activeHotKeyTriggers();
}

void AppModelOnboardingOperations::prepareLocalSpeechRecognition() {
    model_.prepareLocalSpeechRecognition();
}

void AppModelOnboardingOperations::setInterfaceLanguage(InterfaceLanguage language) {
    // While the guide is shown the controller re-translates in place instead
    // of restarting the program.
    model_.setInterfaceLanguage(language);
}

void AppModelOnboardingOperations::toggleDictation() {
    model_.toggleDictation(std::nullopt);
}

} // namespace velmora
