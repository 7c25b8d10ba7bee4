/*
 * Maps each kind of permission failure to one localization key, from which both the generic German
 * description and the description in a chosen language are looked up.
 */
#include "Velmora/System/PermissionError.h"

#include "Velmora/Localization/L10n.h"

namespace velmora {

// The German text is fixed at construction; the overload taking a language looks its text up anew
// from the kind.
PermissionError::PermissionError(Kind kind)
    : velmora::Error(L10n::string(localizationKey(kind), InterfaceLanguage::german)), kind_(kind) {}

std::string_view PermissionError::localizationKey(Kind kind) {
    switch (kind) {
    case Kind::microphoneDenied:
        return "permission.error.microphone_denied";
    case Kind::microphoneRequestTimedOut:
        return "permission.error.microphone_timeout";
    case Kind::microphoneUnavailable:
        return "permission.error.microphone_unavailable";
    case Kind::speechRecognitionDenied:
        return "permission.error.speech_denied";
    case Kind::speechRecognitionRequestTimedOut:
        return "permission.error.speech_timeout";
    }
    // Reached only by a value outside the enumeration.
    return "permission.error.microphone_denied";
}

std::string PermissionError::localizedDescription(InterfaceLanguage language) const {
    return L10n::string(localizationKey(kind_), language);
}

} // namespace velmora
