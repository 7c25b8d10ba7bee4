#pragma once

#include "Korvane/TTS/RaruraVav/Assets/RaruraVavVocab.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane {

// Fixed, silent pauses at chosen punctuation: found in the phoneme string
// before synthesis, forced onto the predicted durations after the duration
// stage, and written into the pitch and noise curves after the prosody stage.
class RaruraVavPauses {
public:
    // A half-open range.
    struct Range {
        std::int64_t lowerBound = 0;
        std::int64_t upperBound = 0;
        bool isEmpty() const { return upperBound <= lowerBound; }
        bool operator==(const Range&) const = default;
    };

    struct Span {
        // Id positions; position 0 is the leading framing id.
        Range tokens;
        std::int32_t frames = 0;
        // Unicode-scalar offsets in the phoneme string, skipped scalars included.
        Range scalars;
        bool operator==(const Span&) const = default;
    };

    // Scalar offset in the phoneme string → the written character that produced it.
    using Sources = std::map<std::int64_t, std::string>;
    // Character → pause length in acoustic frames.
    using PauseTable = std::map<std::string, std::int32_t, std::less<>>;

    RaruraVavPauses() = delete;

    static std::vector<Span> spans(std::string_view phonemes, const RaruraVavVocab& vocab,
                                   const std::optional<Sources>& sources, const PauseTable& pauses);

    // Forces each span to its length in `durations` (one count per id
    // position) and returns the duration frames to silence.
    static std::vector<Range> apply(const std::vector<Span>& spans, std::vector<std::int32_t>& durations);

    // Writes silence into the pitch curve and a steady noise level into the
    // noise curve over `frames`; throws `unexpectedOutputShape` and changes
    // nothing when the curves do not fit the durations.
    static void silence(std::vector<float>& f0, std::vector<float>& n, const std::vector<Range>& frames,
                        const std::vector<std::int32_t>& durations);

    struct Piece {
        std::string phonemes;
        std::optional<Sources> sources;
        bool operator==(const Piece&) const = default;
    };

    // Cuts the phoneme string in two at the span end nearest its middle;
    // nothing when no span ends strictly inside the string.
    static std::optional<std::vector<Piece>> split(std::string_view phonemes, const std::vector<Span>& spans,
                                                   const std::optional<Sources>& sources);
};

} // namespace korvane
