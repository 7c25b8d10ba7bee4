/*
 * Breaks text into trimmed chunks by trying ever smaller units: paragraphs, sentences, comma
 * parts, words. A paragraph that fits is kept whole; a longer one is packed greedily, and a single
 * piece over the limit drops to the next level through a callback. All levels append to the same
 * list, so the chunks come out in text order, and no chunk spans two paragraphs.
 */
#include "Korvane/TTS/Supertonic3/Supertonic3TextChunker.h"

#include "platform/unicode/RegularExpression.h"
#include "platform/unicode/UnicodeText.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>

namespace korvane {

namespace unicode = platform::unicode;

namespace {

// "\s" in these patterns is Unicode's White_Space, line breaks included.
const std::optional<unicode::RegularExpression>& paragraphSeparator() {
    // Takes in a whole run of blank lines, so "a\n\n\nb" has one separator. With "\r\n" line ends
    // the first "\r" stays on the paragraph before, and chunk trims it off.
    static const auto expression = unicode::RegularExpression::make("\\n\\p{White_Space}*\\n");
    return expression;
}

const std::optional<unicode::RegularExpression>& sentenceEnd() {
    // Whitespace must follow the mark, so "3.14" is not split, and a mark at the very end gives no
    // match; splitSentences adds that tail itself.
    static const auto expression = unicode::RegularExpression::make("([.!?])\\p{White_Space}+");
    return expression;
}

std::string trimmedChunk(std::string_view text) {
    return std::string(unicode::trimmingWhitespacesAndNewlines(text));
}

// Counts what a reader sees as one character: a letter with a combining accent is 1, however many
// bytes it takes.
std::size_t characterCount(std::string_view text) {
    return unicode::graphemeClusterCount(text);
}

// The greedy packer the three levels share: pieces too long for the limit
// go to `tooLong` (the current chunk is flushed first); the others are
// joined with `separator` while the chunk stays within the limit.
void packPieces(const std::vector<std::string>& pieces, std::string_view separator, int maxLen,
                std::vector<std::string>& into, const std::function<void(const std::string&)>& tooLong) {
    // A negative limit would become a huge number when cast to size_t; it counts as 0 instead.
    const auto limit = static_cast<std::size_t>(std::max(maxLen, 0));
    std::string current;
    auto flush = [&] {
        std::string trimmed = trimmedChunk(current);
        if (!trimmed.empty()) into.push_back(std::move(trimmed));
        current.clear();
    };
    for (const auto& raw : pieces) {
        const std::string piece = trimmedChunk(raw);
        if (piece.empty()) continue;
        const std::size_t length = characterCount(piece);
        if (length > limit && tooLong) {
            // The callback appends to the same list, so the text gathered so far has to go out
            // first or the order would change.
            flush();
            tooLong(piece);
        } else if (!current.empty() && characterCount(current) + length + separator.size() > limit) {
            // With a limit of 10, "Hello" and "there" need 5 + 5 + 1 = 11, so "Hello" goes out
            // alone, while "Hello" and "you" need 9 and are joined. The separators are ASCII, so
            // their byte size equals their character count. An overlong piece without a callback
            // also lands here or below and becomes the current chunk.
            into.push_back(current);
            current = piece;
        } else if (!current.empty()) {
            current += separator;
            current += piece;
        } else {
            current = piece;
        }
    }
    flush();
}

std::vector<std::string> commaParts(std::string_view text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The commas themselves are dropped; packPieces writes ", " between the parts it joins. Text
    // without a comma comes back as one part and, if still too long, goes on to the words.
    for (std::size_t comma = text.find(','); comma != std::string_view::npos; comma = text.find(',', start)) {
        parts.emplace_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    parts.emplace_back(text.substr(start));
    return parts;
}

} // namespace

const std::vector<std::string>& Supertonic3TextChunker::abbreviations() {
    // Compared with case, as the end of the text before a break: "Dr." matches, "dr." does not.
    static const std::vector<std::string> list = {"Dr.", "Mr.",   "Mrs.", "Ms.",   "Prof.", "Sr.",  "Jr.",
                                                  "St.", "Ave.",  "Rd.",  "Blvd.", "Dept.", "Inc.", "Ltd.",
                                                  "Co.", "Corp.", "etc.", "vs.",   "i.e.",  "e.g.", "Ph.D."};
    return list;
}

std::vector<std::string> Supertonic3TextChunker::chunk(std::string_view text, int maxLen) {
    std::vector<std::string> chunks;
    const std::string_view trimmed = unicode::trimmingWhitespacesAndNewlines(text);
    if (trimmed.empty()) return chunks;
    const auto limit = static_cast<std::size_t>(std::max(maxLen, 0));
    for (const auto& raw : splitParagraphs(trimmed)) {
        std::string paragraph = trimmedChunk(raw);
        if (paragraph.empty()) continue;
        if (characterCount(paragraph) > limit)
            packSentences(paragraph, maxLen, chunks);
        else
            chunks.push_back(std::move(paragraph));
    }
    return chunks;
}

std::vector<std::string> Supertonic3TextChunker::splitParagraphs(std::string_view text) {
    const auto& separator = paragraphSeparator();
    if (!separator) return {std::string(text)};
    // Matches are given in UTF-16 units but substr needs bytes. In "é\n\nb" the match runs from
    // unit 1 to 3, which is byte 2 to 4.
    const auto offsets = unicode::utf16ByteOffsets(text);
    auto byteAt = [&](std::int64_t unit) { return offsets[static_cast<std::size_t>(unit)]; };
    std::vector<std::string> paragraphs;
    std::size_t start = 0;
    for (const auto& match : separator->matches(text)) {
        const std::size_t matchStart = byteAt(match.location);
        paragraphs.emplace_back(text.substr(start, matchStart - start));
        start = byteAt(match.end());
    }
    if (start < text.size()) paragraphs.emplace_back(text.substr(start));
    // Only an empty text arrives here with nothing collected; it comes back as one empty string.
    if (paragraphs.empty()) return {std::string(text)};
    return paragraphs;
}

std::vector<std::string> Supertonic3TextChunker::splitSentences(std::string_view text) {
    const auto& pattern = sentenceEnd();
    if (!pattern) return {std::string(text)};
    const auto offsets = unicode::utf16ByteOffsets(text);
    auto byteAt = [&](std::int64_t unit) { return offsets[static_cast<std::size_t>(unit)]; };
    const auto& listed = abbreviations();
    std::vector<std::string> sentences;
    std::size_t start = 0;
    for (const auto& match : pattern->matchesWithGroups(text)) {
        const auto& whole = *match.groups[0];
        const std::size_t markAt = byteAt(whole.location);
        // The mark is one ASCII byte.
        const std::string candidate =
            std::string(unicode::trimmingWhitespaces(text.substr(start, markAt - start))) + text[markAt];
        const bool abbreviation = std::any_of(listed.begin(), listed.end(), [&](const std::string& entry) {
            return std::string_view(candidate).ends_with(entry);
        });
        if (abbreviation) continue;
        const std::size_t end = byteAt(whole.end());
        // The whitespace after the mark stays with the sentence, so the pieces put together give
        // the text again; packPieces trims it.
        sentences.emplace_back(text.substr(start, end - start));
        start = end;
    }
    if (start < text.size()) sentences.emplace_back(text.substr(start));
    if (sentences.empty()) return {std::string(text)};
    return sentences;
}

void Supertonic3TextChunker::packSentences(std::string_view text, int maxLen, std::vector<std::string>& into) {
    // What is left of an overlong sentence is flushed inside the nested call, so it is never
    // joined with the sentence after it.
    packPieces(splitSentences(text), " ", maxLen, into,
               [&](const std::string& sentence) { packCommas(sentence, maxLen, into); });
}

void Supertonic3TextChunker::packCommas(std::string_view text, int maxLen, std::vector<std::string>& into) {
    packPieces(commaParts(text), ", ", maxLen, into, [&](const std::string& part) { packWords(part, maxLen, into); });
}

void Supertonic3TextChunker::packWords(std::string_view text, int maxLen, std::vector<std::string>& into) {
    std::vector<std::string> words;
    // Words are joined again with one space, so line breaks and runs of whitespace inside an
    // overlong part do not survive.
    for (const auto word : unicode::splitAtWhitespacesAndNewlines(text)) words.emplace_back(word);
    // A word has no smaller unit: one longer than the limit becomes a chunk
    // of its own.
    packPieces(words, " ", maxLen, into, {});
}

} // namespace korvane
