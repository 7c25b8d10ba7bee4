#pragma once

#include "platform/foundation/Locale.h"

#include <string>

namespace velmora {

// The spoken value of the application's switch in the language of the
// place it is shown: German "ein"/"aus", every other language "on"/"off".
struct VelmoraSwitchVoiceOver {
    static std::string value(bool isOn, const platform::foundation::Locale& locale);
};

} // namespace velmora
