/*
 * Splits text into words at U+0020, swaps vocabulary replacements into them and glues a word cut
 * by a window boundary back together. words is the common base: rendering, last-word lookup and
 * the mid-word join work on the pieces it yields. Comparisons that must ignore case and
 * surrounding marks go through normalizedWord, with a caller-chosen set of scalars to trim. The
 * functions keep no state and answer new values, leaving their arguments' text alone.
 */
#include "Korvane/Streaming/SlidingWindowTextAssembly.h"

#include "platform/unicode/UnicodeText.h"

#include <algorithm>
#include <functional>

namespace korvane {

namespace {

using platform::unicode::GeneralCategory;

// Kept apart from isSymbol because the callers trim different sets: renderedLastWord strips
// punctuation and blanks, joiningMidWordStart punctuation and symbols. A comma or hyphen counts
// here, while '+' and '$' do not.
bool isPunctuation(char32_t scalar) {
    switch (platform::unicode::generalCategory(scalar)) {
    case GeneralCategory::connectorPunctuation:
    case GeneralCategory::dashPunctuation:
    case GeneralCategory::openPunctuation:
    case GeneralCategory::closePunctuation:
    case GeneralCategory::initialPunctuation:
    case GeneralCategory::finalPunctuation:
    case GeneralCategory::otherPunctuation:
        return true;
    default:
        return false;
    }
}

bool isSymbol(char32_t scalar) {
    switch (platform::unicode::generalCategory(scalar)) {
    case GeneralCategory::mathSymbol:
    case GeneralCategory::currencySymbol:
    case GeneralCategory::modifierSymbol:
    case GeneralCategory::otherSymbol:
        return true;
    default:
        return false;
    }
}

// Space separators and the tab; line breaks stay.
bool isBlank(char32_t scalar) {
    return scalar == U'\t' || platform::unicode::generalCategory(scalar) == GeneralCategory::spaceSeparator;
}

// Lower-cased, then without the scalars `trimmed` picks at either end.
std::string normalizedWord(std::string_view word, const std::function<bool(char32_t)>& trimmed) {
    // Trimming works on whole scalars rather than UTF-8 bytes, so a multi-byte mark is removed
    // entirely or not at all. Marks inside the word stay, and a word made only of trimmed scalars
    // becomes empty.
    const std::u32string scalars = platform::unicode::unicodeScalars(platform::unicode::lowercased(word));
    std::size_t begin = 0;
    std::size_t end = scalars.size();
    while (begin < end && trimmed(scalars[begin])) ++begin;
    while (end > begin && trimmed(scalars[end - 1])) --end;
    return platform::unicode::fromScalars(std::u32string_view(scalars).substr(begin, end - begin));
}

// Both views point into the text given to splitFirstFragment, so they are valid only as long as
// that text is; joiningMidWordStart copies them into strings before it returns.
struct Split {
    std::string_view fragment;
    std::string_view rest;
};

// The first space-delimited fragment, leading spaces skipped, and what
// follows the spaces after it.
Split splitFirstFragment(std::string_view text) {
    std::size_t start = text.find_first_not_of(' ');
    // Empty or all-space text gives two empty views, which joiningMidWordStart takes as nothing to
    // join.
    if (start == std::string_view::npos) return {};
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) return {text.substr(start), {}};
    std::size_t restStart = text.find_first_not_of(' ', end);
    return {text.substr(start, end - start), restStart == std::string_view::npos ? "" : text.substr(restStart)};
}

std::string joinedBySpaces(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) {
        if (!text.empty()) text += ' ';
        text += word;
    }
    return text;
}

} // namespace

std::vector<std::string> SlidingWindowTextAssembly::words(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t position = 0;
    while (position < text.size()) {
        std::size_t end = text.find(' ', position);
        if (end == std::string_view::npos) end = text.size();
        if (end > position) pieces.emplace_back(text.substr(position, end - position));
        // Steps past the space. After the last piece end equals the text size, so position becomes
        // size + 1 and the loop ends. Two adjacent spaces make end equal position, and no empty
        // piece is stored: "a  b" gives "a" and "b".
        position = end + 1;
    }
    return pieces;
}

