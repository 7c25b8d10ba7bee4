#pragma once

#include "platform/foundation/Locale.h"

#include <vector>

namespace velmora {

// The locales the platform's speech services can transcribe on this
// machine: the recognizer's and the dictation service's.
struct AppleLocaleSupportSnapshot {
    std::vector<platform::foundation::Locale> speechLocales;
    std::vector<platform::foundation::Locale> dictationLocales;
};

} // namespace velmora
