/*
 * Checks how a list of vocabulary words and their spoken forms is turned into the lookup tables of
 * the corrector. Words are first folded to plain lower-case letters and digits, then sorted by
 * script and initial and reduced to keys that sound-alike spellings share. `compile` combines
 * these steps, so the tests cover the single functions first and the finished indexes last.
 * Entries keep the spelling the user gave as their canonical form, whichever key leads to them.
 */
#include "Velmora/Cleanup/CustomVocabularyCorrector.h"

#include "Velmora/tests/CorrectorTestSupport.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using C = CustomVocabularyCorrector;
using S = C::ScriptBucket;
using Keys = std::set<std::string>;
using platform::foundation::Locale;

using testing::posix;

TEST(CompiledVocabulary, NormalisedWordsAreFoldedSpelledOutAndAlphanumeric) {
    struct Case {
        std::string word;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"F\u00FCller", "fuller"},
        {"Fu\u0308ller", "fuller"}, // decomposed input
        {"rock'n'roll", "rocknroll"},
        {"MP3-Player", "mp3player"},
        {"Stra\u00DFe", "strasse"},
        {"\u017C\u00F3\u0142w", "zolw"},
        {"\u00C6sop \u0152uvre \u00D8re", "aesopoeuvreore"},
        {"\uFF21\uFF22\uFF23", "abc"},
        {"\u03A9mega", "\u03C9mega"},
        {"...!?", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(C::normalizedWord(c.word, posix), c.expected) << c.word;
    // The locale's own lower-casing applies after folding.
    EXPECT_EQ(C::normalizedWord("Istanbul", Locale("tr")), "istanbul");
}

TEST(CompiledVocabulary, ScriptAndInitialBuckets) {
    EXPECT_EQ(C::scriptBucket("fuller"), S::latin);
    EXPECT_EQ(C::scriptBucket("\u03B1\u03BB\u03C6\u03B1"), S::greek);
    EXPECT_EQ(C::scriptBucket("\u043F\u0440\u0438\u0432\u0435\u0442"), S::cyrillic);
    EXPECT_EQ(C::scriptBucket("\u00D7"), S::latin); // the whole Latin-1 block counts
    // A word needs letters of a single script: the first one mixes Latin with Cyrillic, and a
    // digit, a hyphen or an unsupported script also rules a word out.
    for (std::string word : {"abc\u0430\u0431\u0432", "a1b2", "", "ab-c", "\u4E2D"}) {
        EXPECT_EQ(C::scriptBucket(word), std::nullopt) << word;
    }

    // Letters that are easily confused share a bucket, so "kai" and "quiz" are looked up in the
    // same place. The grouping is for Latin only; under Greek, z stays on its own.
    EXPECT_EQ(C::initialBucket("kai", S::latin), (C::InitialBucket{S::latin, "c/k/q"}));
    EXPECT_EQ(C::initialBucket("quiz", S::latin), (C::InitialBucket{S::latin, "c/k/q"}));
    EXPECT_EQ(C::initialBucket("zoe", S::latin), (C::InitialBucket{S::latin, "s/z"}));
    EXPECT_EQ(C::initialBucket("zoe", S::greek), (C::InitialBucket{S::greek, "z"}));
    EXPECT_EQ(C::initialBucket("e\u0301t\u00E9", S::latin), (C::InitialBucket{S::latin, "\u00E9"})); // composed
    EXPECT_EQ(C::initialBucket("", S::latin), std::nullopt);
}

TEST(CompiledVocabulary, MatchingKeys) {
    struct Case {
        std::string (*key)(std::string_view);
        std::string word;
        std::string expected;
    };
    // Capital S stands for one sound, written "sch", "tsch" or the "ch" of "machine". A final e is
    // dropped from longer words but kept in "rose", and also in "jacke", which has four letters
    // once ck has become k. Neighbours that become equal merge, so "cq" gives a single k. The
    // consonant key merges across vowels too: "banana" leaves b, n, n and ends as "bn". The
    // vowel-run key writes "eye" as one star, counting y as a vowel.
    const std::vector<Case> cases = {
        {C::pronunciationKey, "saal", "sal"},
        {C::pronunciationKey, "tote", "tote"},
        {C::pronunciationKey, "palette", "palett"},
        {C::pronunciationKey, "quiz", "kuiz"},
        {C::pronunciationKey, "kaffee", "kaff"},
        {C::consonantKey, "banana", "bn"},
        {C::consonantKey, "xylophone", "xlphn"},
        {C::consonantKey, "checkers", "khkrs"},
        {C::soundKey, "mohn", "mon"},
        {C::soundKey, "mon", "mon"},
        {C::soundKey, "ahorn", "ahorn"},
        {C::soundKey, "telephon", "telefon"},
        {C::soundKey, "telefon", "telefon"},
        {C::soundKey, "machine", "maSin"},
        {C::soundKey, "schnitzel", "Snitzel"},
        {C::soundKey, "jacke", "jake"},
        {C::soundKey, "rose", "rose"},
        {C::soundKey, "mehl", "mel"},
        {C::soundKey, "hohe", "hohe"},
        {C::soundKey, "cqwf", "kf"},
        {C::soundKey, "deutsch", "deuS"},
        {C::vowelRunKey, "pasta", "p*st*"},
        {C::vowelRunKey, "eyelet", "*l*t"},
        {C::vowelRunKey, "cqwv", "kv"},
        {C::properNameSoundKey, "wirbelweg", "virbelvek"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.key(c.word), c.expected) << c.word;

    EXPECT_EQ(C::soundKeys("F\u00FCller", "fuller"), (Keys{"fuler", "filer"}));
    EXPECT_EQ(C::soundKeys("Poesie", "poesie"), (Keys{"poesi", "posi", "pesi"}));
    EXPECT_EQ(C::soundKeys("Kafka", "kafka"), (Keys{"kafka"}));
    // One key comes from the joined word and one from the parts taken singly. Joined, "database"
    // loses its final e; singly, "base" is too short for that and keeps it. With "machine" it is
    // the single part that loses the e.
    EXPECT_EQ(C::multiPartSoundKeys({"machine", "learning"}), (Keys{"maSinelearning", "maSinlearning"}));
    EXPECT_EQ(C::multiPartSoundKeys({"data", "base"}), (Keys{"databas", "database"}));

    EXPECT_EQ(C::bigrams(C::characters("a")), Keys{});
    // The pairs are ma, am, ma; as a set they count once each.
    EXPECT_EQ(C::bigrams(C::characters("mama")), (Keys{"ma", "am"}));
    EXPECT_EQ(C::bigrams(C::characters("e\u0301t")), (Keys{"\u00E9t"})); // characters compare composed
}

TEST(CompiledVocabulary, MultiPartSpellings) {
    using Parts = std::optional<std::vector<std::string>>;
    EXPECT_EQ(C::multiPartNormalizedParts("Machine Learning", posix), (Parts{{"machine", "learning"}}));
    EXPECT_EQ(C::multiPartNormalizedParts("Hai-Ku  Dan", posix), (Parts{{"hai", "ku", "dan"}}));
    EXPECT_EQ(C::multiPartNormalizedParts("- Hai -- Ku -", posix), (Parts{{"hai", "ku"}}));
    // Rejected in turn: one part, four parts, digits within parts, apostrophes and an ampersand.
    // Spaces and hyphens are the separators, and runs of them or strays at the ends, as above,
    // make no empty parts.
    for (std::string spelling : {"Single", "one two three four", "R2 D2", "Rock 'n' Roll", "AT&T Labs"}) {
        EXPECT_EQ(C::multiPartNormalizedParts(spelling, posix), std::nullopt) << spelling;
    }
}

TEST(CompiledVocabulary, CompileBuildsEveryIndex) {
    // "DevOps" and "DEVOPS" fold to the same word, and the first spelling wins. The blank entry
    // must leave no trace in the indexes.
    const std::vector<std::string> vocabulary = {"DevOps",
                                                 "DEVOPS",
                                                 "machine learning",
                                                 "3D",
                                                 "R&D",
                                                 "Haiku",
                                                 "Kubernetes",
                                                 "\u03B1\u03BB\u03C6\u03B1",
                                                 "natural language processing",
                                                 "one two three four",
                                                 "Zoe",
                                                 "  ",
                                                 "Kafka"};
    // The key "haiku" differs in case from the vocabulary's "Haiku" and must still be matched to
    // it.
    const CustomVocabulary::Pronunciations pronunciations = {{"haiku", "high coo"}, {"Kafka", "kaf-ka"}};
    const C::CompiledVocabulary compiled = C::compile(vocabulary, pronunciations, posix);

    ASSERT_EQ(compiled.exactEntries.count("devops"), 1u);
    ASSERT_EQ(compiled.exactEntries.at("devops").size(), 1u);
    const C::Entry& devops = compiled.exactEntries.at("devops").front();
    EXPECT_EQ(devops.canonical, "DevOps");
    EXPECT_EQ(devops.pronunciationKey, "devops");
    EXPECT_EQ(devops.consonantKey, "dvps");
    EXPECT_EQ(devops.length, 6);
    EXPECT_EQ(devops.script, S::latin);
    EXPECT_EQ(devops.bigrams, (Keys{"de", "ev", "vo", "op", "ps"}));

    // Phrases, longest first; equal lengths alphabetically.
    std::vector<std::string> phrases;
    for (const auto& phrase : compiled.phraseEntries) phrases.push_back(phrase.canonical);
    // "R&D" and "3D" are treated as phrases although they contain no space.
    EXPECT_EQ(phrases, (std::vector<std::string>{"natural language processing", "one two three four",
                                                 "machine learning", "R&D", "3D"}));
    const auto& machineLearning = compiled.phraseEntries[2];
    // Only the middle occurrence matches. The first has two spaces, and the last runs on into
    // another letter, while the 's after the second is allowed. "Use Machine  learning, " takes 23
    // units, so the match starts at 23 and covers the 16 of "MACHINE Learning".
    EXPECT_EQ(machineLearning.expression.matches("Use Machine  learning, MACHINE Learning's, machine learnings"),
              (std::vector<platform::unicode::Utf16Range>{{23, 16}}));
    EXPECT_EQ(compiled.phraseEntries[3].expression.matches("r&d and R&Ds"),
              (std::vector<platform::unicode::Utf16Range>{{0, 3}}));

    // Phrases of two or three plain words give multi-part spellings; 3D,
    // R&D and four words give none.
    EXPECT_EQ(
        compiled.multiPartSpellings,
        (std::vector<C::MultiPartSpelling>{{"machine learning", {"machine", "learning"}},
                                           {"natural language processing", {"natural", "language", "processing"}}}));
    // Keys starting with "n:" hold the joined folded words, those with "s:" their sound keys.
    EXPECT_EQ(compiled.multiPartIndex.at("n:machinelearning"), (Keys{"machine learning"}));
    EXPECT_EQ(compiled.multiPartIndex.at("s:maSinelearning"), (Keys{"machine learning"}));
    EXPECT_EQ(compiled.multiPartIndex.at("s:maSinlearning"), (Keys{"machine learning"}));
    EXPECT_EQ(compiled.multiPartIndex.at("n:naturallanguageprocessing"), (Keys{"natural language processing"}));
    // Three keys for each of the two phrases: one folded form and two sound keys.
    EXPECT_EQ(compiled.multiPartIndex.size(), 6u);
    // The limit is one more than the largest number of parts: three parts give 4, and two parts
    // give 3 on the next line.
    EXPECT_EQ(compiled.maximumMultiPartTokens, 4);
    EXPECT_EQ(C::compile({"machine learning"}, {}, posix).maximumMultiPartTokens, 3);

    // Spoken forms: "high coo" gives a second way to find Haiku; "kaf-ka"
    // normalises to Kafka's own form and gives none.
    ASSERT_EQ(compiled.hintExactEntries.size(), 1u);
    const C::Entry& hint = compiled.hintExactEntries.at("highcoo").front();
    // The entry is found by what was spoken but still yields the spelling from the vocabulary.
    EXPECT_EQ(hint.canonical, "Haiku");
    EXPECT_EQ(hint.normalized, "highcoo");
    EXPECT_EQ(compiled.soundEntries.at("highko").front().canonical, "Haiku");
    // Haiku stands here twice, once under its own folded form and once as "highcoo".
    EXPECT_EQ(compiled.fuzzyEntries.at({S::latin, "h"}).size(), 2u);

    // Greek words are fuzzy-matched but have no sound keys; short words neither.
    EXPECT_EQ(compiled.fuzzyEntries.at({S::greek, "\u03B1"}).front().canonical, "\u03B1\u03BB\u03C6\u03B1");
    EXPECT_EQ(compiled.fuzzyEntries.at({S::latin, "s/z"}).front().canonical, "Zoe");
    // "Zoe" shows the difference: three letters are enough for the fuzzy index but not for this
    // one, which starts at four.
    for (const auto& [key, entries] : compiled.soundEntries) {
        for (const auto& entry : entries) {
            EXPECT_EQ(entry.script, S::latin) << key;
            EXPECT_GE(entry.length, 4) << key;
        }
    }
    EXPECT_EQ(compiled.soundEntries.at("kubernetes").front().canonical, "Kubernetes");
}

TEST(CompiledVocabulary, SpokenFormsOfPhrasesAndEdgeCases) {
    const C::CompiledVocabulary empty = C::compile({}, {}, posix);
    EXPECT_TRUE(empty.exactEntries.empty());
    EXPECT_TRUE(empty.phraseEntries.empty());
    // With no spelling of several parts the limit is 0, not 1.
    EXPECT_EQ(empty.maximumMultiPartTokens, 0);

    // A phrase with a spoken form is indexed under both; a one-word spoken
    // form of a phrase still needs two tokens.
    const C::CompiledVocabulary compiled =
        C::compile({"R&D", "Dev Ops Team"}, {{"R&D", "are and dee"}, {"Dev Ops Team", "devopsteam"}}, posix);
    // "R&D" cannot be split into plain words itself, so it gets into this index through its spoken
    // form alone.
    EXPECT_EQ(compiled.multiPartIndex.at("n:areanddee"), (Keys{"R&D"}));
    EXPECT_EQ(compiled.multiPartIndex.at("n:devopsteam"), (Keys{"Dev Ops Team"}));
    EXPECT_EQ(compiled.maximumMultiPartTokens, 4);
    EXPECT_EQ(compiled.multiPartSpellings.size(), 2u);

    // Spoken forms that are too short or of mixed script give no entry.
    const C::CompiledVocabulary skipped = C::compile({"Ax", "Bob"}, {{"Ax", "ab"}, {"Bob", "b\u043E\u0431"}}, posix);
    EXPECT_TRUE(skipped.hintExactEntries.empty());
}

} // namespace
} // namespace velmora
