#pragma once

#include "Velmora/HotKeys/GlobalHotKeyTrigger.h"
#include "Velmora/HotKeys/HotKeySlot.h"
#include "Velmora/Localization/InterfaceLanguage.h"

#include <map>

namespace velmora {

class LaunchAtLoginSettings;

// What the onboarding asks of the application controller beyond its
// published properties: the shortcuts really installed, the local speech
// setup, the interface-language change (which may restart the program), a
// dictation started from the guide and the launch-at-login settings.
class OnboardingModelOperations {
public:
    virtual ~OnboardingModelOperations() = default;

    virtual std::map<HotKeySlot, GlobalHotKeyTrigger> activeHotKeyTriggers() const = 0;
    virtual void prepareLocalSpeechRecognition() = 0;
    virtual void setInterfaceLanguage(InterfaceLanguage language) = 0;
    // The start and stop action of the dashboard, for the practice page of a
    // desktop that offers no shortcuts.
    virtual void toggleDictation() = 0;
    // Null where the desktop offers no login item.
    virtual LaunchAtLoginSettings* launchAtLogin() const = 0;
};

} // namespace velmora
