/*
 * Checks the path from text to prompt ids and from generated ids back to speech codes. Tokenizer
 * tests write small JSON files and read them back through the real loader, covering split
 * patterns, merge ranks, added tokens and malformed input. Prompt tests then use a tokenizer
 * written by the test helper to check the order of the ids, the normalization of text and
 * transcript, the window limit and the speech range. The rest pins the speaker reference format
 * and a few constants.
 */
#include "Korvane/TTS/NeuTTS/NeuTtsBpeTokenizer.h"
#include "Korvane/TTS/NeuTTS/NeuTtsConstants.h"
#include "Korvane/TTS/NeuTTS/NeuTtsPrompt.h"
#include "Korvane/TTS/NeuTTS/testing/NeuTtsTestModels.h"
#include "platform/foundation/JsonCodingError.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using Ids = testing::NeuTtsTestIds;
using Prompt = NeuTtsPrompt;

// Returns a fixed text when nothing is thrown, so a comparison with an expected message fails
// visibly in that case.
std::string failure(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no failure";
}

class NeuTtsTokenizerTest : public ::testing::Test {
protected:
    // The stream is a temporary that closes at the end of its statement, so the file is complete
    // before the tokenizer opens it. Later calls overwrite the same path, and earlier tokenizers
    // stay usable because they have already read it.
    NeuTtsBpeTokenizer make(const std::string& json) {
        const fs::path path = folder / "tokenizer.json";
        std::ofstream(path, std::ios::binary) << json;
        return NeuTtsBpeTokenizer(path);
    }
    // `merges` is the JSON array as text. `extra` is placed after the model object at the root, so
    // it has to begin with its own comma. The bytes C4 A0 are U+0120, which stands for a space in
    // byte-level vocabularies.
    static std::string with(const std::string& merges, const std::string& extra = "") {
        return "{\"model\":{\"vocab\":{\"h\":1,\"e\":2,\"l\":3,\"o\":4,\"he\":5,\"ll\":6,\"hell\":7,\"hello\":8,"
               "\"\xC4\xA0\":9,\"w\":10,\"\xC4\xA0w\":11,\"2\":12,\"0\":13,\"4\":14,\"x\":\"bad\"},\"merges\":" +
               merges + "}" + extra + "}";
    }
    platform::testing::TemporaryDirectory folder;
};

TEST_F(NeuTtsTokenizerTest, SplitPatternSources) {
    const std::string pattern = "[a-z]+";
    const std::string split = "{\"type\":\"Split\",\"pattern\":{\"Regex\":\"" + pattern + "\"}}";
    struct Case {
        std::string preTokenizer;
        std::string expected;
    };
    // Without a pre-tokenizer, or with one that isn't a Split, the default pattern applies. A
    // Split gives its own regex, also when it stands behind another step in a Sequence.
    for (const auto& c : {
             Case{"", std::string(NeuTtsBpeTokenizer::defaultPattern)},
             Case{",\"pre_tokenizer\":{\"type\":\"ByteLevel\"}", std::string(NeuTtsBpeTokenizer::defaultPattern)},
             Case{",\"pre_tokenizer\":" + split, pattern},
             Case{",\"pre_tokenizer\":{\"type\":\"Sequence\",\"pretokenizers\":[{\"type\":\"Digits\"}," + split + "]}",
                  pattern},
         })
        EXPECT_EQ(make(with("[]", c.preTokenizer)).pattern(), c.expected) << c.preTokenizer;
}

TEST_F(NeuTtsTokenizerTest, MergesAsPairsOrStringsRankAlike) {
    const auto strings = make(with(R"(["h e", "l l", "he ll", "hell o"])"));
    const auto pairs = make(with(R"([["h","e"], ["l","l"], ["he","ll"], ["hell","o"]])"));
    EXPECT_EQ(strings.mergeRank(), pairs.mergeRank());
    // The rank is the position in the list, counted from 0, and the key joins both halves with a
    // space whichever form the file uses.
    EXPECT_EQ(strings.mergeRank().at("hell o"), 3);
    // A skipped element uses up its position; a repeated pair keeps the later.
    const auto skipped = make(with(R"([7, "h e", "l l", "h e"])"));
    // The 7 takes position 0 and the pairs take 1, 2 and 3. "h e" appears at 1 and 3 and ends up
    // with 3.
    EXPECT_EQ(skipped.mergeRank().at("l l"), 2);
    EXPECT_EQ(skipped.mergeRank().at("h e"), 3);
    // Non-integer vocabulary values are skipped.
    EXPECT_EQ(strings.vocab().count("x"), 0u);
}

