/*
 * Checks how text is cut into chunks for synthesis: at blank lines first, then after sentences,
 * then at commas, then at white space, going further down only where a piece is still too long.
 * Short neighbours are packed together up to the limit, but never across paragraphs. A word longer
 * than the limit stays whole. The two split helpers return raw pieces, with trailing white space
 * or empty entries that chunk() does not pass on.
 */
#include "Korvane/TTS/Supertonic3/Supertonic3TextChunker.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

using Chunker = Supertonic3TextChunker;
using Chunks = std::vector<std::string>;

// `count` copies of a one-character text.
std::string repeated(std::string_view character, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += character;
    return text;
}

TEST(Supertonic3TextChunkerTest, ChunksByTheCascade) {
    // Two parts and their comma take 48 characters and a third would make 73, so a limit of 70
    // allows two per chunk.
    const std::string part = repeated("p", 23);
    // 100 characters, one sentence: too long, so it is packed at commas.
    const std::string sentence = part + ", " + part + ", " + part + ", " + repeated("q", 24) + ".";
    ASSERT_EQ(sentence.size(), 100u);
    const std::string word = repeated("w", 90);
    // 11 + 59 characters fill the limit exactly; one more forces the cut after the first sentence.
    const std::string exact = "Short one. " + repeated("x", 59);
    ASSERT_EQ(exact.size(), 70u);
    // Japanese without white space after a mark: nothing to cut at.
    const std::string japanese = repeated("\u65E5\u672C\u3001\u8A9E\u3002", 17);

    struct Case {
        std::string text;
        int limit;
        Chunks chunks;
    };
    // With limit 12, "Three. Four." has exactly 12 characters and stays together, while "Three.
    // Fours." has 13 and is split. A comma at a cut is dropped, and "gg" is not joined to the word
    // pieces before it.
    const Case cases[] = {
        {"", 70, {}},
        {" \n\t\n  ", 70, {}},
        {exact, 70, {exact}},
        {exact + "y", 70, {"Short one.", repeated("x", 59) + "y"}},
        {"First paragraph.\n\nSecond one.", 70, {"First paragraph.", "Second one."}},
        {"  A.\n \t \n\n B.  \n\n\n", 70, {"A.", "B."}},
        {"Dr. Smith arrived. He sat down.", 20, {"Dr. Smith arrived.", "He sat down."}},
        {"Version 2.0 is out. Really.", 20, {"Version 2.0 is out.", "Really."}},
        {"Is it? Yes!", 8, {"Is it?", "Yes!"}},
        // A packed chunk of exactly the limit fits.
        {"One. Two. Three. Four.", 12, {"One. Two.", "Three. Four."}},
        {"One. Two. Three. Fours.", 12, {"One. Two.", "Three.", "Fours."}},
        {sentence, 70, {part + ", " + part, part + ", " + repeated("q", 24) + "."}},
        {"aaaa bbbb cccc dddd eeee ffff, gg", 20, {"aaaa bbbb cccc dddd", "eeee ffff", "gg"}},
        {"Intro. " + word + " end", 70, {"Intro.", word, "end"}},
        {word, 70, {word}},
        {japanese, 57, {japanese}},
        // Seventy characters of two scalars each still fit.
        {repeated("e\u0301", 70), 70, {repeated("e\u0301", 70)}},
    };
    for (const auto& c : cases) {
        const auto chunks = Chunker::chunk(c.text, c.limit);
        EXPECT_EQ(chunks, c.chunks) << c.text;
        for (const auto& chunk : chunks) {
            EXPECT_FALSE(chunk.empty());
            EXPECT_NE(chunk.front(), ' ');
            EXPECT_NE(chunk.back(), ' ');
        }
    }
}

TEST(Supertonic3TextChunkerTest, SplitsParagraphsAtBlankLinesKeepingEmptyPieces) {
    // A run of blank lines, even with white space in them, is one cut. Text starting with one
    // gives an empty first piece, but a trailing one adds nothing.
    EXPECT_EQ(Chunker::splitParagraphs("x\n\ny"), (Chunks{"x", "y"}));
    EXPECT_EQ(Chunker::splitParagraphs("x\n \u3000\t\n\n\ny"), (Chunks{"x", "y"}));
    EXPECT_EQ(Chunker::splitParagraphs("\n\nb"), (Chunks{"", "b"}));
    EXPECT_EQ(Chunker::splitParagraphs("a\n\n"), (Chunks{"a"}));
    EXPECT_EQ(Chunker::splitParagraphs("one line\nnext line"), (Chunks{"one line\nnext line"}));
    EXPECT_EQ(Chunker::splitParagraphs(""), (Chunks{""}));
}

TEST(Supertonic3TextChunkerTest, SplitsSentencesAfterMarksAndWhiteSpaceOutsideAbbreviations) {
    // No white space follows the mark inside "2.0", so nothing is cut.
    EXPECT_EQ(Chunker::splitSentences("Version 2.0 is out"), (Chunks{"Version 2.0 is out"}));
    // White space stays with the sentence before it, so the pieces joined give the input back.
    EXPECT_EQ(Chunker::splitSentences("Dr. Smith arrived.  He sat."), (Chunks{"Dr. Smith arrived.  ", "He sat."}));
    // Abbreviations are case-sensitive.
    EXPECT_EQ(Chunker::splitSentences("I met dr. Smith there."), (Chunks{"I met dr. ", "Smith there."}));
    EXPECT_EQ(Chunker::splitSentences("See Ph.D. thesis, e.g. this! Ok?\nNext"),
              (Chunks{"See Ph.D. thesis, e.g. this! ", "Ok?\n", "Next"}));
    EXPECT_EQ(Chunker::splitSentences("Done. "), (Chunks{"Done. "}));
}

} // namespace
} // namespace korvane
