/*
 * Tests the corrector's static finder functions one by one, without a spell checker: where a
 * finder needs word statuses, the test passes them in as literals. Vocabularies are compiled by
 * compiled() under the shared test locale, and the finders that search a single initial bucket get
 * it from the heard word. An empty optional or an empty set stands for no correction. Many cases
 * come in near pairs that differ in one property, so a changed result points at the rule that
 * moved.
 */
#include "Velmora/Cleanup/CustomVocabularyCorrector.h"

#include "Velmora/tests/CorrectorTestSupport.h"
#include "platform/unicode/UnicodeText.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using C = CustomVocabularyCorrector;
using S = C::ScriptBucket;
using Status = SpellingWordStatus;
using platform::foundation::Locale;
using platform::unicode::Utf16Range;

using testing::posix;

// The empty second argument means no pronunciation hints, so only the entries' own spellings take
// part.
C::CompiledVocabulary compiled(const std::vector<std::string>& entries) {
    return C::compile(entries, {}, posix);
}

// The bucket is dereferenced without a check, so source needs an initial that yields one; the
// cases below all begin with a Latin letter.
std::optional<std::string> shortName(const std::string& source, const std::vector<std::string>& entries) {
    return C::bestShortProperNameReplacement(source, compiled(entries), *C::initialBucket(source, S::latin));
}

TEST(CorrectorFinders, ShortProperNamesNeedAClearCapitalisedWinner) {
    // Two candidates this close cancel each other out. The next case drops the rival and the same
    // entry wins.
    EXPECT_EQ(shortName("ana", {"Anna", "Anne"}), std::nullopt); // 0.09 against 0.10
    EXPECT_EQ(shortName("ana", {"Anna"}), "Anna");
    EXPECT_EQ(shortName("ana", {"anna"}), std::nullopt);   // not capitalised
    EXPECT_EQ(shortName("ana", {"Annaaa"}), std::nullopt); // six letters
    EXPECT_EQ(shortName("aia", {"Aiaa"}), std::nullopt);   // no consonant in the heard word
    EXPECT_EQ(shortName("ana", {"Anima"}), std::nullopt);  // another consonant key
    EXPECT_EQ(shortName("bob", {"Anna"}), std::nullopt);   // another bucket
}