TEST_F(NeuTtsTokenizerTest, PiecesBytesAndVocabulary) {
    const auto tokenizer = make(with(R"(["h e", "l l", "he ll", "hell o", "\u0120 w"])"));
    // The default pattern splits digits one by one.
    EXPECT_EQ(tokenizer.encode("2024"), (std::vector<std::int64_t>{12, 13, 12, 14}));
    // The second word keeps its space as U+0120; "orld" is not in the
    // vocabulary and contributes only what it has ("o", "l").
    EXPECT_EQ(tokenizer.encode("hello world"), (std::vector<std::int64_t>{8, 11, 4, 3}));
    EXPECT_EQ(tokenizer.encode(""), (std::vector<std::int64_t>{}));
}

TEST_F(NeuTtsTokenizerTest, AddedTokensComeFirstInLookupsButNotInEncoding) {
    // "h" has id 1 in the vocabulary and 900 as an added token: tokenId() answers 900, but
    // encode() stays with 1. The last entry has no content and is skipped without an error.
    const auto tokenizer =
        make(with("[]", R"(,"added_tokens":[{"content":"h","id":900},{"content":"<|x|>","id":901},{"id":3}])"));
    EXPECT_EQ(tokenizer.tokenId("h"), 900);
    EXPECT_EQ(tokenizer.tokenId("e"), 2);
    EXPECT_EQ(tokenizer.tokenId("<|x|>"), 901);
    EXPECT_FALSE(tokenizer.tokenId("absent"));
    EXPECT_EQ(tokenizer.encode("h"), (std::vector<std::int64_t>{1}));
}

TEST_F(NeuTtsTokenizerTest, MalformedFiles) {
    EXPECT_EQ(failure([&] { make("[]"); }), "Malformed tokenizer.json: root is not an object");
    // The vocabulary is checked before the merges, and an empty object counts as present, as the
    // next case shows.
    EXPECT_EQ(failure([&] { make(R"({"model":{"merges":[]}})"); }), "Malformed tokenizer.json: missing model.vocab");
    EXPECT_EQ(failure([&] { make(R"({"model":{"vocab":{}}})"); }), "Malformed tokenizer.json: missing model.merges");
    // Text that isn't JSON at all keeps the parser's own error type instead of the "Malformed"
    // message.
    EXPECT_THROW(make("{"), platform::foundation::JsonDecodingError);
}

class NeuTtsPromptTest : public ::testing::Test {
protected:
    // Both prompt inputs go through this tokenizer, whose file gives the ids 10, 11 and 12 to a, b
    // and c, as the expected prompts below show.
    void SetUp() override {
        testing::writeNeuTtsTokenizer(folder / "tokenizer.json");
        tokenizer = std::make_unique<NeuTtsBpeTokenizer>(folder / "tokenizer.json");
    }
    platform::testing::TemporaryDirectory folder;
    std::unique_ptr<NeuTtsBpeTokenizer> tokenizer;
};

TEST_F(NeuTtsPromptTest, EmotionsAndTheTextBody) {
    const Prompt::SpeakerReference reference{{1, 2}, "ab"};
    // Emotion names are case-sensitive, and the message lists the accepted ones.
    EXPECT_EQ(failure([&] { Prompt::buildIds(*tokenizer, "c", reference, "Happy"); }),
              "Unknown emotion 'Happy'. Available: angry, disgusted, fearful, happy, neutral, sad, surprised");
    // "ab c" is one string: "ab", then " c" with its space.
    EXPECT_EQ(Prompt::buildIds(*tokenizer, "c", reference, "neutral"),
              (std::vector<std::int64_t>{Ids::textStart, 10, 11, Ids::space, 12, Ids::textEnd, Ids::generationStart,
                                         Ids::speech0 + 1, Ids::speech0 + 2}));
    // An emotion adds its tag right after the text start. The ids expected here hold no space
    // between transcript and text, unlike the neutral prompt.
    EXPECT_EQ(Prompt::buildIds(*tokenizer, "c", reference, "happy"),
              (std::vector<std::int64_t>{Ids::textStart, Ids::emotionTag("happy"), 10, 11, 12, Ids::textEnd,
                                         Ids::generationStart, Ids::speech0 + 1, Ids::speech0 + 2}));
    // An empty text still builds: the transcript and the encoded space.
    EXPECT_EQ(Prompt::buildIds(*tokenizer, "", reference, "neutral"),
              (std::vector<std::int64_t>{Ids::textStart, 10, 11, Ids::space, Ids::textEnd, Ids::generationStart,
                                         Ids::speech0 + 1, Ids::speech0 + 2}));
}

