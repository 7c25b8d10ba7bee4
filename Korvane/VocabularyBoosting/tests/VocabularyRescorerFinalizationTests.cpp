/*
 * Tests what becomes of replacements that won their score comparison: which are accepted, how they
 * are written into the words, and what is recorded about them. Small builders make candidates and
 * winning results with fixed times and scores, so the tests vary spans, similarities and frame
 * ranges. Arbitration ranks the competitors and settles conflicts over words and audio;
 * finalization applies the winners, editing the caller's words, set of replaced indices and list
 * of replacements in place. Evidence is recorded before finalization, and the id returned then
 * lets finalization correct the outcome of a candidate that lost.
 */
#include "Korvane/VocabularyBoosting/VocabularyRescorer.h"
#include "Korvane/VocabularyBoosting/tests/RescorerFixtures.h"

#include "platform/log/testing/JournalCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using korvane::CandidateEvidence;
using korvane::CandidateEvidenceCollector;
using korvane::CandidateOrigin;
using korvane::CTCMatchCandidate;
using korvane::CTCMatchResult;
using korvane::CustomVocabularyContext;
using korvane::IndexRange;
using korvane::LegacyApplicationOutcome;
using korvane::PendingReplacement;
using korvane::VocabularyRescorer;
using korvane::testing::messagesOf;
using platform::log::testing::captureJournal;
using ModifiedWord = VocabularyRescorer::ModifiedWord;

using korvane::testing::negativeInfinity;

// The fixed times 1.0 and 1.5 come back in the evidence expected further down.
CTCMatchCandidate candidate(std::string phrase, std::string term, std::vector<int> span, float similarity) {
    CTCMatchCandidate made;
    made.originalPhrase = std::move(phrase);
    made.vocabTerm = std::move(term);
    // The length has to be taken before the next statement moves the span away.
    made.spanLength = static_cast<int>(span.size());
    made.spanIndices = std::move(span);
    made.similarity = similarity;
    made.spanStartTime = 1.0;
    made.spanEndTime = 1.5;
    return made;
}

// Makes a result that won through its boost: both raw scores are -3.5, and 3.0 lifts the term to
// -0.5. The frame ranges are absent unless given, and arbitration treats such a result as
// unanchored.
CTCMatchResult won(std::string replacement, std::optional<IndexRange> acoustic = std::nullopt,
                   std::optional<IndexRange> source = std::nullopt) {
    CTCMatchResult result;
    result.shouldReplace = true;
    result.comparisonWasPerformed = true;
    result.originalScore = -3.5f;
    result.boostedVocabScore = -0.5f;
    result.rawVocabularyCTCScore = -3.5f;
    result.rawOriginalCTCScore = -3.5f;
    result.effectiveBoost = 3.0f;
    // Built before the replacement is moved from; in the other order the quoted name could be
    // empty.
    result.reason = "CTC-vs-CTC: '" + replacement + "'=-0.50 > 'x'=-3.50";
    result.replacement = std::move(replacement);
    result.acousticFrameRange = acoustic;
    result.sourceFrameRange = source;
    return result;
}

// The similarity goes into both the candidate and the pending entry, and the term serves as
// replacement text too, so the two places cannot disagree.
PendingReplacement pending(int id, std::string term, std::vector<int> span, float similarity,
                           std::optional<IndexRange> acoustic = std::nullopt,
                           std::optional<IndexRange> source = std::nullopt) {
    return {id, candidate("x", term, std::move(span), similarity), won(term, acoustic, source), similarity};
}

// Keeps the order in which arbitration accepted the entries, so comparing the list also checks the
// ranking. An entry without an id shows up as -1.
std::vector<int> acceptedIDs(const korvane::PendingReplacementArbitration& arbitration) {
    std::vector<int> ids;
    for (const PendingReplacement& accepted : arbitration.accepted) ids.push_back(accepted.candidateID.value_or(-1));
    return ids;
}

