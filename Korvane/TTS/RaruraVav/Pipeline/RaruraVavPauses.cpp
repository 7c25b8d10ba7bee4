/*
 * Turns pause marks in a phoneme text into silence of a set length. spans groups the marks into
 * token ranges, apply stretches or shrinks the predicted durations of those tokens and returns the
 * frames to quiet, and silence flattens the pitch and noise curves there. The durations given to
 * silence must be those apply has changed, or the frames no longer line up. split uses the same
 * spans to cut a text in two after a pause.
 */
#include "Korvane/TTS/RaruraVav/Pipeline/RaruraVavPauses.h"

#include "Korvane/TTS/RaruraVav/RaruraVavError.h"
#include "platform/unicode/UnicodeText.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace korvane {

namespace {

// An unlisted character gives no value, which is not the same as 0: a mark listed with 0 still
// forms a span.
std::optional<std::int32_t> tableValue(const RaruraVavPauses::PauseTable& pauses, std::string_view character) {
    const auto found = pauses.find(character);
    if (found == pauses.end()) return std::nullopt;
    return found->second;
}

} // namespace

std::vector<RaruraVavPauses::Span> RaruraVavPauses::spans(std::string_view phonemes, const RaruraVavVocab& vocab,
                                                          const std::optional<Sources>& sources,
                                                          const PauseTable& pauses) {
    std::vector<Span> result;
    if (pauses.empty()) return result;
    const std::u32string scalars = platform::unicode::unicodeScalars(phonemes);
    std::int64_t position = 0;
    std::optional<Span> open;
    for (std::size_t index = 0; index < scalars.size(); ++index) {
        const auto offset = static_cast<std::int64_t>(index);
        const char32_t scalar = scalars[index];
        const std::string character = platform::unicode::fromScalars(std::u32string_view(&scalar, 1));
        // A scalar outside the vocabulary makes no token, so it neither advances position nor ends
        // an open span. The first one inside it gets position 1, which leaves index 0 of the
        // durations free.
        if (vocab.map().find(character) == vocab.map().end()) continue;
        ++position;
        // Whitespace extends an open span but cannot start one. With "," listed at 10 and "a, b"
        // fully in the vocabulary, the span has tokens 2 to 4, scalars 1 to 3 (ends excluded) and
        // 10 frames.
        if (platform::unicode::isWhiteSpace(scalar)) {
            if (open) {
                open->tokens.upperBound = position + 1;
                open->scalars.upperBound = offset + 1;
            }
            continue;
        }
        std::optional<std::int32_t> length;
        // With sources, an offset that has no entry is no pause even if the table lists its
        // character. Where there is one, the source character is looked up first and the phoneme
        // after it.
        if (sources) {
            const auto source = sources->find(offset);
            if (source != sources->end()) {
                length = tableValue(pauses, source->second);
                if (!length) length = tableValue(pauses, character);
            }
        } else {
            length = tableValue(pauses, character);
        }
        if (!length) {
            if (open) result.push_back(*open);
            open.reset();
            continue;
        }
        if (!open) open = Span{{position, position}, 0, {offset, offset}};
        open->tokens.upperBound = position + 1;
        open->scalars.upperBound = offset + 1;
        // Adjacent marks share one pause of the longest length, not the sum: 8 and 12 give 12.
        open->frames = std::max(open->frames, *length);
    }
    if (open) result.push_back(*open);
    return result;
}

std::vector<RaruraVavPauses::Range> RaruraVavPauses::apply(const std::vector<Span>& spans,
                                                           std::vector<std::int32_t>& durations) {
    std::vector<Range> lengthened;
    for (const Span& span : spans) {
        const Range tokens = span.tokens;
        if (tokens.isEmpty() || tokens.lowerBound < 0 ||
            tokens.upperBound > static_cast<std::int64_t>(durations.size()))
            continue;
        std::int64_t sum = 0;
        for (std::int64_t index = tokens.lowerBound; index < tokens.upperBound; ++index) sum += durations[index];
        const std::int64_t count = tokens.upperBound - tokens.lowerBound;
        const std::int64_t target = std::max<std::int64_t>(span.frames, count);
        // The first token takes the whole shortfall: 2 and 1 with 10 frames wanted become 9 and 1.
        if (sum < target) {
            // Bounded by the target, which fits the duration type.
            const std::int64_t grown = durations[tokens.lowerBound] + (target - sum);
            durations[tokens.lowerBound] =
                static_cast<std::int32_t>(std::min<std::int64_t>(grown, std::numeric_limits<std::int32_t>::max()));
            lengthened.push_back(tokens);
        } else {
            // Tokens shrink from the front, down to 1 each, until the excess is used up: 6 and 5
            // with 4 wanted become 1 and 3. Such spans are not reported for silencing.
            std::int64_t excess = sum - target;
            for (std::int64_t index = tokens.lowerBound; index < tokens.upperBound && excess > 0; ++index) {
                const std::int64_t give =
                    std::min<std::int64_t>(std::max<std::int64_t>(durations[index] - 1, 0), excess);
                durations[index] = static_cast<std::int32_t>(durations[index] - give);
                excess -= give;
            }
        }
    }
    if (lengthened.empty()) return {};
    // Built after every span is settled, since each change shifts the frames behind it. totals[i]
    // is the frame at which token i starts.
    std::vector<std::int64_t> totals(durations.size() + 1, 0);
    for (std::size_t index = 0; index < durations.size(); ++index) totals[index + 1] = totals[index] + durations[index];
    std::vector<Range> frames;
    for (const Range& tokens : lengthened) {
        // One frame is left at each edge: with durations 1, 3, 9, 1, tokens 2 to 4 cover frames 4
        // to 14, and 5 to 13 is returned. A span of two frames leaves nothing.
        const Range range{totals[tokens.lowerBound] + 1, totals[tokens.upperBound] - 1};
        if (!range.isEmpty()) frames.push_back(range);
    }
    return frames;
}

