// The whole French pass over sentences, with the hand-made lexicon and the
// citation overrides as the only source of pronunciations.

#include "Korvane/TTS/RaruraVav/G2P/French/FrenchPhonology.h"
#include "Korvane/TTS/tests/FrenchLexiconFixture.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

using Pronunciation = FrenchPhonology::Pronunciation;

class FrenchPhonemizerPipelineTest : public ::testing::Test {
protected:
    std::string phonemize(std::string_view text) {
        return FrenchPhonology::phonemize(
            text, [&](const std::string& word) { return lexicon->lookup(word).has_value(); },
            [&](const std::string& word) {
                asked.push_back(word);
                return FrenchPhonology::lookup(word, *lexicon);
            });
    }
    std::shared_ptr<const RaruraVavLexicon> lexicon = testing::frenchTestLexicon();
    std::vector<std::string> asked;
};

TEST_F(FrenchPhonemizerPipelineTest, SentencesComeOutStressedLinkedAndJoined) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        // Elision; a function word is stressed only before a pause or at the end.
        {"jusqu'à la maison", "ʒyska la mɛzˈɔ̃"},
        {"jusqu'à", "ʒyskˈa"},
        {"l'homme", "lˈɔm"},
        {"l' homme", "l ˈɔm"},
        {"le chat de", "lə ʃˈa dˈə"},
        {"de la maison", "də la mɛzˈɔ̃"},
        {"de, la", "dˈə, lˈa"},
        {"avec le chat", "avˌɛk lə ʃˈa"},
        // Compounds with clitics after the verb.
        {"dit-il", "dˈiil"},
        {"fait-il", "fˈɛtil"},
        {"a-t-il", "atil"},
        {"dis-moi", "dˈimwˌa"},
        {"est-ce", "ɛs"},
        // Liaison between words, never across punctuation or an aspirated h.
        {"les amis", "lez amˈi"},
        {"les, amis", "lˈe, amˈi"},
        {"les héros", "le eʁˈo"},
        {"les hibou", "le ibˈu"},
        {"bon ami", "bˈɔ̃n amˈi"},
        {"un ami", "œ̃n amˈi"},
        {"petit enfant", "pətˈit ɑ̃fˈɑ̃"},
        // Whole words from the lexicon, spelled acronyms, phrases.
        {"aujourd'hui", "oʒuʁdɥˈi"},
        {"SNCF", "ˌɛsˌɛnsˌeˈɛf"},
        {"Tout le monde", "tulmˈɔ̃d"},
        {"TOUT le MONDE", "tulmˈɔ̃d"},
        {"tout, le monde", "tˈu, lə mˈɔ̃d"},
        // Typography: curly apostrophes and guillemets, spacing before marks.
        {"l’homme", "lˈɔm"},
        {"«bon»", "“bˈɔ̃”"},
        {"« bon »", "“ bˈɔ̃ ”"},
        {"chat !", "ʃˈa !"},
        {"chat!", "ʃˈa!"},
        {"  chat zorglub chat", "ʃˈa ʃˈa"},
        {"42 %", "%"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(phonemize(c.text), c.expected) << c.text;
}

TEST_F(FrenchPhonemizerPipelineTest, ALexiconWordWithAnApostropheIsNotCutAndLookupsFollowTheTokens) {
    phonemize("aujourd'hui l'homme zorg'ami peut-être");
    EXPECT_EQ(asked, (std::vector<std::string>{"aujourd'hui", "homme", "zorg'ami", "zorg", "ami", "peut", "être"}));
}

TEST_F(FrenchPhonemizerPipelineTest, DigitsVanishAndTwoWordsMeetWithOneSpace) {
    const auto anyWord = [](const std::string& word) { return std::optional(Pronunciation::fromLexicon(word, false)); };
    EXPECT_EQ(FrenchPhonology::phonemize(
                  "a2b", [](const std::string&) { return false; }, anyWord),
              "a b");
}

} // namespace
} // namespace korvane
