/*
 * Cuts a sentence into tokens that remember the space before them, and joins pieces again from
 * those separators. Both halves share that convention: an empty separator means the piece was
 * glued to the one before, and pushDetokenized adds a space of its own only after certain closing
 * marks.
 */
#include "lib/Pretoken.h"

#include "lib/TextUtilities.h"

#include <algorithm>

namespace textnorm {

namespace {

// Tokens keep only a view of their separator, so it must point at storage that outlives them.
constexpr std::string_view noSeparator = "";
constexpr std::string_view spaceSeparator = " ";

bool isEdgePunctuation(char32_t scalar) {
    static constexpr std::u32string_view marks = U"!\"(),.:;?[]`{}";
    return marks.find(scalar) != std::u32string_view::npos;
}

// A full stop, comma or colon is cut at the edges only, so "5:30" stays one token, while "don't"
// becomes "don", "'" and "t".
bool isInnerPunctuation(char32_t scalar) {
    static constexpr std::u32string_view marks = U"!'()?[]{}\u00A7\u2013";
    return marks.find(scalar) != std::u32string_view::npos;
}

// The en dash takes several bytes in UTF-8 and is tested as a suffix; the other marks are single
// bytes.
bool endsWithReattachingPunctuation(std::string_view text) {
    if (text.ends_with("\u2013")) return true;
    if (text.empty()) return false;
    static constexpr std::string_view marks = "!)?]}";
    return marks.find(text.back()) != std::string_view::npos;
}

bool isAsciiLetterOrDigit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

} // namespace

std::vector<Pretoken> pretokenize(std::string_view text) {
    std::vector<Pretoken> tokens;
    bool firstChunk = true;
    for (std::string_view chunk : splitWhitespace(text)) {
        std::string_view separator = firstChunk ? noSeparator : spaceSeparator;
        firstChunk = false;
        // The first token emitted takes the chunk's separator and the rest get none, so tokens
        // must be emitted in text order.
        const auto emit = [&](std::size_t begin, std::size_t end) {
            tokens.push_back({std::string(chunk.substr(begin, end - begin)), separator});
            separator = noSeparator;
        };
        const std::vector<ScalarSpan> spans = scalarSpans(chunk);
        const auto isEdge = [](const ScalarSpan& span) { return isEdgePunctuation(span.scalar); };
        const std::size_t count = spans.size();
        // A chunk of nothing but edge marks has to leave here: the two scans below have no bound
        // of their own and stop only at another character.
        if (std::all_of(spans.begin(), spans.end(), isEdge)) {
            for (const ScalarSpan& span : spans) emit(span.offset, span.offset + span.size);
            continue;
        }
        std::size_t leading = 0;
        while (isEdge(spans[leading])) ++leading;
        std::size_t trailing = count;
        while (isEdge(spans[trailing - 1])) --trailing;
        for (std::size_t index = 0; index < leading; ++index) {
            emit(spans[index].offset, spans[index].offset + spans[index].size);
        }
        // Start of the run not yet emitted. An inner mark closes the run and moves this past
        // itself; two marks in a row leave an empty run, which is skipped.
        std::size_t pending = leading;
        for (std::size_t index = leading; index < trailing; ++index) {
            if (!isInnerPunctuation(spans[index].scalar)) continue;
            if (pending < index) emit(spans[pending].offset, spans[index].offset);
            emit(spans[index].offset, spans[index].offset + spans[index].size);
            pending = index + 1;
        }
        if (pending < trailing) emit(spans[pending].offset, spans[trailing - 1].offset + spans[trailing - 1].size);
        for (std::size_t index = trailing; index < count; ++index) {
            emit(spans[index].offset, spans[index].offset + spans[index].size);
        }
    }
    return tokens;
}

void pushDetokenized(std::string& out, std::string_view separator, std::string_view piece) {
    if (!separator.empty()) {
        out.append(separator);
    } else if (!out.empty() && endsWithReattachingPunctuation(out) && !piece.empty() &&
               isAsciiLetterOrDigit(piece.front())) {
        // The test looks at the end of the output, so converted text ending in such a mark counts
        // too: "a?b" comes back as "a? b", but "don't" is rejoined unchanged because the
        // apostrophe is not among the marks.
        out.push_back(' ');
    }
    out.append(piece);
}

} // namespace textnorm
