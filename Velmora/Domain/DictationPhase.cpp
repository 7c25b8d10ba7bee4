/*
 * Converts phases to and from raw values through the jsonNames table and finds their titles by the
 * same names: recording looks up "phase.recording", so a changed raw value also changes the text
 * key.
 */
#include "Velmora/Domain/DictationPhase.h"

#include "Velmora/Localization/L10n.h"
#include "platform/foundation/JsonCoding.h"

namespace velmora {

std::string_view rawValue(DictationPhase phase) {
    return platform::foundation::jsonRawValue(phase);
}

std::optional<DictationPhase> dictationPhaseFromRawValue(std::string_view rawValue) {
    return platform::foundation::jsonEnumFromRawValue<DictationPhase>(rawValue);
}

std::string title(DictationPhase phase, InterfaceLanguage language) {
    return L10n::string("phase." + std::string(rawValue(phase)), language);
}

} // namespace velmora
