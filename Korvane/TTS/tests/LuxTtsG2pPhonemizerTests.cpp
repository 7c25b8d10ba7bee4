/*
 * Runs whole texts through the converter and compares the phoneme string, so that splitting into
 * clauses, pause places, homographs and phrases are tested together. The fixture builds one
 * converter from a small lexicon and auxiliary file before each test, and most tests are tables of
 * text and expected phonemes. Some of the steps, such as flag words, counters and raw tokens, are
 * also called directly.
 */
#include "Korvane/TTS/LuxTTS/G2P/LuxTtsG2p.h"
#include "LuxTtsG2pFixture.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

using testing::luxAux;

// Mid forms only, except the pause forms of "big" and "cats" ("-p"), so
// that a pause place or a break shows in the word before it.
constexpr const char* phonemizerLexicon =
    "hello\thəlˈoʊ\nworld\twˈɜːld\nwait\twˈeɪt\nwhat\twˈʌt\nexample\tɪɡzˈæmpəl\ncom\tkˈɑːm\nyes\tjˈɛs\n"
    "no\tnˈoʊ\nwell\twˈɛl\nknown\tnˈoʊn\nbig\tbˈɪɡ\t\t\t\tbˈɪɡ-p\ncats\tkˈæts\t\t\t\tkˈæts-p\nand\tˈænd\n"
    "dogs\tdˈɔːɡz\nread\tɹˈiːd\nto\ttˈuː\nnot\tnˈɑːt\nnever\tnˈɛvɚ\nhad\thˈæd\nthe\tðə\ni\tˈaɪ\nin\tɪn\n"
    "front\tfɹˈʌnt\nof\tʌv\nme\tmˈiː\ngoing\tɡˈoʊɪŋ\ngreat\tɡɹˈeɪt\nwow\twˈaʊ\n";

// The converter's flag sets are tiny on purpose: a word outside them, such as "never", has no
// effect on homographs.
class LuxTtsG2pPhonemizer : public ::testing::Test {
protected:
    void SetUp() override {
        // "in front of" has only a mid form and "going to" only a start form limited to the clause
        // end, so the phrase tests can show what happens where no form fits.
        converter.emplace(testing::makeLuxG2p(
            folder.path(), phonemizerLexicon,
            luxAux(R"({"in front of": {"mid": "ɪn fɹˈʌnt əv"},
                       "going to": {"start": "ɡˈoʊɪŋ tə", "flags": ["$atend"]}})",
                   R"({"read": {"past": "ɹˈɛd", "verb": "ɹˈiːd-v", "noun": "ɹˈiːd-n"}})",
                   R"({"verbf": ["to", "i"], "pastf": ["had"], "nounf": ["the"], "verbextend": ["not"],
                       "pause": ["and"]})")));
    }

    platform::testing::TemporaryDirectory folder;
    // Optional because the default constructor would load the shipped resources; SetUp fills it
    // from the folder instead.
    std::optional<LuxTtsG2p> converter;
};

struct PhonemeCase {
    std::string text;
    std::string phonemes;
};

