#pragma once

#include "platform/foundation/JsonCoding.h"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

namespace korvane {

// One recognized word and the time its first token was emitted.
struct NemotronTranscribeLiteWord {
    std::string text;
    // Seconds from the start of the audio.
    double start = 0;
    // Absent after plain transcription.
    std::optional<std::int64_t> speaker;

    // JSON: "text", "start", then "speaker" only when present; an absent
    // or null "speaker" reads as none. The codec writes keys sorted; the
    // word's own form is `jsonText()`.
    static constexpr auto jsonFields() {
        using platform::foundation::jsonField;
        return std::tuple{jsonField("text", &NemotronTranscribeLiteWord::text),
                          jsonField("start", &NemotronTranscribeLiteWord::start),
                          jsonField("speaker", &NemotronTranscribeLiteWord::speaker)};
    }

    // The word's JSON form, compact, its keys in the order of `jsonFields()`
    // ("text", "start", "speaker"). Throws JsonEncodingError for a start that
    // is not finite.
    std::string jsonText() const;

    // Plain double comparison: a NaN start matches nothing.
    friend bool operator==(const NemotronTranscribeLiteWord&, const NemotronTranscribeLiteWord&) = default;
};

} // namespace korvane
