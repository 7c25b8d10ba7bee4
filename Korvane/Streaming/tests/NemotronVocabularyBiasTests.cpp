/*
 * Checks how custom vocabulary terms tilt the choice of the next token. Terms are filtered and
 * normalised into piece form, then matched against the vocabulary's pieces to give candidate
 * tokens with a boost; observe() moves the match forward, and restoreTail() or resetMatchState()
 * takes it back. choose() and chooseRow() weigh those candidates against the plain argmax and
 * report both results. The remaining tests cover the log line for a changed choice and the
 * environment switch that enables it, which runs in child processes because its answer is kept for
 * the life of a process.
 */
#include "Korvane/Streaming/NemotronVocabularyBias.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/testing/ChildProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using korvane::CustomVocabularyTerm;
using korvane::NemotronVocabularyBias;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using Candidate = NemotronVocabularyBias::Candidate;

namespace {

// The pieces overlap on purpose: several are prefixes of one another, 8 differs from 3 only in
// case, and 7 is a tag. U+2581 marks the start of a word.
const std::map<std::int64_t, std::string> newYorkPieces{{1, "\u2581n"},    {2, "\u2581ne"}, {3, "\u2581new"},
                                                        {4, "\u2581york"}, {5, "\u2581yo"}, {6, "\u2581y"},
                                                        {7, "<de>"},       {8, "\u2581New"}};

// Comparing by token id keeps most of the checks below independent of the order in which
// candidates are produced.
std::vector<Candidate> sorted(std::vector<Candidate> candidates) {
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate& a, const Candidate& b) { return a.tokenId < b.tokenId; });
    return candidates;
}

std::vector<float> logitsWith(std::size_t count, std::map<std::int64_t, float> values) {
    std::vector<float> logits(count, 0.0f);
    // at() throws for an id beyond count, so a mistyped case fails instead of writing out of
    // bounds.
    for (const auto& [id, value] : values) logits.at(static_cast<std::size_t>(id)) = value;
    return logits;
}

std::unique_ptr<MLMultiArray> floatArray(const std::vector<float>& values) {
    auto array = std::make_unique<MLMultiArray>(
        std::vector<std::int64_t>{1, 1, static_cast<std::int64_t>(values.size())}, MLMultiArrayDataType::float32);
    // The copy relies on a newly made array being contiguous, with one float per value.
    std::copy(values.begin(), values.end(), static_cast<float*>(array->dataPointer()));
    return array;
}

// A term that boosts one vocabulary piece ("▁york", id 9) by `boost`.
std::unique_ptr<NemotronVocabularyBias> yorkBias(float boost) {
    return NemotronVocabularyBias::make({CustomVocabularyTerm("York", boost)}, {{9, "\u2581york"}});
}

