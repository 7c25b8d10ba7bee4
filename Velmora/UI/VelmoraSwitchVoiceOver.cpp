/*
 * Picks the spoken word from the locale's language code; an empty code counts as English.
 */
#include "Velmora/UI/VelmoraSwitchVoiceOver.h"

namespace velmora {

std::string VelmoraSwitchVoiceOver::value(bool isOn, const platform::foundation::Locale& locale) {
    std::string code = locale.languageCode();
    if (code.empty()) code = "en";
    if (code == "de") return isOn ? "ein" : "aus";
    return isOn ? "on" : "off";
}

} // namespace velmora