TEST_F(NeuTtsPromptTest, QuotesAreStraightenedAndTextComposed) {
    EXPECT_EQ(Prompt::normalized("\u2018a\u2019 \u201Cb\u201D"), "'a' \"b\"");
    // The ligature U+FB01 becomes two letters and the fullwidth U+FF41 a plain a, so compatibility
    // forms are folded and not only accents composed.
    EXPECT_EQ(Prompt::normalized("\uFB01 \uFF41"), "fi a");
    const Prompt::SpeakerReference curly{{}, "\u2019"};
    const Prompt::SpeakerReference straight{{}, "'"};
    // The curly quotes sit in both the text and the transcript, so equal ids require that both are
    // normalized.
    EXPECT_EQ(Prompt::buildIds(*tokenizer, "\u201Cx\u201D", curly, "neutral"),
              Prompt::buildIds(*tokenizer, "\"x\"", straight, "neutral"));
}

TEST_F(NeuTtsPromptTest, ThePrefillWindowLimit) {
    // Four framing ids, the encoded space and the reference codes.
    const auto withCodes = [&](std::size_t codes) {
        return Prompt::SpeakerReference{std::vector<std::int64_t>(codes, 7), ""};
    };
    // Text start, space, text end and generation start make 4 ids, and 4 + 764 = 768. The limit
    // itself is still accepted.
    EXPECT_EQ(Prompt::buildIds(*tokenizer, "", withCodes(764), "neutral").size(), 768u);
    // One more code gives 769, which is refused instead of being cut.
    EXPECT_EQ(failure([&] { Prompt::buildIds(*tokenizer, "", withCodes(765), "neutral"); }),
              "Prompt is 769 tokens; prefill window is 768. Use shorter text.");
}

TEST_F(NeuTtsPromptTest, CodesAreTheSpeechTokens) {
    const std::int64_t s0 = Ids::speech0;
    // A code is the id minus that of the first speech token. Ids outside 0 to 65535 after the
    // subtraction are dropped: s0 - 1 lies just below the range and s0 + 65536 just above it.
    EXPECT_EQ(Prompt::extractCodes(*tokenizer, {s0 + 5, s0 - 1, s0 + 65535, s0 + 65536}),
              (std::vector<std::int64_t>{5, 65535}));
    const fs::path bare = folder / "bare.json";
    std::ofstream(bare) << R"({"model":{"vocab":{},"merges":[]}})";
    const NeuTtsBpeTokenizer without(bare);
    // The start of the speech range is looked up in the tokenizer, so a file without that token is
    // an error even when no id would match.
    EXPECT_EQ(failure([&] { Prompt::extractCodes(without, {1}); }),
              "Special token <|speech_0|> missing from tokenizer vocabulary");
    // All the special tokens are missing here, and the emotion's is the one named, so it is looked
    // up before the framing tokens.
    EXPECT_EQ(failure([&] { Prompt::buildIds(without, "a", {{}, "b"}, "sad"); }),
              "Special token <|SAD|> missing from tokenizer vocabulary");
}

TEST(NeuTtsSpeakerReferenceTest, JsonRoundTripAndRequiredKeys) {
    // The codes include both ends of the range, 0 and 65535.
    const Prompt::SpeakerReference reference{{0, 65535, 12}, "Hello there"};
    EXPECT_EQ(Prompt::SpeakerReference::fromJson(reference.toJson()), reference);
    EXPECT_EQ(Prompt::SpeakerReference::fromJson(R"({"text":"x","codes":[1],"extra":true})").codes,
              (std::vector<std::int64_t>{1}));
    // In turn: no text, no codes, a code given as a string, and a root that isn't an object. None
    // of them falls back to a default value.
    for (const std::string json : {R"({"codes":[1]})", R"({"text":"x"})", R"({"text":"x","codes":["1"]})", "[]"})
        EXPECT_THROW(Prompt::SpeakerReference::fromJson(json), platform::foundation::JsonDecodingError) << json;
}

TEST(NeuTtsConstantsTest, CacheShapeAndNames) {
    // The product is the number of values in one layer's key or value cache.
    EXPECT_EQ(NeuTtsConstants::kvHeads * NeuTtsConstants::maxContext * NeuTtsConstants::headDim, 1048576);
    EXPECT_EQ(NeuTtsConstants::speakers(), (std::vector<std::string>{"emily", "paul", "sophie", "steven"}));
    EXPECT_EQ(Prompt::PromptError::unknownSpeaker("Emily").localizedDescription(),
              "Unknown speaker 'Emily'. Available: emily, paul, sophie, steven");
}

} // namespace
} // namespace korvane
