/*
 * Checks how token timings are joined into words and that a word survives a trip through JSON. A
 * token that begins with the word mark or a space opens a new word, and other tokens extend the
 * current one, which runs from its first token's start to its last token's end.
 */
#include "Korvane/ASR/WordTiming.h"
#include "Korvane/tests/RecognizerTestSupport.h"
#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/JsonReader.h"
#include "platform/foundation/JsonWriter.h"

#include <gtest/gtest.h>

using korvane::buildWordTimings;
using korvane::TokenTiming;
using korvane::WordTiming;

namespace {

using korvane::testing::sentencepiece::mark;

// The second and last fields are the same for each token, since the cases differ only in text and
// times.
TokenTiming timing(std::string token, double start, double end) {
    return TokenTiming{std::move(token), 0, start, end, 1.0f};
}

} // namespace

TEST(WordTiming, TokensJoinIntoWords) {
    struct Case {
        const char* name;
        std::vector<TokenTiming> tokens;
        std::vector<WordTiming> words;
    };
    // "hello" takes its start, 0, from "hel" and its end, 0.16, from "lo".
    const std::vector<WordTiming> helloWorld = {{"hello", 0, 0.16}, {"world", 0.16, 0.24}};
    // Skipped tokens leave no trace in the times: the pad ends at 9, yet "hello" still ends at
    // 0.16. A bare mark does not lend its start to the next word, and a word that is blank after
    // trimming is dropped.
    const std::vector<Case> cases = {
        {"marked pieces",
         {timing(mark + "hel", 0, 0.08), timing("lo", 0.08, 0.16), timing(mark + "world", 0.16, 0.24)},
         helloWorld},
        {"timing texts with spaces",
         {timing(" hel", 0, 0.08), timing("lo", 0.08, 0.16), timing(" world", 0.16, 0.24)},
         helloWorld},
        {"blank and pad change nothing",
         {timing(" hel", 0, 0.08), timing("lo", 0.08, 0.16), timing("<blank>", 0.16, 0.2), timing("<pad>", 0.2, 9),
          timing("", 0.2, 9), timing(" world", 0.16, 0.24)},
         helloWorld},
        {"single unmarked token", {timing("solo", 1, 2)}, {{"solo", 1, 2}}},
        {"empty list", {}, {}},
        {"bare mark then a token", {timing(mark, 0, 0.08), timing("next", 0.08, 0.16)}, {{"next", 0.08, 0.16}}},
        {"words are trimmed of spaces and tabs",
         {timing(mark + " a\t", 0, 1), timing(" \xE3\x80\x80", 1, 2), timing(" b", 2, 3)},
         {{"a", 0, 1}, {"b", 2, 3}}},
        {"a mark carrying a combining accent continues the word",
         {timing(" a", 0, 1), timing(mark + "\xCC\x81"
                                            "b",
                                     1, 2)},
         {{"a" + mark +
               "\xCC\x81"
               "b",
           0, 2}}},
    };
    for (const Case& c : cases) EXPECT_EQ(buildWordTimings(c.tokens), c.words) << c.name;
}

TEST(WordTiming, EncodesWithItsFieldNames) {
    const WordTiming word{"hello", 0, 0.16};
    const std::string text = platform::foundation::writeJson(platform::foundation::encodeJson(word));
    // The keys come in alphabetical order and a whole number has no decimal point, so the text can
    // be compared exactly.
    EXPECT_EQ(text, R"({"endTime":0.16,"startTime":0,"word":"hello"})");
    EXPECT_EQ(platform::foundation::decodeJson<WordTiming>(platform::foundation::parseJson(text)), word);
}
