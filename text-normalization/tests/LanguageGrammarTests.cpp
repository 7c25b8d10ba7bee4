/*
 * Runs the built-in grammars for Spanish, French, German, Chinese, Japanese and Hindi through
 * normalizeWithGrammars and compares whole outputs. The tests go from bare numbers to numbers
 * inside sentences, then to digit runs that are read one by one, and last to sentences without
 * digits. Together they pin both the number words and the spacing each language puts between
 * tokens.
 */
#include "fst/BuiltInGrammars.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace textnorm {
namespace {

// One bare number as typed and the words expected for it.
struct NumberCase {
    FstLanguage language;
    const char* digits;
    const char* words;
};

TEST(LanguageGrammars, SpeakNumbersInTheLanguagesOwnWords) {
    // The values sit where a language's pattern changes. Spanish 100 is "cien" but 101 starts with
    // "ciento"; French 80 and 200 end in an "s" that 81 and 201 lose; German puts the unit before
    // the ten. Chinese 105 names the skipped tens place with 零, while Japanese 105 does not.
    const NumberCase cases[] = {
        {FstLanguage::es, "0", "cero"},
        {FstLanguage::es, "16", "dieciséis"},
        {FstLanguage::es, "21", "veintiuno"},
        {FstLanguage::es, "45", "cuarenta y cinco"},
        {FstLanguage::es, "100", "cien"},
        {FstLanguage::es, "101", "ciento uno"},
        {FstLanguage::es, "500", "quinientos"},
        {FstLanguage::es, "1000", "mil"},
        {FstLanguage::es, "1999", "mil novecientos noventa y nueve"},
        {FstLanguage::es, "2024", "dos mil veinticuatro"},
        {FstLanguage::fr, "17", "dix-sept"},
        {FstLanguage::fr, "21", "vingt et un"},
        {FstLanguage::fr, "71", "soixante et onze"},
        {FstLanguage::fr, "72", "soixante-douze"},
        {FstLanguage::fr, "80", "quatre-vingts"},
        {FstLanguage::fr, "81", "quatre-vingt-un"},
        {FstLanguage::fr, "99", "quatre-vingt-dix-neuf"},
        {FstLanguage::fr, "200", "deux cents"},
        {FstLanguage::fr, "201", "deux cent un"},
        {FstLanguage::fr, "1999", "mille neuf cent quatre-vingt-dix-neuf"},
        {FstLanguage::de, "1", "eins"},
        {FstLanguage::de, "12", "zwölf"},
        {FstLanguage::de, "21", "einundzwanzig"},
        {FstLanguage::de, "77", "siebenundsiebzig"},
        {FstLanguage::de, "101", "einhunderteins"},
        {FstLanguage::de, "1999", "eintausendneunhundertneunundneunzig"},
        {FstLanguage::zh, "10", "十"},
        {FstLanguage::zh, "15", "十五"},
        {FstLanguage::zh, "105", "一百零五"},
        {FstLanguage::zh, "110", "一百一十"},
        {FstLanguage::zh, "1001", "一千零一"},
        {FstLanguage::zh, "2024", "二千零二十四"},
        {FstLanguage::ja, "10", "十"},
        {FstLanguage::ja, "105", "百五"},
        {FstLanguage::ja, "1000", "千"},
        {FstLanguage::ja, "2024", "二千二十四"},
        {FstLanguage::hi, "3", "तीन"},
        {FstLanguage::hi, "21", "इक्कीस"},
        {FstLanguage::hi, "99", "निन्यानबे"},
        {FstLanguage::hi, "105", "एक सौ पाँच"},
        {FstLanguage::hi, "2024", "दो हज़ार चौबीस"},
    };
    for (const NumberCase& c : cases) {
        EXPECT_EQ(normalizeWithGrammars(c.language, c.digits), c.words) << c.digits;
    }
}

// Chinese and Japanese join tokens without spaces, the others with one. Spaces at the ends of a
// text are not kept, as the French case shows.
TEST(LanguageGrammars, NumbersInsideSentencesKeepTheWordsAroundThemAndTheLanguagesSpacing) {
    // Each entry holds the language, then the typed sentence and its spoken form.
    const std::pair<FstLanguage, std::pair<const char*, const char*>> cases[] = {
        {FstLanguage::zh, {"我有5个苹果。", "我有五个苹果。"}},
        {FstLanguage::ja, {"午後3時に会いましょう", "午後三時に会いましょう"}},
        {FstLanguage::es, {"Tengo 21 años.", "Tengo veintiuno años."}},
        {FstLanguage::fr, {"  J'ai 5 pommes. ", "J'ai cinq pommes."}},
        {FstLanguage::de, {"Ich habe 77 Äpfel", "Ich habe siebenundsiebzig Äpfel"}},
        {FstLanguage::hi, {"मेरे पास 5 सेब हैं", "मेरे पास पाँच सेब हैं"}},
        // The separator between tokens never lands before a danda.
        {FstLanguage::hi, {"मेरे पास 5 सेब हैं ।", "मेरे पास पाँच सेब हैं।"}},
        {FstLanguage::hi, {"सेब 5।", "सेब पाँच।"}},
    };
    for (const auto& [language, texts] : cases) {
        EXPECT_EQ(normalizeWithGrammars(language, texts.first), texts.second) << texts.first;
    }
}

// "007" shows that leading zeros are spoken rather than dropped, so the run is not read as the
// number 7. The separator follows the language here too: spaces between the Spanish and German
// digits, none between the Chinese ones.
TEST(LanguageGrammars, DigitRunsTheTableDoesNotHoldAreReadDigitByDigit) {
    EXPECT_EQ(normalizeWithGrammars(FstLanguage::es, "12345"), "uno dos tres cuatro cinco");
    EXPECT_EQ(normalizeWithGrammars(FstLanguage::de, "007"), "null null sieben");
    EXPECT_EQ(normalizeWithGrammars(FstLanguage::zh, "电话012"), "电话零一二");
}

// One string serves as input and expected output. The cases cover accents, apostrophes and each
// script's own punctuation, including the French space before "!", which has to survive.
TEST(LanguageGrammars, ASentenceWithoutDigitsComesBackUnchanged) {
    const std::pair<FstLanguage, const char*> cases[] = {
        {FstLanguage::es, "¿Dónde está la estación, por favor?"},
        {FstLanguage::fr, "C'est l'été à Paris !"},
        {FstLanguage::de, "Grüße aus München, bis später."},
        {FstLanguage::zh, "今天天气很好。"},
        {FstLanguage::ja, "東京は雨です。"},
        {FstLanguage::hi, "आज मौसम अच्छा है।"},
    };
    for (const auto& [language, text] : cases) {
        EXPECT_EQ(normalizeWithGrammars(language, text), text) << text;
    }
}

} // namespace
} // namespace textnorm
