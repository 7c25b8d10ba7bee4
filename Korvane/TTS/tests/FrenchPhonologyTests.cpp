// The French rules word by word: stress marks, liaison, mapping general IPA
// onto the voice's phoneme set, word pronunciation and spelling, tokens and
// phrases.

#include "Korvane/TTS/RaruraVav/G2P/French/FrenchPhonology.h"
#include "Korvane/TTS/tests/FrenchLexiconFixture.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

using Stress = FrenchPhonology::Stress;
using Pronunciation = FrenchPhonology::Pronunciation;
using Token = FrenchPhonology::Token;

// The mark goes directly before the chosen vowel, not before its syllable. The last vowel that is
// not a schwa is preferred: in "abə" the final ə is passed over and the mark lands before a. In
// "təʁə" there is no full vowel, so the earlier of the two schwas takes it.
TEST(FrenchStressTest, MarksGoBeforeTheStressableVowel) {
    struct Case {
        std::string phonemes;
        Stress stress;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"bɔ̃", Stress::primary, "bˈɔ̃"},                                       // the tilde stays after its vowel
        {"ʁə", Stress::primary, "ʁˈə"},                                       // a lone final schwa takes the stress
        {"ə", Stress::secondary, "ˌə"},     {"abə", Stress::primary, "ˈabə"}, // a final schwa passes it on
        {"təʁə", Stress::primary, "tˈəʁə"},                                   // even to an earlier schwa
        {"ami", Stress::secondary, "amˌi"}, {"ami", Stress::unstressed, "ami"},
        {"bˈɔ̃", Stress::primary, "bˈˈɔ̃"}, // marks already there stay
        {"", Stress::primary, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(FrenchPhonology::addStress(c.phonemes, c.stress), c.expected) << c.phonemes;
    // Without a vowel there is no place for a mark, so the phonemes come back unchanged for all
    // three stress kinds.
    for (const Stress stress : {Stress::primary, Stress::secondary, Stress::unstressed})
        EXPECT_EQ(FrenchPhonology::addStress("pst", stress), "pst");

    // The index counts code points, and -1 means no vowel. In "ɡʁɑ̃t" the ɑ is at 2, its combining
    // tilde at 3 and the t at 4.
    EXPECT_EQ(FrenchPhonology::lastVowelIndex(U"pst"), -1);
    EXPECT_EQ(FrenchPhonology::lastVowelIndex(U"ə"), 0);
    EXPECT_EQ(FrenchPhonology::lastVowelIndex(U"ɡʁɑ̃t"), 2);
    EXPECT_EQ(FrenchPhonology::stripStress("ˌɛsˈɛf"), "ɛsɛf");

    // Stress marks are skipped before the first sound is judged, and the glides j and w count as
    // vowels here. A text that is empty or holds only marks does not start with a vowel.
    for (const char* text : {"ˈa", "ja", "wa", "ˌɔ̃", "ə"}) EXPECT_TRUE(FrenchPhonology::startsWithVowel(text)) << text;
    for (const char* text : {"ha", "ʁa", "", "ˈˌ", "ˈb"}) EXPECT_FALSE(FrenchPhonology::startsWithVowel(text)) << text;
}

// The written ending proposes a consonant and the phonemes decide whether it is appended, replaces
// the last sound or is dropped. "les" ends in a silent s and gains z, giving "lez"; "six" already
// ends in a sounded s, which turns into z, so "sis" becomes "siz" and not "sisz". In the same way
// the f of "neuf" becomes v.
TEST(FrenchLiaisonTest, TheSpellingChoosesTheLinkingConsonant) {
    struct Case {
        std::string word;
        std::string phonemes;
        std::string expected;
    };
    // Spelling alone is not enough, so look-alikes stand together: "plus" links but "refus" does
    // not, "trop" but not "loup", "bon" but not "pain". "bon" gains n only while its phonemes end
    // in the nasal vowel; "bɔn" stays. "l'un" is judged by the part after the apostrophe. An empty
    // word, a bare apostrophe, or phonemes without a sound leave the input as it is.
    const std::vector<Case> cases = {
        {"les", "le", "lez"},
        {"des", "de", "dez"},
        {"plus", "ply", "plyz"},
        {"depuis", "dəpɥi", "dəpɥiz"},
        {"gris", "ɡʁi", "ɡʁi"},
        {"refus", "ʁəfy", "ʁəfy"},
        {"vieux", "vjø", "vjøz"},
        {"six", "sis", "siz"},
        {"dix", "dis", "diz"},
        {"classes", "klas", "klasz"},
        {"bus", "bys", "bys"},
        {"petit", "pəti", "pətit"},
        {"grand", "ɡʁɑ̃", "ɡʁɑ̃t"},
        {"est", "ɛ", "ɛt"},
        {"parlent", "paʁl", "paʁlt"},
        {"parlait", "paʁlɛ", "paʁlɛt"},
        {"sept", "sɛt", "sɛt"},
        {"chaud", "ʃo", "ʃo"},
        {"neuf", "nœf", "nœv"},
        {"trop", "tʁo", "tʁop"},
        {"beaucoup", "bokup", "bokup"},
        {"loup", "lu", "lu"},
        {"chef", "ʃɛf", "ʃɛf"},
        {"bon", "bɔ̃", "bɔ̃n"},
        {"bon", "bɔn", "bɔn"},
        {"un", "œ̃", "œ̃n"},
        {"l'un", "lœ̃", "lœ̃n"},
        {"pain", "pɛ̃", "pɛ̃"},
        {"les", "lˈe", "lˈez"},
        {"", "abc", "abc"},
        {"'", "abc", "abc"},
        {"les", "ˈ", "ˈ"},
        {"mot", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FrenchPhonology::applyLiaison(c.word, c.phonemes), c.expected) << c.word << " " << c.phonemes;
}

// The spelling is a second input because the phonemes alone do not settle each case: "kot" gets a
// long vowel from the circumflex of "côte", and the p of "ɔptəniʁ" goes back to the b written in
// "obtenir". An empty word leaves only the rules that look at the phonemes. The schwa of "samədi"
// goes because a single m precedes it, while the one in "ɔptəniʁ" stays after two consonants.
TEST(FrenchEspeakMappingTest, ModelPhonemesAreBroughtOntoTheVoicesSet) {
    struct Case {
        std::string phonemes;
        std::string word;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"pti", "petit", "pəti"}, // the first syllable's schwa
        {"pʁi", "petit", "pʁi"},  // not before an onset cluster
        {"bel", "belle", "bɛl"},  // open e before a double consonant
        {"teʁ", "terre", "tɛʁ"},
        {"ʼgaʁ", "", "ɡaʁ"}, // plain g, aspiration apostrophe
        {"le‿ami", "", "leami"},
        {"pɥisk", "", "pyisk"},
        {"taɲ", "", "tanj"},     // final palatal nasal after a
        {"liɲ", "", "liɲ"},      // but not after i
        {"aɲo", "", "anjo"},     // inner palatal nasal
        {"kot", "côte", "koːt"}, // long vowel under a circumflex
        {"kɔt", "côte", "kɔt"},
        {"ʒœnɛs", "jeunesse", "ʒønɛs"}, // closed œ before the stressed vowel
        {"bœ̃ɛ", "", "bœ̃ɛ"},             // never the nasal one
        {"œvʁ", "œuvre", "œvʁ"},        // final œ stays when spelled with œ
        {"nœv", "neuve", "nøv"},
        {"ɔtɛl", "hôtel", "otɛl"},         // closed o before the stressed vowel
        {"pɔʁte", "porter", "pɔʁte"},      // but not in a closed syllable
        {"ɔmɛ", "ommet", "ɔmɛ"},           // nor where a double consonant is written
        {"samədi", "samedi", "samdi"},     // schwa between single consonants
        {"ɔptəniʁ", "obtenir", "ɔbtəniʁ"}, // written b before a voiceless consonant
        {"plije", "plier", "plie"},        // no glide after a cluster
    };
    for (const Case& c : cases)
        EXPECT_EQ(FrenchPhonology::mapToEspeak(c.phonemes, c.word), c.expected) << c.phonemes << " " << c.word;
}

// The flag in fromLexicon and in Word tells whether the word has an aspirated h. "Héros" is found
// through its lower-case entry, while "Paris" comes from the case-sensitive table. "un" is in
// neither and still resolves, with an IPA value.
TEST(FrenchWordPronunciationTest, LookupStressAndPiecewiseReading) {
    const auto lexicon = testing::frenchTestLexicon();
    EXPECT_EQ(FrenchPhonology::lookup("un", *lexicon), Pronunciation::fromIpa("œ̃"));
    EXPECT_EQ(FrenchPhonology::lookup("les", *lexicon), Pronunciation::fromLexicon("le", false));
    EXPECT_EQ(FrenchPhonology::lookup("Héros", *lexicon), Pronunciation::fromLexicon("eʁo", true));
    EXPECT_EQ(FrenchPhonology::lookup("Paris", *lexicon), Pronunciation::fromLexicon("paʁi", false));
    EXPECT_EQ(FrenchPhonology::lookup("zorglub", *lexicon), std::nullopt);

    // Adds one word whose aspiration is known only from the leading ʼ of its IPA. The result for
    // "hache" below carries the flag, and the apostrophe is gone from the phonemes.
    const FrenchPhonology::Lookup lookup = [&](const std::string& word) {
        if (word == "hache") return std::optional(Pronunciation::fromIpa("ʼaʃ"));
        return FrenchPhonology::lookup(word, *lexicon);
    };
    using Word = FrenchPhonology::WordPronunciation;
    // The lexicon entry for "maison" already contains a primary mark. The requested stress
    // replaces it, so secondary yields a single ˌ and unstressed yields none.
    EXPECT_EQ(FrenchPhonology::wordPhonemes("maison", Stress::primary, lookup), (Word{"mɛzˈɔ̃", false}));
    EXPECT_EQ(FrenchPhonology::wordPhonemes("maison", Stress::secondary, lookup), (Word{"mɛzˌɔ̃", false}));
    EXPECT_EQ(FrenchPhonology::wordPhonemes("maison", Stress::unstressed, lookup), (Word{"mɛzɔ̃", false}));
    EXPECT_EQ(FrenchPhonology::wordPhonemes("ami", Stress::primary, lookup), (Word{"amˈi", false}));
    EXPECT_EQ(FrenchPhonology::wordPhonemes("hibou", Stress::primary, lookup), (Word{"ibˈu", true}));
    EXPECT_EQ(FrenchPhonology::wordPhonemes("un", Stress::primary, lookup), (Word{"ˈœ̃", false}));
    EXPECT_EQ(FrenchPhonology::wordPhonemes("hache", Stress::primary, lookup), (Word{"ˈaʃ", true}));
    // An unknown word without pieces gives empty phonemes rather than an error.
    EXPECT_EQ(FrenchPhonology::wordPhonemes("zorglub", Stress::primary, lookup), (Word{"", false}));
    // Unknown compounds are read piece by piece under one mark.
    EXPECT_EQ(FrenchPhonology::wordPhonemes("chat-ami", Stress::primary, lookup), (Word{"ʃaamˈi", false}));
    // The unknown piece "zorg" adds nothing and the known one is still read, with the stress
    // placed on it.
    EXPECT_EQ(FrenchPhonology::wordPhonemes("zorg'ami", Stress::secondary, lookup), (Word{"amˌi", false}));
}

// Y and accented letters count as vowels, so "Y" and "ÉTÉ" are read as words. "BCDFGH" is too long
// with six letters, and "-" has no letter to spell.
TEST(FrenchWordPronunciationTest, OnlyShortAllCapitalTokensWithoutVowelsAreSpelled) {
    for (const char* token : {"SNCF", "B", "PDG", "TGV"})
        EXPECT_TRUE(FrenchPhonology::isSpelledAcronym(token)) << token;
    for (const char* token : {"ONU", "BCDFGH", "A", "Y", "À", "É", "Sncf", "sncf", "-", "ÉTÉ"})
        EXPECT_FALSE(FrenchPhonology::isSpelledAcronym(token)) << token;
    // Each letter name gets a secondary mark except the last, which takes the primary one: ˌɛs,
    // ˌɛn, sˌe, ˈɛf. Characters without a letter name are skipped, so in "à-b" the b is the last
    // and only name.
    EXPECT_EQ(FrenchPhonology::spell("sncf"), "ˌɛsˌɛnsˌeˈɛf");
    EXPECT_EQ(FrenchPhonology::spell("à-b"), "bˈe");
    EXPECT_EQ(FrenchPhonology::spell("é"), "");
}

// The two flags of a token say whether it is a word and whether white space came before it. A
// hyphen joins only when a letter follows, so "bon- jour" yields three tokens, while a trailing
// apostrophe stays with its word. Digits and underscores vanish; in "a2b" they leave two words
// with no space flag between them, so whoever joins tokens has to separate those.
TEST(FrenchTokensTest, WordsKeepTheirJoinersAndPunctuationStandsAlone) {
    struct Case {
        std::string text;
        std::vector<Token> tokens;
    };
    const std::vector<Case> cases = {
        {"aujourd'hui", {{"aujourd'hui", true, false}}},
        {"peut-être", {{"peut-être", true, false}}},
        {"c'est-à-dire", {{"c'est-à-dire", true, false}}},
        {"l'homme", {{"l'homme", true, false}}},
        {"l' homme", {{"l'", true, false}, {"homme", true, true}}},
        {"bon- jour", {{"bon", true, false}, {"-", false, false}, {"jour", true, true}}},
        {"a2b", {{"a", true, false}, {"b", true, false}}},
        {" x_ !", {{"x", true, true}, {"!", false, true}}},
        {"jusqu'", {{"jusqu'", true, false}}},
    };
    for (const Case& c : cases) EXPECT_EQ(FrenchPhonology::tokenize(c.text), c.tokens) << c.text;

    using Match = FrenchPhonology::PhraseMatch;
    // The number in a match is how many tokens it covers, so the caller knows where to go on.
    // "est-ce" is one token, hence 2 for "est-ce que" starting at index 1. Case is ignored, but a
    // comma is a token of its own and breaks the phrase.
    EXPECT_EQ(FrenchPhonology::matchPhrase(FrenchPhonology::tokenize("Tout LE monde"), 0), (Match{"tulmˈɔ̃d", 3}));
    EXPECT_EQ(FrenchPhonology::matchPhrase(FrenchPhonology::tokenize("tout, le monde"), 0), std::nullopt);
    EXPECT_EQ(FrenchPhonology::matchPhrase(FrenchPhonology::tokenize("oui est-ce que"), 1), (Match{"ɛs kə", 2}));
    // The tokens end before the phrase does, which must count as no match and not read beyond the
    // list.
    EXPECT_EQ(FrenchPhonology::matchPhrase(FrenchPhonology::tokenize("tout le"), 0), std::nullopt);
}

} // namespace
} // namespace korvane