std::string SlidingWindowTextAssembly::renderingReplacements(std::string_view text,
                                                             const std::vector<RescoringResult>& replacements) {
    // Going through words collapses runs of spaces and drops outer ones in the result, even when
    // no replacement applies. Replacements run in list order, each seeing the words left by those
    // before it.
    std::vector<std::string> textWords = words(text);
    for (const RescoringResult& replacement : replacements) {
        if (!replacement.shouldReplace || !replacement.replacementWord || replacement.replacementWord->empty())
            continue;
        const std::vector<std::string> span = words(replacement.originalWord);
        // Guards the unsigned subtraction below: a span longer than the text would wrap around,
        // and an empty one would match anywhere.
        if (span.empty() || span.size() > textWords.size()) continue;
        // The latest occurrence: a window's text ends with what it heard last.
        for (std::size_t start = textWords.size() - span.size() + 1; start-- > 0;) {
            // Exact comparison, case and punctuation included. The countdown tests before it
            // decrements, so start 0 is tried without wrapping: 5 words and a span of 2 try 3, 2,
            // 1, 0. A replacement whose words are not found changes nothing.
            if (!std::equal(span.begin(), span.end(), textWords.begin() + static_cast<std::ptrdiff_t>(start))) continue;
            const auto first = textWords.begin() + static_cast<std::ptrdiff_t>(start);
            *first = VocabularyRescorer::preservingBoundaryPunctuation(*replacement.replacementWord, span);
            // The first matched word now holds the whole replacement, so the rest of the span
            // goes. A replacement of several words remains a single element, which a later
            // replacement cannot match in part. The break then keeps it to one occurrence and
            // leaves the loop before the shortened vector is indexed again.
            textWords.erase(first + 1, first + static_cast<std::ptrdiff_t>(span.size()));
            break;
        }
    }
    return joinedBySpaces(textWords);
}

std::optional<std::string>
SlidingWindowTextAssembly::renderedLastWord(std::string_view rawText, std::string_view renderedText,
                                            const std::vector<RescoringResult>& replacements) {
    const std::vector<std::string> rawWords = words(rawText);
    if (rawWords.empty()) return std::nullopt;
    const auto trimmed = [](char32_t scalar) { return isPunctuation(scalar) || isBlank(scalar); };
    const std::string lastRaw = normalizedWord(rawWords.back(), trimmed);
    // Walks backwards so that the latest rescoring of the word wins. Since lastRaw comes from a
    // single word, an original of several words does not match it, and the rendered text's last
    // word answers instead.
    for (auto it = replacements.rbegin(); it != replacements.rend(); ++it) {
        if (!it->shouldReplace || normalizedWord(it->originalWord, trimmed) != lastRaw) continue;
        if (it->replacementWord && !it->replacementWord->empty()) return *it->replacementWord;
        // The latest match decides even when it carries no replacement text; older matches are not
        // consulted.
        break;
    }
    const std::vector<std::string> renderedWords = words(renderedText);
    if (renderedWords.empty()) return std::nullopt;
    return renderedWords.back();
}

std::vector<std::int64_t> SlidingWindowTextAssembly::applyGlobalFrameOffset(std::vector<std::int64_t> frames,
                                                                            std::int64_t windowStartSample) {
    // Integer division: a window starting at sample 12800 has offset 10, so local frame 3 becomes
    // 13, while a start of 1279 gives 0 and leaves the frames as they are.
    const std::int64_t offset = windowStartSample / samplesPerEncoderFrame;
    if (offset == 0) return frames;
    for (std::int64_t& frame : frames) frame += offset;
    return frames;
}

std::string SlidingWindowTextAssembly::appendingVolatile(std::string_view volatileText, std::string_view text,
                                                         std::string_view separator) {
    std::string joined(volatileText);
    if (!joined.empty() && !text.empty()) joined += separator;
    joined += text;
    return joined;
}

std::pair<std::string, std::string> SlidingWindowTextAssembly::joiningMidWordStart(std::string_view previous,
                                                                                   std::string_view windowText,
                                                                                   std::string_view rawWindowText,
                                                                                   std::string_view previousRawWord) {
    const Split window = splitFirstFragment(windowText);
    const auto unchanged = [&] { return std::pair{std::string(previous), std::string(windowText)}; };
    if (window.fragment.empty()) return unchanged();
    // A replacement changed the window's first word: it is a word of its own.
    if (splitFirstFragment(rawWindowText).fragment != window.fragment) return unchanged();

    // Measures the fragment's leading run free of punctuation and symbols, the part that continues
    // the cut word. For "netes," that is 5 scalars, leaving "," as the remainder.
    const std::u32string fragment = platform::unicode::unicodeScalars(window.fragment);
    std::size_t coreLength = 0;
    while (coreLength < fragment.size() && !isPunctuation(fragment[coreLength]) && !isSymbol(fragment[coreLength]))
        ++coreLength;

    // By default the whole fragment is appended without a space: previous "play" and window "ing,
    // now" give "playing," and "now". A fragment that opens with a mark has no core and is also
    // appended whole.
    std::string appended(window.fragment);
    if (coreLength > 0) {
        const std::vector<std::string> previousWords = words(previous);
        const std::string lastPrevious = previousWords.empty() ? std::string() : previousWords.back();
        const auto trimmed = [](char32_t scalar) { return isPunctuation(scalar) || isSymbol(scalar); };
        // The previous word was rendered as a vocabulary term: the window's
        // continuation of the raw word belongs to the term already, only
        // its trailing punctuation is new.
        if (normalizedWord(lastPrevious, trimmed) != normalizedWord(previousRawWord, trimmed))
            appended = platform::unicode::fromScalars(std::u32string_view(fragment).substr(coreLength));
    }
    return {std::string(previous) + appended, std::string(window.rest)};
}

} // namespace korvane