TEST(CorrectorFinders, InteriorsAllowOneNasalSubstitution) {
    struct Case {
        std::string a;
        std::string b;
        bool expected;
    };
    // One m against n is allowed in either direction, as in amdo and ando. The pair amdm and andn
    // has two such places, and abc against abd differs in letters that are not nasals.
    const std::vector<Case> cases = {
        {"amdo", "ando", true}, {"ando", "amdo", true}, {"ando", "ando", true}, {"amdm", "andn", false},
        {"abc", "abd", false},  {"abc", "abcd", false}, {"", "", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(C::interiorsMatchWithAtMostOneNasalSubstitution(C::characters(c.a), C::characters(c.b)), c.expected)
            << c.a << "/" << c.b;
    }
}

TEST(CorrectorFinders, BoundarySpeechSpellings) {
    const C::Entry zandori = C::makeEntry("Zandori", "zandori");
    // The score is one fixed value: s for z at the start earns 0.04 alone, with one m for n
    // inside, or with y for i at the end.
    EXPECT_EQ(C::boundarySpeechSpellingVariantScore("sandori", zandori), 0.04);
    EXPECT_EQ(C::boundarySpeechSpellingVariantScore("samdori", zandori), 0.04);
    EXPECT_EQ(C::boundarySpeechSpellingVariantScore("sandory", zandori), 0.04);
    // The dotless i does not decide this result: the five-letter word gets nothing, while the
    // longer word with the same ending scores against Zandori below.
    EXPECT_EQ(C::boundarySpeechSpellingVariantScore("sand\u0131", C::makeEntry("Zandi", "zandi")), std::nullopt);
    EXPECT_EQ(C::boundarySpeechSpellingVariantScore("sandor", C::makeEntry("Zandor", "zandor")), std::nullopt);
    EXPECT_EQ(C::boundarySpeechSpellingVariantScore("sanri", C::makeEntry("Zanri", "zanri")), std::nullopt);
    EXPECT_EQ(C::boundarySpeechSpellingVariantScore("samdomi", zandori), std::nullopt); // two substitutions
    // An identical spelling is no variant, so the answer is nothing rather than a perfect score.
    EXPECT_EQ(C::boundarySpeechSpellingVariantScore("zandori", zandori), std::nullopt);
    EXPECT_EQ(C::boundarySpeechSpellingVariantScore("sandor\u0131", zandori), 0.04);

    // The bucket comes from a word in s but the entry found begins with z, so the search must not
    // be confined to entries sharing the first letter.
    const C::CompiledVocabulary vocabulary = compiled({"Zandori", "Sandoro"});
    const C::InitialBucket bucket = *C::initialBucket("sandori", S::latin);
    EXPECT_EQ(C::bestBoundarySpeechSpellingReplacement("sandori", vocabulary, bucket), "Zandori");
    EXPECT_EQ(C::bestBoundarySpeechSpellingReplacement("sandora", vocabulary, bucket), std::nullopt);
}

TEST(CorrectorFinders, PartAlignedMatches) {
    const C::CompiledVocabulary vocabulary = compiled({"Open Source", "Blue Harbor"});
    using Set = std::set<std::string>;
    // Statuses run parallel to the words. Here open equals its part of the entry, and sorce is
    // unknown and close enough to Source to be repaired.
    EXPECT_EQ(C::partAlignedMatches({"open", "sorce"}, {Status::known, Status::unknown}, vocabulary),
              Set{"Open Source"});
    // Only the second status changes in these two cases: a near miss is repaired when the word is
    // unknown, not when it is known or has no verdict.
    EXPECT_EQ(C::partAlignedMatches({"open", "sorce"}, {Status::known, Status::known}, vocabulary), Set{});
    EXPECT_EQ(C::partAlignedMatches({"open", "sorce"}, {Status::known, Status::unavailable}, vocabulary), Set{});
    EXPECT_EQ(C::partAlignedMatches({"opan", "sorce"}, {Status::unknown, Status::unknown}, vocabulary), Set{});
    EXPECT_EQ(
        C::partAlignedMatches({"open", "source", "code"}, {Status::known, Status::known, Status::known}, vocabulary),
        Set{});
    EXPECT_EQ(C::partAlignedMatches({"open", "src"}, {Status::known, Status::unknown}, vocabulary), Set{}); // too short
    EXPECT_EQ(C::partAlignedMatches({"blue", "harbur"}, {Status::known, Status::unknown}, vocabulary),
              Set{"Blue Harbor"});
}

TEST(CorrectorFinders, ProtectedMatchedText) {
    struct Case {
        std::string text;
        bool expected;
    };
    // Among dotted rows without a slash, @, # or www, the piece after the last dot tells the
    // results apart. A lower-case letter or a digit there is protected, as in a.Bcd.xyZ; a capital
    // is not, as in a.b.Cde, apart from Shop.Com, Example.De and Node.JS.
    const std::vector<Case> cases = {
        {"https://Example.Org/Path", true},
        {"user@Example.Com", true},
        {"docs/Readme", true},
        {"www.Example.Shop", true},
        {"#Tag.Name", true},
        {"e.g", true},
        {"end.Start", false},
        {"Shop.Com", true},
        {"Example.De", true},
        {"Node.JS", true},
        {"U.S.Army", false},
        {"3.14", true},
        {"Nodot", true},
        {"Intro.Chapter.Html", false},
        {"a.Bcd.xyZ", true},
        {"a.b.Cde", false},
    };
    for (const Case& c : cases) EXPECT_EQ(C::shouldProtectMatchedText(c.text), c.expected) << c.text;
}

TEST(CorrectorFinders, SeparatorsAreWhitespace) {
    struct Case {
        std::u16string source;
        std::vector<Utf16Range> matches;
        bool expected;
    };
    // Ranges are start and length in UTF-16 units: after abc and four whitespace units, def starts
    // at 7. Touching ranges fail because there is no separator at all, while one range or none
    // passes because there is no gap to judge.
    const std::vector<Case> cases = {
        {u"abc def", {{0, 3}, {4, 3}}, true},
        {u"abcdef", {{0, 3}, {3, 3}}, false},
        {u"abc-def", {{0, 3}, {4, 3}}, false},
        {u"abc \t\n def", {{0, 3}, {7, 3}}, true},
        {u"abc\u00A0def", {{0, 3}, {4, 3}}, true},
        {u"abc", {{0, 3}}, true},
        {u"", {}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(C::separatorsAreWhitespace(c.matches, c.source), c.expected) << platform::unicode::utf8(c.source);
    }
}

} // namespace
} // namespace velmora
