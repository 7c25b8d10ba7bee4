/*
 * Converts voices to and from their short names and builds the path of each voice's style file.
 */
#include "Korvane/TTS/Supertonic3/Supertonic3Voice.h"

#include "platform/unicode/UnicodeText.h"

namespace korvane::Supertonic3Voices {

std::string_view rawValue(Supertonic3Voice voice) {
    static constexpr std::array<std::string_view, 10> names = {"F1", "F2", "F3", "F4", "F5",
                                                               "M1", "M2", "M3", "M4", "M5"};
    // The enumerator's value is the index, so the names must keep the order of the enum: m1 is 5
    // and gives "M1".
    return names[static_cast<std::size_t>(voice)];
}

std::optional<Supertonic3Voice> fromRawValue(std::string_view text) {
    for (auto voice : allCases)
        if (rawValue(voice) == text) return voice;
    return std::nullopt;
}

std::optional<Supertonic3Voice> fromName(std::string_view name) {
    // The stored names are upper case, so raising the input is enough to ignore case.
    return fromRawValue(platform::unicode::uppercased(name));
}

std::string fileName(Supertonic3Voice voice) {
    return "voice_styles/" + std::string(rawValue(voice)) + ".json";
}

} // namespace korvane::Supertonic3Voices
