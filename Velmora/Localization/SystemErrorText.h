#pragma once

#include "Velmora/Localization/InterfaceLanguage.h"

#include <string>

namespace velmora {

// A system error (an errno value) in the user's words and language, for a
// message that names why a file operation failed: the common ones by what
// they mean, any other as "system error" and its number. The system's own
// texts are English whatever the interface says, so they are never shown.
struct SystemErrorText {
    // A clause without a full stop, to stand after a colon of a sentence.
    static std::string localizedDescription(int code, InterfaceLanguage language);
};

} // namespace velmora