// Similarities are grouped by rounding to the nearest twentieth: 0.86 * 20 = 17.2 and 0.874 * 20 =
// 17.48 both give 17, while 0.876 * 20 = 17.52 gives 18. A small lead in similarity therefore does
// not outrank a shorter span.
TEST(RescorerArbitrationTest, SimilarityBucketsThenShorterSpansThenSimilarityThenOrderFound) {
    struct Case {
        std::string name;
        std::vector<PendingReplacement> pending;
        std::vector<int> accepted;
        std::set<int> superseded;
    };
    // A replacement is anchored when its acoustic frames overlap the source frames of its words:
    // {12, 18} against {10, 20} is, {10, 20} against {30, 40} is not, nor is one without a source
    // range. Among the three copies of "Kate's", {8, 12} overlaps the accepted {5, 10} and is
    // dropped, while {10, 14} merely touches its exclusive end and stays.
    const std::vector<Case> cases = {
        {"0.86 and 0.874 share bucket 17: the shorter span wins",
         {pending(0, "Alpha", {0, 1}, 0.874f), pending(1, "Beta", {0}, 0.86f)},
         {1},
         {0}},
        {"...and with equal spans the higher similarity",
         {pending(0, "Alpha", {0}, 0.86f), pending(1, "Beta", {0}, 0.874f)},
         {1},
         {0}},
        {"0.876 is bucket 18 and wins whatever the spans",
         {pending(0, "Alpha", {0}, 0.874f), pending(1, "Beta", {0, 1, 2}, 0.876f)},
         {1},
         {0}},
        {"a full tie goes to the one found first",
         {pending(0, "Alpha", {0}, 0.9f), pending(1, "Beta", {0}, 0.9f)},
         {0},
         {1}},
        {"a similarity that is not a number sorts last",
         {pending(0, "Alpha", {0}, std::numeric_limits<float>::quiet_NaN()), pending(1, "Beta", {0}, 0.6f)},
         {1},
         {0}},
        {"different words do not compete", {pending(0, "Alpha", {0}, 0.6f), pending(1, "Beta", {1}, 0.9f)}, {1, 0}, {}},
        {"an unanchored copy of an accepted term on the same audio is dropped, apostrophes alike",
         {pending(0, "Kate\u2019s", {0}, 0.95f, IndexRange{5, 10}), pending(1, "Kate's", {4}, 0.9f, IndexRange{8, 12}),
          pending(2, "kate's", {5}, 0.9f, IndexRange{10, 14})},
         {0, 2},
         {1}},
        {"an anchored replacement displaces an unanchored one of its term on other words",
         {pending(0, "Kate", {3}, 0.95f, IndexRange{10, 20}, IndexRange{30, 40}),
          pending(1, "Kate", {1}, 0.9f, IndexRange{12, 18}, IndexRange{10, 20})},
         {1},
         {0}},
        {"...but not one that shares its words",
         {pending(0, "Kate", {1}, 0.95f, IndexRange{10, 20}, IndexRange{30, 40}),
          pending(1, "Kate", {1}, 0.9f, IndexRange{12, 18}, IndexRange{10, 20})},
         {0},
         {1}},
        {"...nor one of another term",
         {pending(0, "Kate", {3}, 0.95f, IndexRange{10, 20}, IndexRange{30, 40}),
          pending(1, "Tate", {1}, 0.9f, IndexRange{12, 18}, IndexRange{10, 20})},
         {0, 1},
         {}},
    };
    for (const Case& c : cases) {
        // The empty second argument means that no words have been replaced yet.
        const auto arbitration = VocabularyRescorer::arbitratePendingReplacements(c.pending, {});
        EXPECT_EQ(acceptedIDs(arbitration), c.accepted) << c.name;
        EXPECT_EQ(arbitration.supersededCandidateIDs, c.superseded) << c.name;
    }
    // Words replaced earlier are taken.
    const auto blocked = VocabularyRescorer::arbitratePendingReplacements({pending(0, "Alpha", {1, 2}, 0.9f)}, {2});
    // One shared index is enough. Word 1 is still free but word 2 is not, so the whole span is
    // refused and its id is reported as superseded.
    EXPECT_TRUE(blocked.accepted.empty());
    EXPECT_EQ(blocked.supersededCandidateIDs, std::set<int>{0});
}

