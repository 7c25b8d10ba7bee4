/*
 * Turns the judgement of a recording into a localized sentence: a visitor picks a text key for the
 * alternative held, and L10n looks it up. Usable audio has an empty key, which returns before any
 * lookup.
 */
#include "Velmora/Domain/CapturedAudioAssessment.h"

#include "Velmora/Localization/L10n.h"

namespace velmora {

std::string CapturedAudioAssessment::userMessage(InterfaceLanguage language) const {
    struct Key {
        std::string_view operator()(const TooShort&) const { return "status.too_short_retry"; }
        std::string_view operator()(const Usable&) const { return {}; }
        std::string_view operator()(const NoAudio&) const { return "status.no_audio_mic"; }
        std::string_view operator()(const Unreadable&) const { return "status.recording_finalize_failed"; }
    };
    std::string_view key = std::visit(Key{}, value);
    if (key.empty()) return {};
    return L10n::string(key, language);
}

} // namespace velmora