TEST_F(LuxTtsG2pPhonemizer, ClausePunctuationIsWrittenAfterItsClause) {
    // A mark counts as clause punctuation when white space or the end of the text follows. Inside
    // a run of letters "." and "!" are read as words, "," becomes a space, and "?" vanishes and
    // joins its neighbours. A comma, semicolon or colon is written with a space after it, a full
    // stop or question mark without one. Dashes between spaces become ";", while a hyphen there
    // only separates words.
    const PhonemeCase cases[] = {
        {"Hello, world.", "həlˈoʊ, wˈɜːld."},
        {"Hello. World", "həlˈoʊ.wˈɜːld"},
        {"Hello!World?", "həlˈoʊ ˈɛkskləmˌeɪʃən wˈɜːld?"},
        {"Wait… what", "wˈeɪtwˈʌt"},
        {"Wait...what", "wˈeɪtwˈʌt"},
        {"example.com", "ɪɡzˈæmpəl dˈɑːt kˈɑːm"},
        {"wow!great", "wˈaʊ ˈɛkskləmˌeɪʃən ɡɹˈeɪt"},
        {"what?no", "wˈʌtnˈoʊ"},
        {"what? no", "wˈʌt?nˈoʊ"},
        {"yes,no", "jˈɛs nˈoʊ"},
        {"yes — no", "jˈɛs; nˈoʊ"},
        {"yes – no: well", "jˈɛs; nˈoʊ: wˈɛl"},
        {", . hello", ", .həlˈoʊ"},
        {"well-known", "wˈɛlnˈoʊn"},
        {"well - known", "wˈɛl nˈoʊn"},
        {"well -known", "wˈɛl nˈoʊn"},
        {"", ""},
        {"   \n ", ""},
        {"\t#%", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(converter->phonemize(c.text), c.phonemes) << c.text;
}

TEST_F(LuxTtsG2pPhonemizer, PausePlacesAndBreaksChangeTheWordBefore) {
    // In the first case "big" and "cats" are two items before "and", so "cats" takes its pause
    // form. With a quote after "big" the count starts again, "cats" is the only item before "and",
    // and it stays plain.
    const PhonemeCase cases[] = {
        // "and" is a pause place after two items since the clause start.
        {"big cats and dogs", "bˈɪɡ kˈæts-p ˈænd dˈɔːɡz"},
        {"cats and dogs", "kˈæts ˈænd dˈɔːɡz"},
        // ... never as the clause's last item.
        {"big cats and", "bˈɪɡ kˈæts ˈænd"},
        // A quote after a word is a break; it also restarts the count.
        {"big \"cats and dogs\"", "bˈɪɡ-p kˈæts ˈænd dˈɔːɡz"},
        {"big (cats) and dogs", "bˈɪɡ-p kˈæts-p ˈænd dˈɔːɡz"},
        // Opening a clause, a quote sets no break.
        {"\"big cats\"", "bˈɪɡ kˈæts"},
        {"big cats, \"and dogs", "bˈɪɡ kˈæts, ˈænd dˈɔːɡz"},
    };
    for (const auto& c : cases) EXPECT_EQ(converter->phonemize(c.text), c.phonemes) << c.text;
}

TEST_F(LuxTtsG2pPhonemizer, FlagWordsChooseTheHomographOfTheNextWord) {
    // "not" is in "verbextend" and carries the effect of "to" over to "read"; "never" is not, so
    // the lexicon row is used. Capital "I" acts as the flag word "i", but a small "i" does not.
    const PhonemeCase cases[] = {
        {"to read", "tˈuː ɹˈiːd-v"},       {"to not read", "tˈuː nˈɑːt ɹˈiːd-v"},
        {"to never read", "tˈuː nˈɛvɚ ɹˈiːd"}, {"had read", "hˈæd ɹˈɛd"},
        {"the read", "ðə ɹˈiːd-n"},        {"I read", "ˈaɪ ɹˈiːd-v"},
        {"i read", "ˈaɪ ɹˈiːd"},           {"read", "ɹˈiːd"},
    };
    for (const auto& c : cases) EXPECT_EQ(converter->phonemize(c.text), c.phonemes) << c.text;

    // Contractions yield their verb, with either apostrophe: "won’t" gives "will".
    const std::pair<std::string, std::optional<std::string>> flags[] = {
        {"I", "i"},         {"i", std::nullopt}, {"Didn't", "did"}, {"won’t", "will"}, {"can't", "can"},
        {"we'll", "will"},  {"I've", "have"},    {"It's", "is"},    {"Hello", "hello"},
    };
    for (const auto& [word, flag] : flags) EXPECT_EQ(converter->flagWord(word), flag) << word;

    struct KeyCase {
        LuxTtsG2p::Counters counters;
        std::string token;
        std::optional<std::string> key;
    };
    // The first counter wins over the others. The second alone gives "verb" for "Runs" but nothing
    // for "run". With the last two both set, "past" comes before "noun".
    const KeyCase keys[] = {
        {{1, 0, 1, 1}, "x", "verb"}, {{0, 1, 0, 0}, "Runs", "verb"}, {{0, 1, 0, 0}, "run", std::nullopt},
        {{0, 1, 1, 1}, "run", "past"}, {{0, 0, 1, 0}, "run", "noun"}, {{}, "run", std::nullopt},
    };
    for (const auto& k : keys) EXPECT_EQ(k.counters.homographKey(k.token), k.key) << k.token;
}

TEST_F(LuxTtsG2pPhonemizer, PhrasesStandWhereTheyMay) {
    const PhonemeCase cases[] = {
        {"in front of me", "ɪn fɹˈʌnt əv mˈiː"},
        // At the clause end, without a final form, word by word.
        {"In Front Of", "ɪn fɹˈʌnt ʌv"},
        {"going to", "ɡˈoʊɪŋ tə"},
        // A start form marked for the clause end only.
        {"going to me", "ɡˈoʊɪŋ tˈuː mˈiː"},
        // A break inside the words keeps them apart.
        {"in \"front of", "ɪn fɹˈʌnt ʌv"},
    };
    for (const auto& c : cases) EXPECT_EQ(converter->phonemize(c.text), c.phonemes) << c.text;
}

TEST_F(LuxTtsG2pPhonemizer, TokensAreAsciiWordsDigitRunsOrSingleScalars) {
    using Token = LuxTtsG2p::RawToken;
    // Offsets count Unicode scalars, not bytes: "é" takes two bytes in UTF-8 but spans 10 to 11.
    EXPECT_EQ(LuxTtsG2p::rawTokens("Don't 42x é!\n"),
              (std::vector<Token>{{"Don't", 0, 5}, {"42", 6, 8}, {"x", 8, 9}, {"é", 10, 11}, {"!", 11, 12}}));
    // A no-break space separates tokens without becoming one, whereas a tab is a token of its own.
    EXPECT_EQ(LuxTtsG2p::rawTokens("a\u00a0b\tc"), (std::vector<Token>{{"a", 0, 1}, {"b", 2, 3}, {"\t", 3, 4}, {"c", 4, 5}}));
    EXPECT_TRUE(LuxTtsG2p::rawTokens(" \u2028 ").empty());
}

TEST_F(LuxTtsG2pPhonemizer, TextIsNormalizedFirst) {
    // A subfolder keeps the files written by SetUp untouched.
    const auto withNumbers = testing::makeLuxG2p(folder.path() / "numbers", "two\ttˈuː\ncats\tkˈæts\ndoctor\tdˈɑːktɚ\n");
    // The full stop of "Dr." is also the end of the sentence, so it survives the expansion to
    // "doctor".
    EXPECT_EQ(withNumbers.phonemize("2 cats, Dr."), "tˈuː kˈæts, dˈɑːktɚ.");
    // Unnormalized, a digit has no letters to spell.
    EXPECT_EQ(withNumbers.phonemizeNormalized("2 cats"), "kˈæts");
}

} // namespace
} // namespace korvane