// The term goes into the slot of the first word, and the other slots become empty strings instead
// of being erased. Word indices held by other candidates and by the replaced set thus stay valid.
TEST(RescorerFinalizationTest, ReplacementTakesItsFirstWordsPlaceWithItsPunctuation) {
    const VocabularyRescorer rescorer =
        VocabularyRescorer(nullptr, CustomVocabularyContext{}, VocabularyRescorer::Config::defaultConfig(), nullptr)
            .withDebugMode(true);
    // The words, the set and the list are created inside the lambda, so the captured run and the
    // direct one start from the same state.
    auto run = [&] {
        std::vector<ModifiedWord> words = {{"we", 0, 0.5},   {"love", 0.5, 1},  {"new", 1, 1.5},
                                           {"york", 1.5, 2}, {"city,", 2, 2.5}, {"today", 2.5, 3}};
        std::set<int> replaced;
        std::vector<VocabularyRescorer::RescoringResult> replacements;
        // The entry has no id because no collector is in use to look it up in.
        PendingReplacement city{std::nullopt, candidate("new york city,", "New York City", {2, 3, 4}, 0.9f),
                                won("New York City"), 0.9f};
        const auto output = rescorer.finalizeReplacements({city}, words, replaced, replacements, nullptr);
        EXPECT_EQ(output.text, "we love New York City, today");
        EXPECT_TRUE(output.wasModified);
        EXPECT_TRUE(output.detectedTerms.empty());
        const std::vector<VocabularyRescorer::RescoringResult> expected = {
            {"new york city,", -3.5f, "New York City", -0.5f, true, "CTC-vs-CTC: 'New York City'=-0.50 > 'x'=-3.50"}};
        EXPECT_EQ(output.replacements, expected);
        EXPECT_EQ(replacements, expected);
        EXPECT_EQ(replaced, (std::set<int>{2, 3, 4}));
        // The comma comes from the last replaced word, "city,", and follows the term here, while
        // the recorded replacement keeps the bare term.
        EXPECT_EQ(words[2].word, "New York City,");
        EXPECT_EQ(words[3].word, "");
        EXPECT_EQ(words[4].word, "");
        EXPECT_EQ(words[2].startTime, 1.0);

        // A second round cannot take the replaced words again.
        const auto again = rescorer.finalizeReplacements({city}, words, replaced, replacements, nullptr);
        // The list passed in carries over between rounds, so the output still reports one
        // replacement although this round added none.
        EXPECT_EQ(again.text, "we love New York City, today");
        EXPECT_EQ(again.replacements.size(), 1u);
    };
    const auto capture = captureJournal(run);
    // The direct run makes the checks even where no journal can be captured. Its messages are not
    // among those compared below.
    run();
    if (!capture) GTEST_SKIP() << "no private mount namespace for a journal socket";
    const std::vector<std::string> round = {"Final: we love New York City, today", "Replacements: 1",
                                            "==========================================="};
    std::vector<std::string> expected = round;
    // One run finalizes twice, so the closing messages appear twice, both with a count of 1.
    expected.insert(expected.end(), round.begin(), round.end());
    EXPECT_EQ(messagesOf(*capture, "VocabularyRescorer"), expected);
}

// Empty slots are skipped when joining, so "a", "" and "b" give one space between the letters, not
// two.
TEST(RescorerFinalizationTest, WithoutReplacementsTheWordsAreJoinedAgain) {
    const VocabularyRescorer rescorer(nullptr, CustomVocabularyContext{}, VocabularyRescorer::Config::defaultConfig(),
                                      nullptr);
    std::vector<ModifiedWord> words = {{"a", 0, 1}, {"", 1, 2}, {"b", 2, 3}};
    std::set<int> replaced;
    std::vector<VocabularyRescorer::RescoringResult> replacements;
    const auto output = rescorer.finalizeReplacements({}, words, replaced, replacements, nullptr);
    EXPECT_EQ(output.text, "a b");
    EXPECT_FALSE(output.wasModified);
    EXPECT_TRUE(output.replacements.empty());
}

