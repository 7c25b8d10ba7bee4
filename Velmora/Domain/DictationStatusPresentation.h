#pragma once

#include "Velmora/Localization/InterfaceLanguage.h"

#include <string>
#include <string_view>

namespace velmora {

struct DictationStatusPresentation {
    // The title shown for a finished delivery, chosen from the controller's
    // status detail: a copy for pasting by hand gives "common.copied", an
    // insertion gives "phase.delivered", anything else "phase.idle". The
    // detail is matched against the known texts in `language` and against
    // the German prefixes "Kopiert" and "Eingefügt".
    static std::string deliveryTitle(std::string_view statusDetail, InterfaceLanguage language);
};

} // namespace velmora