TEST(NemotronVocabularyBiasTest, TermsKeepTheirBoostAndTheirUsableSurfaces) {
    const float notANumber = std::numeric_limits<float>::quiet_NaN();
    // The second argument is a default and not a cap: 6.0 stands although it exceeds 4.5, while
    // 10.0, NaN and a term built without a boost all give 4.5.
    EXPECT_FLOAT_EQ(NemotronVocabularyBias::boost(CustomVocabularyTerm("term", 10.0f), 4.5f), 4.5f);
    EXPECT_FLOAT_EQ(NemotronVocabularyBias::boost(CustomVocabularyTerm("term", 6.0f), 4.5f), 6.0f);
    EXPECT_FLOAT_EQ(NemotronVocabularyBias::boost(CustomVocabularyTerm("term", 2.0f), 4.5f), 2.0f);
    EXPECT_FLOAT_EQ(NemotronVocabularyBias::boost(CustomVocabularyTerm("term", notANumber), 4.5f), 4.5f);
    EXPECT_FLOAT_EQ(NemotronVocabularyBias::boost(CustomVocabularyTerm("term"), 4.5f), 4.5f);

    struct Case {
        CustomVocabularyTerm term;
        std::vector<std::string> surfaces;
    };
    // A zero or negative boost disables the term. Two Latin characters are too few, and spaces do
    // not count towards the length, so " a b " fails as well; two CJK characters are enough.
    // Aliases are judged one by one: k8 drops out while kube and K8s stay, with their order and
    // spelling kept.
    const std::vector<Case> cases{
        {CustomVocabularyTerm("Velmora", 0.0f), {}},
        {CustomVocabularyTerm("Velmora", -1.0f), {}},
        {CustomVocabularyTerm("ab"), {}},
        {CustomVocabularyTerm(" a b "), {}},
        {CustomVocabularyTerm("\u5317\u4eac"), {"\u5317\u4eac"}},
        {CustomVocabularyTerm("New York"), {"New York"}},
        {CustomVocabularyTerm("Kubernetes", 2.0f, std::vector<std::string>{"k8", "kube", "K8s"}),
         {"Kubernetes", "kube", "K8s"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NemotronVocabularyBias::usableSurfaces(c.term, 4.5f), c.surfaces) << c.term.text();

    // No usable term, no bias.
    EXPECT_EQ(NemotronVocabularyBias::make({CustomVocabularyTerm("ab"), CustomVocabularyTerm("Velmora", 0.0f)},
                                           newYorkPieces),
              nullptr);
}

TEST(NemotronVocabularyBiasTest, PieceFormsMarkWordStartsExceptInCjkText) {
    EXPECT_EQ(NemotronVocabularyBias::pieceForm("New York"), U"\u2581new\u2581york");
    // White space at the ends vanishes, and an inner run of spaces and tabs becomes a single mark.
    EXPECT_EQ(NemotronVocabularyBias::pieceForm("  Hello \t World "), U"\u2581hello\u2581world");
    EXPECT_EQ(NemotronVocabularyBias::pieceForm("\u5317\u4eac"), U"\u5317\u4eac");
    // One CJK character switches the marks off for the whole text, so the space before the Latin
    // word disappears without a trace.
    EXPECT_EQ(NemotronVocabularyBias::pieceForm("\u6771\u4eac Tower"), U"\u6771\u4eactower");
    // Composed after lower-casing: E + combining acute is one scalar.
    EXPECT_EQ(NemotronVocabularyBias::pieceForm("CAFE\u0301"), U"\u2581caf\u00e9");
}

TEST(NemotronVocabularyBiasTest, CandidatesStartTermsAndContinueWhatWasEmitted) {
    auto bias = NemotronVocabularyBias::make({CustomVocabularyTerm("New York")}, newYorkPieces);
    ASSERT_NE(bias, nullptr);
    // ▁n holds one letter after the word start; "▁New" is ▁new once
    // normalised; "<de>" is never a candidate.
    EXPECT_EQ(sorted(bias->candidates()), (std::vector<Candidate>{{2, 4.5f}, {3, 4.5f}, {8, 4.5f}}));

    const std::vector<Candidate> fresh = bias->candidates();
    // Id 1024 is not among the pieces, so observing it must leave the match where it was. The
    // comparison after it is unsorted, which also requires the same order from the same state.
    bias->observe(1024);
    EXPECT_EQ(bias->candidates(), fresh);

    // After ▁new the rest of the term is ▁york, so 4, 5 and 6 join the list. ▁y qualifies although
    // ▁n did not: the two-letter minimum applies to starting a term, not to continuing one. The
    // starting pieces stay, since the term may begin again.
    bias->observe(3);
    EXPECT_EQ(sorted(bias->candidates()),
              (std::vector<Candidate>{{2, 4.5f}, {3, 4.5f}, {4, 4.5f}, {5, 4.5f}, {6, 4.5f}, {8, 4.5f}}));
    // A tail that put back the state before ▁new, or a reset, drops the
    // continuation again.
    bias->restoreTail(U"");
    EXPECT_EQ(sorted(bias->candidates()), sorted(fresh));
    // The match has to be advanced again, or resetMatchState() would have nothing to drop.
    bias->observe(3);
    bias->resetMatchState();
    EXPECT_EQ(sorted(bias->candidates()), sorted(fresh));

    // Two entries on one token keep the larger boost.
    auto both = NemotronVocabularyBias::make(
        {CustomVocabularyTerm("New York", 2.0f), CustomVocabularyTerm("Newton", 5.0f)}, newYorkPieces);
    // All three pieces begin both ▁new▁york and ▁newton. The boosts are not added up: the result
    // is 5.0, not 7.0.
    EXPECT_EQ(sorted(both->candidates()), (std::vector<Candidate>{{2, 5.0f}, {3, 5.0f}, {8, 5.0f}}));

    // A tag as a term never reaches the tag's token.
    auto tag = NemotronVocabularyBias::make({CustomVocabularyTerm("<de>")}, newYorkPieces);
    // The term passes the usability filter, so a bias object exists; it is the tag's token that is
    // left out when candidates are formed.
    ASSERT_NE(tag, nullptr);
    EXPECT_TRUE(tag->candidates().empty());
}

TEST(NemotronVocabularyBiasTest, TheChoiceTakesTheBiasOnlyWhenItScoresStrictlyHigher) {
    struct Case {
        const char* name;
        std::vector<float> logits;
        std::optional<float> boost;
        std::int64_t token;
    };
    // A candidate scores its logit plus the boost. With logit 4.0 against a maximum of 5.0, a
    // boost of 1.0 only ties and loses, while 1.5 gives 5.5 and wins. Nine logits end at id 8, so
    // candidate 9 has to be skipped there, not read past the end.
    const std::vector<Case> cases{
        {"candidate wins", logitsWith(12, {{3, 3.0f}, {9, 0.0f}}), 4.5f, 9},
        {"tie keeps the argmax", logitsWith(12, {{3, 3.0f}, {9, 0.0f}}), 3.0f, 3},
        {"first of equal maxima", logitsWith(12, {{3, 7.0f}, {7, 7.0f}}), std::nullopt, 3},
        {"sum equal", logitsWith(12, {{3, 5.0f}, {9, 4.0f}}), 1.0f, 3},
        {"sum larger", logitsWith(12, {{3, 5.0f}, {9, 4.0f}}), 1.5f, 9},
        {"candidate beyond the logits", logitsWith(9, {{3, 1.0f}}), 4.5f, 3},
    };
    for (const Case& c : cases) {
        // A case without a boost passes a null bias, which leaves the plain argmax.
        auto bias = c.boost ? yorkBias(*c.boost) : nullptr;
        const auto choice = NemotronVocabularyBias::choose(*floatArray(c.logits), bias.get());
        EXPECT_EQ(choice.picked, c.token) << c.name;
    }
    const auto flipped = NemotronVocabularyBias::choose(*floatArray(logitsWith(12, {{3, 3.0f}})), yorkBias(4.5f).get());
    EXPECT_EQ(flipped.plain, 3);
    EXPECT_FLOAT_EQ(flipped.plainLogit, 3.0f);
    EXPECT_EQ(flipped.picked, 9);
    // pickedLogit is the raw logit, 0.0, and not the boosted score of 4.5 that won.
    EXPECT_FLOAT_EQ(flipped.pickedLogit, 0.0f);
}

TEST(NemotronVocabularyBiasTest, HalfPrecisionAndStridedLogitsChooseAsDenseFloats) {
    // Token 11 lies above token 9 before the boost and below it afterwards (4.75 against 4.0 + 1.5
    // = 5.5), and 3 is the plain argmax. The three values are exact in half precision, so rounding
    // cannot alter the outcome.
    const std::vector<float> logits = logitsWith(12, {{3, 5.0f}, {9, 4.0f}, {11, 4.75f}});
    auto bias = yorkBias(1.5f);
    const auto dense = NemotronVocabularyBias::choose(*floatArray(logits), bias.get());
    ASSERT_EQ(dense.picked, 9);

    MLMultiArray half({1, 12}, MLMultiArrayDataType::float16);
    for (std::size_t i = 0; i < logits.size(); ++i) half.setValue(static_cast<std::int64_t>(i), logits[i]);
    const auto fromHalf = NemotronVocabularyBias::choose(half, bias.get());
    EXPECT_EQ(fromHalf.picked, 9);
    EXPECT_EQ(fromHalf.plain, 3);
    EXPECT_FLOAT_EQ(fromHalf.plainLogit, 5.0f);

    // Every logit followed by a padding value that would win if read.
    std::vector<float> padded(2 * logits.size(), 100.0f);
    for (std::size_t i = 0; i < logits.size(); ++i) padded[2 * i] = logits[i];
    // With a last stride of 2, logit i sits at index 2i. A reader that took the buffer as dense
    // would meet the 100.0 at index 1 and pick that.
    MLMultiArray strided(padded.data(), {1, 12}, MLMultiArrayDataType::float32, {24, 2});
    const auto fromStrided = NemotronVocabularyBias::choose(strided, bias.get());
    EXPECT_EQ(fromStrided.plain, 3);
    EXPECT_EQ(fromStrided.picked, 9);
    EXPECT_EQ(NemotronVocabularyBias::choose(strided, nullptr).picked, 3);
}

TEST(NemotronVocabularyBiasTest, ARowTakesTheLowestOfEqualMaximaAndFallsBackWhenNothingIsFinite) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float minusInfinity = -std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::vector<float> row;
        std::int64_t token;
    };
    // 1024 is the fallback passed to chooseRow(), returned when no element beats minus infinity. A
    // NaN must not become the running maximum even in first place, where every later comparison
    // with it would be false.
    for (const Case& c : std::vector<Case>{{"ties", {1.0f, 4.0f, 4.0f, 2.0f}, 1},
                                           {"a NaN first never wins", {nan, 4.0f, 2.0f}, 1},
                                           {"a NaN between never wins", {1.0f, nan, 2.0f}, 2},
                                           {"only NaN", {nan, nan}, 1024},
                                           {"only minus infinity", {minusInfinity}, 1024},
                                           {"empty", {}, 1024}}) {
        // Read element by element and straight from a dense buffer alike.
        for (const bool dense : {false, true}) {
            // The accessor is supplied in both modes; a null pointer selects the
            // element-by-element path. For the empty row, data() may itself be null, which is
            // harmless with a count of 0.
            const auto choice = NemotronVocabularyBias::chooseRow(
                static_cast<std::int64_t>(c.row.size()), dense ? c.row.data() : nullptr,
                [&](std::int64_t i) { return c.row[static_cast<std::size_t>(i)]; }, 1024, nullptr);
            EXPECT_EQ(choice.picked, c.token) << c.name << (dense ? " (dense)" : "");
        }
    }
    // The whole array's way in: a dense float array is read straight.
    EXPECT_EQ(NemotronVocabularyBias::choose(*floatArray({nan, 1.0f, 3.0f}), nullptr, 1024).picked, 2);
}

