/*
 * Tests the steps that turn a single word, compound or phrase into its spoken form, without
 * running a whole text. A Context built by hand says where the item stands and what follows it,
 * and the tests pass it to the form-choosing methods. The fixture's converter reads a small
 * lexicon in which a few words have special forms, so the result shows which form was picked. The
 * static helpers for splitting, plurals, stress and first sounds are checked at the end.
 */
#include "Korvane/TTS/LuxTTS/G2P/LuxTtsG2p.h"
#include "LuxTtsG2pFixture.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

using Context = LuxTtsG2p::Context;
using Row = LuxTtsG2p::Row;
using testing::luxAux;

// Lets the tables give a context as positional arguments in the order of its fields. `next` is the
// first sound of what follows, and nullopt means that nothing is known to follow.
Context context(bool atEnd, bool atStart, std::optional<std::string> next, bool nextIsBreak, bool stressedAfter) {
    return Context{atEnd, atStart, std::move(next), nextIsBreak, stressedAfter};
}

// A small lexicon; letters have names for a, b, c, i, n and s only.
class LuxTtsG2pWordForms : public ::testing::Test {
protected:
    // Writes to the same two files on each call, so a second call in a test replaces them. The
    // extra lines come last, and as a later lexicon line replaces an earlier one, they can also
    // override a word listed here.
    LuxTtsG2p g2p(const std::string& extraLines = "", const std::string& flagSets = "{}") {
        return testing::makeLuxG2p(folder.path(),
                                   "nasa\tnˈæsə\n"
                                   "a\tə\tˈeɪ\tə\n"
                                   "read\tɹˈiːd\n"
                                   "cat\tkˈæt\n"
                                   "bus\tbˈʌs\n"
                                   "dog\tdˈɔːɡ\n"
                                   "phone\tfˈoʊn\n"
                                   "well\twˈɛl\n"
                                   "known\tnˈoʊn\t\t\t\t\tnˈoʊn-start\n"
                                   "kind\tkˈaɪnd\n"
                                   "of\tʌv\tˈʌv\n" +
                                       extraLines,
                                   luxAux("{}", R"({"read": {"past": "ɹˈɛd", "verb": "ɹˈiːd-verb"}})", flagSets));
    }

    platform::testing::TemporaryDirectory folder;
};

TEST_F(LuxTtsG2pWordForms, RowFormsFollowTheirContext) {
    const auto converter = g2p();
    // The values name the columns in order: mid, final, weak, before a vowel, before a pause,
    // clause start, before ɹ.
    const Row full{"m", "f", "u", "v", "p", "s", "r"};
    // Without final, weak and pause forms, to show the fallback to the mid form.
    const Row plain{"m", std::nullopt, std::nullopt, "v", std::nullopt, "s", "r"};
    struct Case {
        const char* what;
        Row row;
        Context context;
        bool allowStart;
        std::string form;
    };
    // The cases overlap on purpose to fix the order of choice. The clause end beats both the weak
    // and the start form, and the weak form beats the start form. A break rules out the weak form
    // and also linking: "plain" before a break gives "m" although ɹ follows and it stands at the
    // clause start.
    const Case cases[] = {
        {"the clause end wins over the weak form", full, context(true, true, std::nullopt, false, false), true, "f"},
        {"no final form at the end", plain, context(true, false, "ə", false, false), true, "m"},
        {"weak with nothing stressed after", full, context(false, true, "ə", false, false), true, "u"},
        {"no weak form before a stressed word", full, context(false, false, std::nullopt, false, true), true, "m"},
        {"no weak form before a break", full, context(false, false, std::nullopt, true, false), true, "p"},
        {"before a break without a pause form", plain, context(false, true, "ɹ", true, false), true, "m"},
        {"before ɹ", full, context(false, false, "ɹ", false, true), true, "r"},
        {"before a vowel", full, context(false, false, "ə", false, true), true, "v"},
        {"before a consonant", full, context(false, false, "k", false, true), true, "m"},
        {"at the clause start", full, context(false, true, "k", false, true), true, "s"},
        {"start form not allowed", full, context(false, true, "k", false, true), false, "m"},
        // Weak forms before a vowel link as their full forms do.
        {"linking ɹ", {"ðɛɚ", std::nullopt, "ðɚ", "ðɛɚɹ"}, context(false, false, "ɪ", false, false), true, "ðɚɹ"},
        {"flapped t", {"ðæt", std::nullopt, "ðət", "ðæɾ"}, context(false, false, "ɪ", false, false), true, "ðəɾ"},
        {"other vowel form", {"tuː", std::nullopt, "tə", "tʊ"}, context(false, false, "ɪ", false, false), true, "tə"},
        {"linking only before a vowel", {"ðæt", std::nullopt, "ðət", "ðæɾ"}, context(false, false, "k", false, false),
         true, "ðət"},
        {"weak form not ending like the full one", {"ðæt", std::nullopt, "ðə", "ðæɾ"},
         context(false, false, "ɪ", false, false), true, "ðə"},
    };
    for (const auto& c : cases) EXPECT_EQ(converter.rowForm(c.row, c.context, c.allowStart), c.form) << c.what;
}

