// The Spanish front end: letters to segments and syllables, words to
// stressed phonemes, allophones, and whole texts over a hand-made lexicon.

#include "Korvane/TTS/RaruraVav/G2P/RaruraVavLexicon.h"
#include "Korvane/TTS/RaruraVav/G2P/Spanish/SpanishG2P.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/unicode/UnicodeText.h"

#include <gtest/gtest.h>

#include <fstream>

namespace korvane {
namespace {

using Kind = SpanishG2P::SegmentKind;
using Segment = SpanishG2P::Segment;
using SpanishStress = SpanishG2P::Stress;
using Syllable = SpanishG2P::Syllable;

// Takes the same steps for every test: foreign letters are folded first, then the word is cut into
// grapheme clusters, so that a letter and its accent reach segment() as one unit.
std::vector<Segment> segmentsOf(std::string_view word) {
    return SpanishG2P::segment(platform::unicode::graphemeClusters(SpanishG2P::foldForeign(word)));
}

// Each phone is followed by a blank, the last one too, hence the trailing blank in the expected
// strings. A segment without a sound shows as ∅ instead of vanishing.
std::string phonesOf(const std::vector<Segment>& segments) {
    std::string text;
    for (const Segment& segment : segments) text += (segment.phone.empty() ? "∅" : segment.phone) + " ";
    return text;
}

TEST(SpanishSegmentsTest, LettersBecomePhoneSegments) {
    struct Case {
        std::string word;
        std::string phones;
    };
    // The same letter depends on its neighbours: g is x before e, ɡ before a silent u and ŋ at the
    // end of a word; r is strong at the start and after n, but a tap between vowels. An h at the
    // start leaves no segment, while one between vowels keeps an empty segment.
    const std::vector<Case> cases = {
        {"guerra", "ɡ e r a "},
        {"pingüino", "p i n ɡ u i n o "},
        {"gente", "x e n t e "},
        {"camping", "k a m p i ŋ "},
        {"chico", "ʧ i k o "},
        {"queso", "k e s o "},
        {"cielo", "θ i e l o "},
        {"calle", "k a ʎ e "},
        {"rosa", "r o s a "},
        {"honra", "o n r a "},
        {"pero", "p e ɾ o "},
        {"hrá", "ɾ a "},
        {"prohibido", "p ɾ o ∅ i b i d o "},
        {"yeso", "ʝ e s o "},
        {"examen", "e k s a m e n "},
        {"año", "a ɲ o "},
        {"vaso", "b a s o "},
        {"zapato", "θ a p a t o "},
        {"àçß", "a k "},
    };
    for (const Case& c : cases) EXPECT_EQ(phonesOf(segmentsOf(c.word)), c.phones) << c.word;

    EXPECT_EQ(SpanishG2P::foldForeign("naïve"), "naive");
    // Letters with no Spanish base are dropped, not approximated.
    EXPECT_EQ(SpanishG2P::foldForeign("øΩ中"), "");
    EXPECT_EQ(SpanishG2P::stripAccent("ü"), "u");
    // ñ is a letter of its own, so its tilde is not an accent to strip.
    EXPECT_EQ(SpanishG2P::stripAccent("ñ"), "ñ");

    // A final y is a consonant after u but a glide after o, which puts it in the coda of muy and
    // in the nucleus of hoy.
    EXPECT_EQ(segmentsOf("muy"),
              (std::vector<Segment>{
                  {"m", Kind::consonant, false}, {"u", Kind::vowel, false}, {"j", Kind::consonant, false}}));
    EXPECT_EQ(segmentsOf("hoy"), (std::vector<Segment>{{"o", Kind::vowel, false}, {"i", Kind::glide, false}}));
    // The last member marks a written accent. It keeps the í a full vowel with its own syllable in
    // the next test.
    EXPECT_EQ(segmentsOf("país")[2], (Segment{"i", Kind::vowel, true}));
}

TEST(SpanishSegmentsTest, SegmentsGroupIntoSyllables) {
    struct Case {
        std::string word;
        std::vector<Syllable> syllables;
    };
    // Each syllable lists segment indices for onset, nucleus and coda. In cabra the b and r, 2 and
    // 3, open a syllable together, while in isla the s closes one and the l opens the next. The x
    // of examen is two segments, split between syllables. The silent h of prohibido still takes
    // index 3 as an onset.
    const std::vector<Case> cases = {
        {"muy", {{{0}, {1}, {2}}}},
        {"hoy", {{{}, {0, 1}, {}}}},
        {"cuidado", {{{0}, {1, 2}, {}}, {{3}, {4}, {}}, {{5}, {6}, {}}}},
        {"cliente", {{{0, 1}, {2}, {}}, {{}, {3}, {4}}, {{5}, {6}, {}}}},
        {"bien", {{{0}, {1, 2}, {3}}}},
        {"país", {{{0}, {1}, {}}, {{}, {2}, {3}}}},
        {"reír", {{{0}, {1}, {}}, {{}, {2}, {3}}}},
        {"instrumento", {{{}, {0}, {1, 2}}, {{3, 4}, {5}, {}}, {{6}, {7}, {8}}, {{9}, {10}, {}}}},
        {"examen", {{{}, {0}, {1}}, {{2}, {3}, {}}, {{4}, {5}, {6}}}},
        {"prohibido", {{{0, 1}, {2}, {}}, {{3}, {4}, {}}, {{5}, {6}, {}}, {{7}, {8}, {}}}},
        {"pingüino", {{{0}, {1}, {2}}, {{3}, {4, 5}, {}}, {{6}, {7}, {}}}},
        {"cabra", {{{0}, {1}, {}}, {{2, 3}, {4}, {}}}},
        {"isla", {{{}, {0}, {1}}, {{2}, {3}, {}}}},
    };
    for (const Case& c : cases) {
        std::vector<Segment> segments = segmentsOf(c.word);
        EXPECT_EQ(SpanishG2P::syllabify(segments), c.syllables) << c.word;
    }
    // Without a vowel there is no nucleus, so there is no result at all rather than an empty list.
    // Word pronunciation then leaves pst unstressed.
    for (const char* word : {"pst", "brr", ""}) {
        std::vector<Segment> segments = segmentsOf(word);
        EXPECT_EQ(SpanishG2P::syllabify(segments), std::nullopt) << word;
    }
}

TEST(SpanishWordPronunciationTest, StressMarksDiphthongsAndOpenE) {
    struct Case {
        std::string word;
        SpanishStress stress;
        std::string expected;
    };
    // The mark stands right before the stressed nucleus or its vowel, not before the syllable:
    // eksˈamen. A written accent decides first; otherwise a word ending in a vowel or n is
    // stressed on the syllable before the last, and reloj on the last. Some diphthongs become one
    // capital letter, as ai does in aire.
    const std::vector<Case> cases = {
        {"café", SpanishStress::primary, "kafˈe"},
        {"examen", SpanishStress::primary, "eksˈamen"},
        {"reloj", SpanishStress::primary, "relˈox"},
        {"hoy", SpanishStress::primary, "ˈoɪ"},
        {"aire", SpanishStress::primary, "ˈIɾe"},
        {"buey", SpanishStress::primary, "bwˈA"},
        {"bien", SpanishStress::primary, "bjˈen"},
        {"siento", SpanishStress::primary, "sjˈɛnto"},
        {"constitución", SpanishStress::primary, "kˌonstituθjˈon"},
        {"rápidamente", SpanishStress::primary, "rˈapidamˈente"},
        {"rápidamente", SpanishStress::secondary, "rˌapidamente"},
        {"Casa", SpanishStress::secondary, "kˌasa"},
        {"casa", SpanishStress::none, "kasa"},
        {"pst", SpanishStress::primary, "pst"},
        {"", SpanishStress::primary, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(SpanishG2P::phonemizeWord(c.word, c.stress), c.expected) << c.word;
    // A word in -mente keeps the stress of its adjective and adds a second one on the ending, so
    // the result is the two parts put together.
    EXPECT_EQ(SpanishG2P::phonemizeWord("rápidamente", SpanishStress::primary),
              SpanishG2P::phonemizeWord("rápida", SpanishStress::primary) + "mˈente");
}

TEST(SpanishWordPronunciationTest, AllophonesFollowTheNeighbouringPhones) {
    struct Case {
        std::string phonemes;
        // The phone before the word, or nullopt after a pause. It decides whether an initial b, d
        // or ɡ softens.
        std::optional<char32_t> previous;
        // When true, the rest of the word is left as it is: in ˈdedo after a, the first d softens
        // and the second does not.
        bool firstPhoneOnly;
        std::string expected;
    };
    // Softening depends on both sides: d changes between vowels and before ɾ but not before n. A
    // nasal takes the place of the sound after it, so n becomes ŋ before ɡ and m before f.
    const std::vector<Case> cases = {
        {"beso", std::nullopt, false, "beso"}, // word-initial after a pause
        {"beso", U'a', false, "βeso"},
        {"beso", U'n', false, "beso"}, // after a nasal
        {"dedo", U'a', false, "ðeðo"},
        {"ɡato", U'o', false, "ɣato"},
        {"adɾa", std::nullopt, false, "aðɾa"}, // before a liquid
        {"adna", std::nullopt, false, "adna"}, // not before another consonant
        {"ad", std::nullopt, false, "ad"},     // nor at the end
        {"ab", std::nullopt, false, "aβ"},     // b softens at the end too
        {"obtuso", std::nullopt, false, "obtuso"},
        {"tanɡo", std::nullopt, false, "taŋɡo"},
        {"anfoɾa", std::nullopt, false, "amfoɾa"},
        {"apto", std::nullopt, false, "apːto"},
        {"ˈdedo", U'a', true, "ˈðedo"}, // only the first phone, marks skipped
        {"", U'a', false, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SpanishG2P::applyAllophones(c.phonemes, c.previous, c.firstPhoneOnly), c.expected) << c.phonemes;
}

class SpanishFrontEndTest : public ::testing::Test {
protected:
    SpanishFrontEndTest() {
        const auto path = folder / "es_lexicon_cache.json";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the lexicon reads it.
        std::ofstream(path, std::ios::binary) << R"({"lower": {
            "casa": ["k", "ˈ", "a", "s", "a"], "de": ["d", "ˈ", "e"], "la": ["l", "ˈ", "a"],
            "dedo": ["d", "ˈ", "e", "d", "o"], "y": ["ʝ", "ˈ", "e"]}})";
        lexicon = std::make_unique<RaruraVavLexicon>(path);
    }
    std::string phonemize(std::string_view text) const { return SpanishG2P::phonemize(text, *lexicon); }
    // Declared before the lexicon, so the folder exists first and is removed only after the
    // lexicon is destroyed.
    platform::testing::TemporaryDirectory folder;
    std::unique_ptr<RaruraVavLexicon> lexicon;
};

TEST_F(SpanishFrontEndTest, TextsBecomeStressedWordsWithTheirPunctuation) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // The lexicon gives de and la a stress, so an unmarked result shows that the entry was not
    // used. They take it only before a pause or the end: in "la casa de" only the last word does.
    // Changes cross word borders, as n becomes m in "un beso", and also pass the opening ¿, but
    // not a comma or a dash. Digits leave nothing behind, while the % sign stays.
    const std::vector<Case> cases = {
        // Unstressed words are looked up only where they carry the stress.
        {"la casa de", "la kˈasa ðˈe"},
        {"de la casa", "de la kˈasa"},
        {"de, la", "dˈe, lˈa"},
        {"casa y casa", "kˈasa i kˈasa"},
        {"casa Y casa", "kˈasa i kˈasa"},
        {"para casa", "pˌaɾa kˈasa"},
        // Abbreviations.
        {"PSC", "pˌeˌeseθˈe"},
        {"ONG", "ˈoŋ"},
        {"B", "bˈe"},
        // Punctuation sticks to its side; some marks stand alone.
        {"¿Qué?", "¿kˈe?"},
        {"¡casa!", "¡kˈasa!"},
        {"(casa) ,casa", "(kˈasa), kˈasa"},
        {"\"casa\"", "\" kˈasa \""},
        {"casa 50 % casa", "kˈasa % kˈasa"},
        {"a_b", "a β"},
        {"l'agua", "l ˈaɣwa"},
        // Across words, unless a pause mark stands between them.
        {"un beso", "ˈum bˈeso"},
        {"un gato", "ˈuŋ ɡˈato"},
        {"red azul", "rˈeð aθˈul"},
        {"un, beso", "ˈun, bˈeso"},
        {"casa dedo", "kˈasa ðˈedo"},
        {"casa — dedo", "kˈasa — dˈedo"},
        {"casa ¿dedo?", "kˈasa ¿ðˈedo?"},
        {"«casa»", "“kˈasa”"},
        {"123 456", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(phonemize(c.text), c.expected) << c.text;
    // With no entries the letter rules alone reach the same result as the lexicon.
    EXPECT_EQ(SpanishG2P::phonemize("casa", RaruraVavLexicon::empty()), "kˈasa");
}

// Y and accented vowels count as vowels, so Y and RTÉ are read as words. Four letters still
// qualify and six do not, and Ç is not among the letters that can be spelled.
TEST(SpanishAcronymTest, OnlyShortCapitalRunsWithoutVowelsAreSpelled) {
    for (const char* token : {"PSC", "B", "RTVN", "Ñ"}) EXPECT_TRUE(SpanishG2P::isAcronym(token)) << token;
    for (const char* token : {"ONG", "Y", "A", "BCDFGH", "Psc", "psc", "RTÉ", "ÇP"})
        EXPECT_FALSE(SpanishG2P::isAcronym(token)) << token;
    // Spelling itself accepts small letters and skips the hyphen. The last letter name takes the
    // main stress, those before it the secondary one.
    EXPECT_EQ(SpanishG2P::spell("ñ-b"), "ˌeɲebˈe");
    EXPECT_EQ(SpanishG2P::spell(""), "");
}

} // namespace
} // namespace korvane