void RaruraVavPauses::silence(std::vector<float>& f0, std::vector<float>& n, const std::vector<Range>& frames,
                              const std::vector<std::int32_t>& durations) {
    std::int64_t total = 0;
    for (const std::int32_t duration : durations) total += duration;
    const auto length = static_cast<std::int64_t>(f0.size());
    // The test of total comes first, so no remainder by zero is taken; it also ensures that
    // durations is not empty for front and back below.
    if (total <= 0 || f0.empty() || f0.size() != n.size() || length % total != 0)
        throw RaruraVavError::unexpectedOutputShape(
            "prosody", "F0/N at a multiple of " + std::to_string(total) + " frames",
            "F0 " + std::to_string(f0.size()) + ", N " + std::to_string(n.size()));
    // Curve points per frame: 28 points over 14 frames give 2, so frames 5 to 13 become points 10
    // to 26.
    const std::int64_t k = length / total;
    // A steady noise level taken from the edges of the utterance, where the
    // model usually predicts near-silence.
    const std::int64_t head = std::clamp<std::int64_t>(std::int64_t{durations.front()} * k, 0, length);
    const std::int64_t tail = std::clamp<std::int64_t>(std::int64_t{durations.back()} * k, 0, length);
    std::vector<float> edges(n.begin(), n.begin() + head);
    edges.insert(edges.end(), n.end() - tail, n.end());
    float fill = 0;
    if (!edges.empty()) {
        std::sort(edges.begin(), edges.end());
        // The median, so a few loud points at the edges do not raise the level; for an even count
        // it is the upper of the two middle values.
        fill = edges[edges.size() / 2];
    }
    for (const Range& range : frames) {
        // Ranges past the curves cannot come from `apply` on these durations; they are left alone.
        const std::int64_t start = std::max<std::int64_t>(range.lowerBound * k, 0);
        const std::int64_t end = std::min(range.upperBound * k, length);
        for (std::int64_t index = start; index < end; ++index) {
            f0[index] = 0;
            n[index] = fill;
        }
    }
}

std::optional<std::vector<RaruraVavPauses::Piece>> RaruraVavPauses::split(std::string_view phonemes,
                                                                          const std::vector<Span>& spans,
                                                                          const std::optional<Sources>& sources) {
    const std::u32string scalars = platform::unicode::unicodeScalars(phonemes);
    const auto count = static_cast<std::int64_t>(scalars.size());
    const std::int64_t middle = count / 2;
    std::optional<std::int64_t> cut;
    for (const Span& span : spans) {
        const std::int64_t end = span.scalars.upperBound;
        if (end <= 0 || end >= count) continue;
        // The end nearest to the middle wins, and a tie keeps the earlier span: of ends 6 and 13
        // in 20 scalars, 13 is chosen, 3 away from 10.
        if (!cut || std::llabs(end - middle) < std::llabs(*cut - middle)) cut = end;
    }
    if (!cut) return std::nullopt;
    const auto piece = [&](std::int64_t start, std::int64_t end) {
        Piece result{platform::unicode::fromScalars(std::u32string_view(scalars).substr(
                         static_cast<std::size_t>(start), static_cast<std::size_t>(end - start))),
                     std::nullopt};
        // Offsets are rebased to the piece: 15 after a cut at 13 becomes 2. Absent sources stay
        // absent, because spans reads an empty map as no pauses at all.
        if (sources) {
            Sources own;
            for (const auto& [offset, character] : *sources)
                if (offset >= start && offset < end) own.emplace(offset - start, character);
            result.sources = std::move(own);
        }
        return result;
    };
    return std::vector<Piece>{piece(0, *cut), piece(*cut, count)};
}

} // namespace korvane
