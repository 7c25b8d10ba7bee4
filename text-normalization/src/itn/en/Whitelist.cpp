/*
 * Swaps fixed spoken phrases for the written forms in one table. parse applies the table in order
 * to a running copy of the text, so the other words survive, and answers nothing when no entry
 * applied. isPhrase only tests whether a text is exactly one phrase; the sentence search asks it
 * before parse, while normalizeInner calls parse directly.
 */
#include "itn/en/Whitelist.h"

#include "lib/TextUtilities.h"
#include "platform/unicode/UnicodeText.h"

#include <algorithm>
#include <array>
#include <vector>

namespace textnorm::itn::en::whitelist {

namespace {

// Matching relies on a non-empty, lower-case ASCII spoken form: the text is lower-cased before the
// comparison, and findPhrase counts one character per phrase byte. The written form must not be
// empty either, as parse reads its first character.
struct Replacement {
    std::string_view spoken;
    std::string_view written;
    // When set, parse applies the entry only if the phrase is the entire trimmed text, so "r t x"
    // inside a longer text stays as spoken.
    bool wholeText = false;
};

constexpr std::array<Replacement, 12> replacements = {{
    {"l g a eleven fifty", "LGA 1150"},
    {"p c i e x eight", "PCIe x8", true},
    {"s and p five hundred", "S&P 500"},
    {"seven eleven", "7-eleven"},
    {"cat five e", "CAT5e", true},
    {"c u d n n", "cuDNN", true},
    {"r t x", "RTX", true},
    {"for example", "e.g."},
    {"doctor", "dr."},
    {"misses", "mrs."},
    {"mister", "mr."},
    {"saint", "st."},
}};

bool isLetterOrDigit(char32_t scalar) {
    return platform::unicode::isAlphanumeric(scalar);
}

// Whether one character of the text is the (ASCII) phrase character when
// letter case is ignored.
bool matchesIgnoringCase(char32_t scalar, char phraseCharacter) {
    if (scalar < 0x80) {
        char c = static_cast<char>(scalar);
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return c == phraseCharacter;
    }
    // Lower-casing may give an ASCII letter (the Kelvin sign gives "k") or several characters, so
    // whole strings are compared.
    return platform::unicode::lowercased(platform::unicode::fromScalars(std::u32string(1, scalar))) ==
           std::string(1, phraseCharacter);
}

struct ByteRange {
    std::size_t offset = 0;
    std::size_t size = 0;
};

// The first occurrence of the phrase that stands as words of its own:
// "doctor" in "doctorate" or "misses" in "dismisses" is no title.
std::optional<ByteRange> findPhrase(std::string_view text, std::string_view phrase) {
    const std::vector<ScalarSpan> spans = scalarSpans(text);
    // Written as a sum because the unsigned difference would wrap for a text shorter than the
    // phrase.
    for (std::size_t start = 0; start + phrase.size() <= spans.size(); ++start) {
        if (start > 0 && isLetterOrDigit(spans[start - 1].scalar)) continue;
        std::size_t index = 0;
        while (index < phrase.size() && matchesIgnoringCase(spans[start + index].scalar, phrase[index])) ++index;
        if (index < phrase.size()) continue;
        const std::size_t end = start + phrase.size();
        if (end < spans.size() && isLetterOrDigit(spans[end].scalar)) continue;
        const std::size_t offset = spans[start].offset;
        return ByteRange{offset, spans[end - 1].offset + spans[end - 1].size - offset};
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> parse(std::string_view text) {
    const std::string lower = lowercased(text);
    const std::string_view whole = trimmed(lower);
    std::string result(text);
    bool replaced = false;
    for (const Replacement& replacement : replacements) {
        if (replacement.wholeText) {
            if (whole == replacement.spoken) return std::string(replacement.written);
            continue;
        }
        // The lower-cased original is only a quick filter; the position must come from the running
        // result, whose offsets shift with each replacement.
        if (lower.find(replacement.spoken) == std::string::npos) continue;
        const auto match = findPhrase(result, replacement.spoken);
        if (!match) continue;
        std::string written(replacement.written);
        // A capital carries over to a form that starts with a small letter: in "Doctor smith" the
        // 6 bytes at offset 0 become "Dr.", while "7-eleven" has no first letter to raise.
        if (startsWithUppercase(std::string_view(result).substr(match->offset)) && written.front() >= 'a' &&
            written.front() <= 'z') {
            written.front() = static_cast<char>(written.front() - 'a' + 'A');
        }
        result.replace(match->offset, match->size, written);
        replaced = true;
    }
    // Only a replacement makes the text a whitelist phrase; an unchanged
    // text must go on to the number classes.
    if (!replaced) return std::nullopt;
    return result;
}

bool isPhrase(std::string_view text) {
    const std::string_view phrase = trimmed(text);
    // ASCII text is compared letter by letter without a lower-cased copy:
    // the sentence search asks for every span.
    if (std::all_of(phrase.begin(), phrase.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return std::any_of(replacements.begin(), replacements.end(), [&](const Replacement& replacement) {
            // The sizes must agree first, because this std::equal reads as many characters from
            // the phrase as the text has.
            return phrase.size() == replacement.spoken.size() &&
                   std::equal(phrase.begin(), phrase.end(), replacement.spoken.begin(), [](char typed, char spoken) {
                       return (typed >= 'A' && typed <= 'Z' ? typed - 'A' + 'a' : typed) == spoken;
                   });
        });
    }
    const std::string lower = lowercased(phrase);
    for (const Replacement& replacement : replacements) {
        if (lower == replacement.spoken) return true;
    }
    return false;
}

} // namespace textnorm::itn::en::whitelist