// Evidence holds finite numbers: a value that is not finite is stored as absent. A reason that
// quotes the comparison is then replaced by a fixed sentence, chosen by whether the comparison
// passed, was rejected or could not be made.
TEST(RescorerEvidenceTest, RecordsEveryCandidateWithItsRangesAndAReasonFitForItsScores) {
    const std::string text = "We love new york city, today.";
    CandidateEvidenceCollector collector;
    collector.baseText = text;
    collector.baseWords = {"We", "love", "new", "york", "city,", "today."};
    collector.baseWordUTF8Ranges = VocabularyRescorer::alignBaseWordsToUTF8Ranges(text, collector.baseWords);

    // Without a collector nothing is recorded and no id is handed out.
    EXPECT_FALSE(VocabularyRescorer::recordCandidateEvidence(candidate("new", "New", {2}, 1.0f), won("New"), nullptr));

    CTCMatchCandidate city = candidate("new york city,", "New York City", {2, 3, 4}, 0.9f);
    city.origin = CandidateOrigin::termCentricMultiWord;
    city.matchedAlias = "NYC";
    city.tokenRange = IndexRange{5, 11};
    // Ids count up from 0 in the order of recording and match the position in
    // collector.candidates, which is how the entries are looked up below.
    EXPECT_EQ(VocabularyRescorer::recordCandidateEvidence(city, won("New York City"), &collector), 0);

    // Words 2 and 4 leave out "york", so no single range describes them. The word range falls back
    // to {0, 0} and the text range stays absent.
    CTCMatchCandidate scattered = candidate("new city", "Newcity", {2, 4}, 0.7f);
    scattered.spanEndTime = std::numeric_limits<double>::quiet_NaN();
    CTCMatchResult rejected = won("Newcity");
    rejected.shouldReplace = false;
    // This missing score is what makes the quoted reason with its -inf unfit for the record.
    rejected.rawVocabularyCTCScore.reset();
    rejected.reason = "CTC-vs-CTC (multi-word): 'Newcity'=-inf <= 'new city'=-3.50";
    EXPECT_EQ(VocabularyRescorer::recordCandidateEvidence(scattered, rejected, &collector), 1);

    CTCMatchResult unavailable;
    unavailable.originalScore = negativeInfinity;
    unavailable.boostedVocabScore = negativeInfinity;
    unavailable.replacement = "Today";
    unavailable.reason = "No tokenizer available";
    EXPECT_EQ(
        VocabularyRescorer::recordCandidateEvidence(candidate("today.", "Today", {5}, 1.0f), unavailable, &collector),
        2);

    CTCMatchResult passedWithoutBoost = won("Love");
    // An infinite boost is left out of the record, while the verdict that the comparison passed
    // stands.
    passedWithoutBoost.effectiveBoost = std::numeric_limits<float>::infinity();
    EXPECT_EQ(VocabularyRescorer::recordCandidateEvidence(candidate("love", "Love", {1}, 1.0f), passedWithoutBoost,
                                                          &collector),
              3);

    CTCMatchResult oddlyUnperformed = won("We");
    // The reason follows this flag rather than shouldReplace, so a result that claims to have won
    // is still described as unavailable.
    oddlyUnperformed.comparisonWasPerformed = false;
    oddlyUnperformed.rawOriginalCTCScore.reset();
    // The phrase does not read as the text at its words: no text range.
    EXPECT_EQ(
        VocabularyRescorer::recordCandidateEvidence(candidate("wee", "We", {0}, 0.8f), oddlyUnperformed, &collector),
        4);

    ASSERT_EQ(collector.candidates.size(), 5u);
    const CandidateEvidence& first = collector.candidates[0];
    // Words 2 to 4 become {2, 5}, and the text range {8, 21} is counted in bytes and stops before
    // the comma at 21. The outcome reads applied as soon as a winner is recorded; it is
    // provisional until finalization has settled the conflicts.
    const CandidateEvidence expectedFirst{0,
                                          CandidateOrigin::termCentricMultiWord,
                                          "new york city,",
                                          "New York City",
                                          "NYC",
                                          0.9f,
                                          -3.5f,
                                          -3.5f,
                                          3.0f,
                                          IndexRange{2, 5},
                                          IndexRange{5, 11},
                                          IndexRange{8, 21},
                                          1.0,
                                          1.5,
                                          true,
                                          LegacyApplicationOutcome::applied,
                                          "CTC-vs-CTC: 'New York City'=-0.50 > 'x'=-3.50"};
    EXPECT_EQ(first, expectedFirst);
    EXPECT_EQ(text.substr(8, 13), "new york city");

    const CandidateEvidence& second = collector.candidates[1];
    EXPECT_EQ(second.wordRange, (IndexRange{0, 0}));
    EXPECT_FALSE(second.baseTextUTF8Range);
    EXPECT_FALSE(second.rawVocabularyCTCScore);
    EXPECT_FALSE(second.endTime);
    EXPECT_FALSE(second.comparisonPassed);
    EXPECT_EQ(second.legacyOutcome, LegacyApplicationOutcome::rejectedByComparison);
    EXPECT_EQ(second.reason, "CTC comparison rejected: one or more finite diagnostic scores were unavailable");

    const CandidateEvidence& third = collector.candidates[2];
    // The full stop at byte 28 is left out, as the comma was above.
    EXPECT_EQ(third.baseTextUTF8Range, (IndexRange{23, 28}));
    EXPECT_EQ(third.legacyOutcome, LegacyApplicationOutcome::unavailableEvidence);
    // A reason that quotes no scores is kept as it was given.
    EXPECT_EQ(third.reason, "No tokenizer available");

    EXPECT_FALSE(collector.candidates[3].effectiveBoost);
    EXPECT_EQ(collector.candidates[3].reason,
              "CTC comparison passed: one or more finite diagnostic scores were unavailable");

    EXPECT_FALSE(collector.candidates[4].baseTextUTF8Range);
    EXPECT_EQ(collector.candidates[4].reason, "CTC comparison unavailable: required finite score evidence was missing");
}