TEST_F(LuxTtsG2pWordForms, WordsAreSpelledHomographedLookedUpOrGuessed) {
    const auto converter = g2p();
    // Has its own subfolder, so the files of the first converter are not overwritten.
    const auto allcaps = testing::makeLuxG2p(folder.path() / "allcaps", "nasa\tnˈæsə\n",
                                             luxAux("{}", "{}", R"({"allcaps": ["nasa"]})"));
    // A consonant and a stressed word follow, which rules out the linking and weak forms and
    // leaves the mid form.
    const Context middle = context(false, false, "k", false, true);
    struct Case {
        const LuxTtsG2p* converter;
        std::string word;
        std::optional<std::string> homographKey;
        std::string form;
    };
    // A word in capitals is spelled even if its lower-case form is listed, unless "allcaps" names
    // it. In spelling, the last letter takes the main stress and the others the secondary one; "Z"
    // has no name here, so "AZ" ends in a bare stress mark. "read" has no "noun" homograph and
    // falls back to its row. Unlisted words are tried as a stem with "s", then as parts at
    // capitals, and "bac", which offers neither, is spelled.
    const Case cases[] = {
        {&converter, "NASA", std::nullopt, "ˌɛnˌeɪˌɛsˈeɪ"},
        {&allcaps, "NASA", std::nullopt, "nˈæsə"},
        {&converter, "Nasa", std::nullopt, "nˈæsə"},
        {&converter, "A", std::nullopt, "ə"},
        {&converter, "AB", std::nullopt, "ˌeɪbˈiː"},
        {&converter, "AZ", std::nullopt, "ˌeɪˈ"},
        {&converter, "read", "past", "ɹˈɛd"},
        {&converter, "Read", "verb", "ɹˈiːd-verb"},
        {&converter, "read", "noun", "ɹˈiːd"},
        {&converter, "cats", std::nullopt, "kˈæts"},
        {&converter, "dogs", std::nullopt, "dˈɔːɡz"},
        {&converter, "dogs'", std::nullopt, "dˈɔːɡz"},
        {&converter, "bus's", std::nullopt, "bˈʌsɪz"},
        {&converter, "Dog’s", std::nullopt, "dˈɔːɡz"},
        {&converter, "iPhone", std::nullopt, "ˈaɪ fˈoʊn"},
        {&converter, "CatDog", std::nullopt, "kˈæt dˈɔːɡ"},
        {&converter, "bac", std::nullopt, "bˌiːˌeɪsˈiː"},
        {&converter, "NASAs", std::nullopt, "nˈæsəz"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.converter->wordForm(c.word, c.homographKey, middle), c.form) << c.word;
    // "A" is one character: never spelled, whatever follows.
    EXPECT_EQ(converter.wordForm("A", std::nullopt, context(true, false, std::nullopt, false, false)), "ˈeɪ");
}

TEST_F(LuxTtsG2pWordForms, CompoundsUseTheirOwnRowElseTheirParts) {
    const Context middle = context(false, true, "k", false, true);
    const auto split = g2p();
    // The compound stands at the clause start and "known" has a start form, yet its mid form is
    // expected: a later part does not count as starting the clause.
    EXPECT_EQ(split.selectHyph({"well", "known"}, std::nullopt, middle), "wˈɛlnˈoʊn");
    EXPECT_EQ(split.selectHyph({"well", "AB"}, std::nullopt, middle), "wˈɛlˌeɪbˈiː");
    EXPECT_EQ(split.selectHyph({"cat", "dogs", "well"}, std::nullopt, middle), "kˈætdˈɔːɡzwˈɛl");
    // A row for the hyphenated spelling is used whole, which here gives "known" a secondary stress
    // that joining the parts would not.
    const auto listed = g2p("well-known\twˈɛlnˌoʊn\n");
    EXPECT_EQ(listed.selectHyph({"well", "known"}, std::nullopt, middle), "wˈɛlnˌoʊn");
}

TEST_F(LuxTtsG2pWordForms, PhrasesPickTheFormOfTheirPlace) {
    const auto converter = g2p();
    // Distinct values for the forms, in the order mid, capitalised mid, final, before a vowel,
    // start, capitalised start, before ɹ.
    const LuxTtsG2p::PhraseEntry every{"m", "M", "f", "v", "s", "S", "r", false, {"kind", "of"}};
    const std::vector<std::string> lower = {"kind", "of"}, capital = {"Kind", "of"};
    struct Case {
        const char* what;
        std::vector<std::string> words;
        bool atEnd, atStart;
        std::optional<std::string> next;
        bool nextIsBreak;
        std::string form;
    };
    // Unlike in a single word's row, the start form beats the final one: the first case is at both
    // ends and gives "S". Capitals matter only for the start and mid forms, so a capitalised
    // phrase before a vowel still gives "v". A break prevents linking, hence "M" although a vowel
    // follows.
    const Case cases[] = {
        {"capitalised start", capital, true, true, "ə", false, "S"},
        {"start", lower, false, true, "ə", false, "s"},
        {"end", lower, true, false, std::nullopt, false, "f"},
        {"before ɹ", lower, false, false, "ɹ", false, "r"},
        {"before a vowel", capital, false, false, "ə", false, "v"},
        {"before a break", capital, false, false, "ə", true, "M"},
        {"middle", lower, false, false, "k", false, "m"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(converter.selectPhrase(every, c.words, c.atEnd, c.atStart, c.next, c.nextIsBreak), c.form)
            << c.what;

    // At a clause end without its own final form a phrase is read word by
    // word, the last word in its final form.
    const LuxTtsG2p::PhraseEntry midOnly{"kˈaɪndəv", {}, {}, {}, {}, {}, {}, false, {"kind", "of"}};
    // "of" is read as "ˈʌv", its final form, and not as its mid form "ʌv".
    EXPECT_EQ(converter.selectPhrase(midOnly, lower, true, false, std::nullopt, false), "kˈaɪnd ˈʌv");
    // The words read are those passed in, not the entry's own, and an unlisted one is spelled.
    EXPECT_EQ(converter.selectPhrase(midOnly, {"kind", "AB"}, true, false, std::nullopt, false), "kˈaɪnd ˌeɪbˈiː");
}

TEST_F(LuxTtsG2pWordForms, SpellingAndSoundHelpers) {
    struct Split {
        std::string word;
        std::vector<std::string> parts;
    };
    // In a run of capitals the last one starts the next part if a small letter follows, so
    // "XMLParser" splits before "P". An apostrophe stays with the part before it, and digits are
    // split one by one.
    const Split splits[] = {
        {"XMLParser", {"XML", "Parser"}}, {"iPhone", {"i", "Phone"}},   {"McDonald", {"Mc", "Donald"}},
        {"abc", {"abc"}},                 {"ABC", {"ABC"}},             {"O'Neil", {"O'", "Neil"}},
        {"abc12", {"abc", "1", "2"}},     {"", {}},
    };
    for (const auto& s : splits) EXPECT_EQ(LuxTtsG2p::camelParts(s.word), s.parts) << s.word;

    // The ending follows the last sound: "ɪz" after a hissing one, "s" after another voiceless
    // one, otherwise "z". An empty pronunciation stays empty.
    const std::pair<std::string, std::string> plurals[] = {
        {"", ""}, {"kæt", "kæts"}, {"bʌs", "bʌsɪz"}, {"dɔːɡ", "dɔːɡz"}, {"bʊʃ", "bʊʃɪz"}, {"ɡɑːɹɑːʒ", "ɡɑːɹɑːʒɪz"}};
    for (const auto& [pronunciation, plural] : plurals) EXPECT_EQ(LuxTtsG2p::suffixS(pronunciation), plural);

    // An existing stress mark is replaced where it stands, so "bˌiː" keeps its consonant in front.
    // A name without a mark gets one at the front, and an empty name yields the mark alone.
    EXPECT_EQ(LuxTtsG2p::letterNameWithStress("ˈeɪ", "ˌ"), "ˌeɪ");
    EXPECT_EQ(LuxTtsG2p::letterNameWithStress("bˌiː", "ˈ"), "bˈiː");
    EXPECT_EQ(LuxTtsG2p::letterNameWithStress("ŋ", "ˌ"), "ˌŋ");
    EXPECT_EQ(LuxTtsG2p::letterNameWithStress("", "ˈ"), "ˈ");
    // Stress marks are skipped, since the choice of a linking form depends on the sound behind
    // them.
    EXPECT_EQ(LuxTtsG2p::firstPhone("ˈaɪ"), "a");
    EXPECT_EQ(LuxTtsG2p::firstPhone("ˌˈ"), std::nullopt);
    EXPECT_EQ(LuxTtsG2p::firstPhone(""), std::nullopt);
    // Characters that are not letters are dropped before the stress is set, so "b" counts as the
    // last letter despite the "!".
    EXPECT_EQ(g2p().spellLetters("a-b!"), "ˌeɪbˈiː");
    EXPECT_EQ(g2p().spellLetters("42"), "");
}

} // namespace
} // namespace korvane
