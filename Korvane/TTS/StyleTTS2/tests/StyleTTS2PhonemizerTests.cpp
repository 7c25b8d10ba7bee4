// The StyleTTS2 English front end over in-memory lexicon tables and the
// English G2P model as scripted bundles (see G2PModelBundles.h): one model
// answers "A" "a" for every word, one answers nothing, and one cannot load.
// The text normalization engine answers nothing, so only the normaliser's
// own rewrites apply.
#include "Korvane/TTS/G2P/G2PModel.h"
#include "Korvane/TTS/Shared/TextNormalizationEngine.h"
#include "Korvane/TTS/StyleTTS2/StyleTTS2Error.h"
#include "Korvane/TTS/StyleTTS2/StyleTTS2Phonemizer.h"
#include "Korvane/TTS/tests/G2PModelBundles.h"
#include "Korvane/tests/TinyModelBundles.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using Table = StyleTTS2Phonemizer::Table;

const char* const g2pVocabulary = R"({
  "grapheme_to_id": {"a": 4},
  "id_to_phoneme": {"4": "A", "5": "a"},
  "bos_token_id": 1, "eos_token_id": 2, "unk_token_id": 3
})";

void writeG2PFolder(const fs::path& models, const std::map<int, int>& script) {
    testing::writeText(models / "kokoro" / "g2p_vocab.json", g2pVocabulary);
    testing::writeG2PEncoder(models / "kokoro");
    testing::writeG2PDecoder(models / "kokoro", script, 8);
}

const Table letterNames = {{"U", {"j", "u"}}, {"S", {"ɛ", "s"}},  {"A", {"A"}},       {"I", {"I"}},
                           {"N", {"ɛ", "n"}}, {"US", {"ʌ", "s"}}, {"AI", {"A", "I"}}, {"NASA", {"n", "æ", "s", "ə"}}};
const Table lowerWords = {{"us", {"ʌ", "s"}},
                          {"day", {"d", "A"}},
                          {"cat", {"k", "a", "t"}},
                          {"hello", {"h", "ə", "l", "O"}},
                          {"don't", {"d", "O", "n", "t"}},
                          {"wellknown", {"w", "ɛ", "l", "n", "O", "n"}},
                          {"two", {"t", "u"}}};

class StyleTTS2PhonemizerTest : public ::testing::Test {
protected:
    void SetUp() override {
        environment.set("HOME", home.path().string());
        environment.unset("CI");
        saved = TextNormalizationEngine::replace({nullptr, nullptr});
        writeG2PFolder(speaking.path(), {{1, 4}, {4, 5}, {5, 2}});
        writeG2PFolder(silent.path(), {{1, 2}});
    }
    void TearDown() override { TextNormalizationEngine::replace(saved); }

    StyleTTS2Phonemizer phonemizer(const fs::path& models, Table caseSensitive = letterNames) const {
        return StyleTTS2Phonemizer(lowerWords, std::move(caseSensitive), std::make_shared<G2PModel>(models));
    }

    platform::testing::ScopedEnvironment environment;
    platform::testing::TemporaryDirectory home, speaking, silent, broken;
    TextNormalizationEngine::Functions saved{};
};

TEST_F(StyleTTS2PhonemizerTest, ResolvesEachTokenByTheFirstSourceThatKnowsIt) {
    const auto front = phonemizer(speaking.path());
    const struct {
        const char* text;
        const char* phonemes;
    } cases[] = {
        // Always spelled, even though the lexicon knows them; "us" is a word.
        {"US", "ju ɛs"},
        {"AI", "eɪ aɪ"},
        {"us", "ʌs"},
        // Initialisms are spelled only when the lexicon has nothing.
        {"NASA", "næsə"},
        {"NSA", "ɛn ɛs eɪ"},
        {"SUNNASU", "eɪa"},
        // Symbols outside the punctuation marks are words for the G2P model.
        {"%", "eɪa"},
        {"(", "eɪa"},
        {"!!!", "! ! !"},
        {"hello, world!", "həloʊ , eɪa !"},
        {"\u201Chello\u201D", "\u201C həloʊ \u201D"},
        {"Hello", "həloʊ"},
        // Capital shorthands expand; a lower-case "a" stays.
        {"day cat", "deɪ kat"},
        {"don't", "doʊnt"},
        {"well-known", "wɛlnoʊn"},
        {"2", "tu"},
        {"  \n ", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(front.phonemize(c.text), c.phonemes) << c.text;
    EXPECT_EQ(front.encode("day"), (std::vector<std::int32_t>{0, 46, 47, 102}));
    EXPECT_EQ(front.encode(" "), (std::vector<std::int32_t>{0}));
}

TEST_F(StyleTTS2PhonemizerTest, WordsWithoutAnyPronunciationPassAsTheirGraphemes) {
    // No answer from the G2P model: the token itself, capitals untouched.
    EXPECT_EQ(phonemizer(silent.path()).phonemize("hello % ABCDEFG"), "həloʊ % ABCDEFG");
    // A G2P model that cannot load fails the word, not the text.
    EXPECT_EQ(phonemizer(broken.path()).phonemize("hello ("), "həloʊ (");
    // Without per-letter entries the override falls back to the lexicon.
    EXPECT_EQ(phonemizer(silent.path(), {{"US", {"ʌ", "s"}}}).phonemize("US"), "ʌs");
}

TEST_F(StyleTTS2PhonemizerTest, TextWithoutAnyResolvedTokenFailsQuotingAtMost40Characters) {
    const std::string symbols(50, '%');
    for (const auto& models : {silent.path(), broken.path()}) {
        try {
            (void)phonemizer(models).phonemize(symbols);
            ADD_FAILURE() << "phonemized symbols only";
        } catch (const StyleTTS2Error& error) {
            EXPECT_EQ(error.kind(), StyleTTS2Error::Kind::phonemizationFailed);
            EXPECT_EQ(error.localizedDescription(), "StyleTTS2 phonemization failed: no words resolved by lexicon or "
                                                    "G2P (input='" +
                                                        std::string(40, '%') + "')");
        }
    }
    // The quote is the text as given, blanks included; short texts whole.
    try {
        (void)phonemizer(silent.path()).phonemize(" #\u00E9");
        ADD_FAILURE() << "phonemized symbols only";
    } catch (const StyleTTS2Error& error) {
        EXPECT_EQ(error.localizedDescription(),
                  "StyleTTS2 phonemization failed: no words resolved by lexicon or G2P (input=' #\u00E9')");
    }
}

TEST(StyleTTS2PhonemizerStatics, ShorthandsAndWordSplitting) {
    EXPECT_EQ(StyleTTS2Phonemizer::expandMisakiShorthand("AIOWYa"), "eɪaɪoʊaʊɔɪa");
    EXPECT_EQ(StyleTTS2Phonemizer::expandMisakiShorthand("bAt"), "beɪt");
    EXPECT_EQ(StyleTTS2Phonemizer::splitWords("it's a well-known fact, (really)!\t42%"),
              (std::vector<std::string>{"it's", "a", "well-known", "fact", ",", "(", "really", ")", "!", "42", "%"}));
    EXPECT_EQ(StyleTTS2Phonemizer::splitWords("caf\u00E9 na\u0308ive"),
              (std::vector<std::string>{"caf\u00E9", "na\u0308ive"}));
    EXPECT_TRUE(StyleTTS2Phonemizer::splitWords(" \n\t").empty());
}

} // namespace
} // namespace korvane
