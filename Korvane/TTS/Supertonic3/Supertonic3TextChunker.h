#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// Cuts text into the chunks Supertonic3 synthesises one at a time: blank
// lines separate paragraphs, which are never joined; a paragraph longer than
// the limit is packed greedily from its sentences, a sentence longer than
// the limit from its comma-separated parts, and such a part from its words.
// A single word longer than the limit stays whole. Lengths count
// user-perceived characters; a chunk of exactly the limit fits. The caller
// picks the limit (57 for "ko" and "ja", 70 otherwise); the chunker knows
// nothing of languages.
struct Supertonic3TextChunker {
    Supertonic3TextChunker() = delete;

    // Full stops after these (case-sensitive) end no sentence.
    static const std::vector<std::string>& abbreviations();

    // The chunks in text order, each trimmed and none empty; none for blank
    // text. `maxLen` is positive.
    static std::vector<std::string> chunk(std::string_view text, int maxLen);

    // Pieces between blank lines ("\n", any white space, "\n"), empty pieces
    // included; the whole text when there is no separator.
    static std::vector<std::string> splitParagraphs(std::string_view text);
    // Pieces ending after ".", "!" or "?" and the white space that follows,
    // unless the mark ends one of the abbreviations; the whole text when
    // nothing ends a sentence.
    static std::vector<std::string> splitSentences(std::string_view text);
    static void packSentences(std::string_view text, int maxLen, std::vector<std::string>& into);
    // Parts are rejoined with ", "; a chunk that ends at a part boundary
    // carries no comma.
    static void packCommas(std::string_view text, int maxLen, std::vector<std::string>& into);
    static void packWords(std::string_view text, int maxLen, std::vector<std::string>& into);
};

} // namespace korvane