TEST(NemotronVocabularyBiasTest, FlipLinesWriteTheShortestFloatThatReadsBack) {
    // Whole values keep a trailing .0 unless the exponent form is shorter, as with 1e+10. 0.1f
    // prints as 0.1 because that text already reads back to the same float.
    EXPECT_EQ(korvane::biasFlipLine("<blank>", 3.0f, "\u2581york", 0.0f),
              "bias-flip: '<blank>'(3.0) -> '\u2581york'(0.0)");
    EXPECT_EQ(korvane::biasFlipLine("a", 0.1f, "b", -2.5f), "bias-flip: 'a'(0.1) -> 'b'(-2.5)");
    EXPECT_EQ(korvane::biasFlipLine("a", 1e10f, "b", 16777216.0f), "bias-flip: 'a'(1e+10) -> 'b'(16777216.0)");
}

TEST(NemotronVocabularyBiasTest, TheFlipLogFollowsTheEnvironmentOncePerProcess) {
    struct Case {
        const char* value;
        bool enabled;
    };
    // Unset, empty, 0 and false in either case shown mean off; the other values here mean on. A
    // null value stands for unset.
    for (const Case& c : std::vector<Case>{{nullptr, false},
                                           {"", false},
                                           {"0", false},
                                           {"FALSE", false},
                                           {"false", false},
                                           {"1", true},
                                           {"yes", true}}) {
        // Each case needs a process in which the switch has not been read yet, and changes to the
        // environment there do not reach the parent. The child's status is 1 for on, 0 for off,
        // and 2 if the second answer differs from the first, which fails either kind of case.
        const int status = platform::testing::runInChild([&] {
            if (c.value)
                setenv("KORVANE_BIAS_LOG", c.value, 1);
            else
                unsetenv("KORVANE_BIAS_LOG");
            const bool first = korvane::nemotronBiasLogEnabled();
            // Changing the variable later changes nothing.
            setenv("KORVANE_BIAS_LOG", first ? "0" : "1", 1);
            return first == korvane::nemotronBiasLogEnabled() ? (first ? 1 : 0) : 2;
        });
        EXPECT_EQ(status, c.enabled ? 1 : 0) << (c.value ? c.value : "(unset)");
    }
}

} // namespace
