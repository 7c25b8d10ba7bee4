#pragma once

#include "Velmora/Localization/InterfaceLanguage.h"

#include <exception>
#include <string>

namespace velmora {

// The one sentence the user reads about any failure: errors the user can act
// on get their own words, everything else a general apology, never a raw
// system message.
struct CustomerFacingErrorPolicy {
    static std::string message(std::exception_ptr error, InterfaceLanguage language);
};

} // namespace velmora