TEST(RescorerEvidenceTest, FinalizationSettlesWhoWasAppliedAndWhoLostTheWords) {
    const VocabularyRescorer rescorer(nullptr, CustomVocabularyContext{}, VocabularyRescorer::Config::defaultConfig(),
                                      nullptr);
    CandidateEvidenceCollector collector;
    collector.baseText = "cate went home";
    collector.baseWords = {"cate", "went", "home"};
    collector.baseWordUTF8Ranges =
        VocabularyRescorer::alignBaseWordsToUTF8Ranges(collector.baseText, collector.baseWords);

    std::vector<PendingReplacement> pendingReplacements;
    const CTCMatchCandidate kate = candidate("cate", "Kate", {0}, 0.75f);
    // 0.75 * 20 = 15 and 0.74 * 20 = 14.8 share bucket 15, and both spans are one word long, so
    // the higher similarity decides for "Kate".
    const CTCMatchCandidate tate = candidate("cate", "Tate", {0}, 0.74f);
    // The id returned by recording is stored in the pending entry. It is the link through which
    // finalization finds the evidence to update.
    pendingReplacements.push_back(
        {VocabularyRescorer::recordCandidateEvidence(kate, won("Kate"), &collector), kate, won("Kate"), 0.75f});
    pendingReplacements.push_back(
        {VocabularyRescorer::recordCandidateEvidence(tate, won("Tate"), &collector), tate, won("Tate"), 0.74f});
    CTCMatchResult unavailable;
    unavailable.reason = "Empty tokens for original phrase";
    // This candidate does not join the pending replacements, so finalization leaves its outcome as
    // recorded.
    VocabularyRescorer::recordCandidateEvidence(candidate("home", "Holm", {2}, 0.75f), unavailable, &collector);

    std::vector<ModifiedWord> words = {{"cate", 0, 1}, {"went", 1, 2}, {"home", 2, 3}};
    std::set<int> replaced;
    std::vector<VocabularyRescorer::RescoringResult> replacements;
    const auto output = rescorer.finalizeReplacements(pendingReplacements, words, replaced, replacements, &collector);
    EXPECT_EQ(output.text, "Kate went home");
    ASSERT_EQ(collector.candidates.size(), 3u);
    EXPECT_EQ(collector.candidates[0].legacyOutcome, LegacyApplicationOutcome::applied);
    EXPECT_EQ(collector.candidates[1].legacyOutcome, LegacyApplicationOutcome::supersededByOverlap);
    EXPECT_EQ(collector.candidates[2].legacyOutcome, LegacyApplicationOutcome::unavailableEvidence);
}

} // namespace
