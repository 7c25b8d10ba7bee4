/*
 * Checks how a VocabularyBoostingSession prepares its terms, settles its thresholds, and rescores
 * a transcript against audio. The tests write scripted models into a temporary folder, build a
 * session over them and feed it audio whose blocks spell chosen tokens. Where the journal matters,
 * the same action runs twice, once inside captureJournal for the messages and once outside it for
 * the values. The value checks therefore hold even where no capture is possible, and the journal
 * checks come last, after the skip.
 */
#include "Korvane/VocabularyBoosting/VocabularyBoostingSession.h"
#include "Korvane/VocabularyBoosting/tests/RescorerFixtures.h"
#include "Korvane/VocabularyBoosting/tests/ScriptedCtcBundle.h"

#include "platform/log/testing/JournalCapture.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using korvane::CtcKeywordSpotter;
using korvane::CustomVocabularyContext;
using korvane::CustomVocabularyTerm;
using korvane::TokenTiming;
using korvane::VocabSizeConfig;
using korvane::VocabularyBoostingSession;
using korvane::VocabularyRescorer;
using korvane::testing::ctcFrameDuration;
using korvane::testing::letterIds;
using korvane::testing::messagesOf;
using korvane::testing::spell;
using korvane::testing::spellingAudio;
using korvane::testing::writeSpellingCtcModels;
using platform::log::testing::captureJournal;
using Thresholds = VocabularyBoostingSession::Thresholds;

// The ids are the last constructor argument, so the three optional ones before it are passed as
// empty. A term made this way does not go through the tokenizer.
CustomVocabularyTerm termWithIds(const std::string& text, std::vector<std::int64_t> ids) {
    return CustomVocabularyTerm(text, std::nullopt, std::nullopt, std::nullopt, std::move(ids));
}

// Sets the terms alone; the other fields, minSimilarity among them, keep their defaults.
CustomVocabularyContext vocabularyOf(std::vector<CustomVocabularyTerm> terms) {
    CustomVocabularyContext vocabulary;
    vocabulary.terms = std::move(terms);
    return vocabulary;
}

// One token per word, spanning the word's time.
std::vector<TokenTiming> tokenTimings(const std::vector<korvane::testing::TimedWord>& words) {
    std::vector<TokenTiming> tokens;
    std::int64_t id = 0;
    // The leading mark makes each token the start of a new word. The ids just count 0, 1, 2 and
    // have nothing to do with the CTC ids of the letter tokenizer; the confidence is 0.9 whatever
    // the TimedWord says.
    for (const auto& word : words) tokens.push_back({"\u2581" + word.text, id++, word.start, word.end, 0.9f});
    return tokens;
}

// Compares whole messages, so leading spaces and punctuation in the expected text count.
bool contains(const std::vector<std::string>& messages, const std::string& message) {
    return std::find(messages.begin(), messages.end(), message) != messages.end();
}

class VocabularyBoostingSessionTest : public ::testing::Test {
protected:
    // Writes and loads the model set anew on every call. Without a config the session is left to
    // choose its rescorer settings itself, and an encoderOutput the spotter does not know gives a
    // session whose model runs fail.
    VocabularyBoostingSession session(CustomVocabularyContext vocabulary, Thresholds thresholds = {},
                                      const std::string& encoderOutput = "ctc_head_raw_output",
                                      std::optional<VocabularyRescorer::Config> config = std::nullopt) const {
        return VocabularyBoostingSession(std::move(vocabulary), writeSpellingCtcModels(folder_.path(), encoderOutput),
                                         config, thresholds);
    }

    // GoogleTest builds a new fixture object for each test, so tests do not share a folder.
    // Sessions made within one test do, and each call of session() writes to it again.
    platform::testing::TemporaryDirectory folder_;
};

TEST_F(VocabularyBoostingSessionTest, TermsWithCtcIdsAreUsedAsGiven) {
    // Ids the letter tokenizer would never give: they must survive.
    const auto vocabulary = vocabularyOf({termWithIds("Kubernetes", {5, 6, 7}), termWithIds("Velmora", {8})});
    std::optional<VocabularyBoostingSession> made;
    const auto capture = captureJournal([&] { made.emplace(session(vocabulary)); });
    made.emplace(session(vocabulary));
    EXPECT_EQ(made->vocabulary(), vocabulary);
    // The settings depend on the number of terms, which is two here.
    EXPECT_EQ(made->vocabSizeConfig(), korvane::ContextBiasingConstants::rescorerConfig(2));
    if (!capture) GTEST_SKIP() << "no private mount namespace for a journal socket";
    // Nothing was tokenized or dropped, so there is nothing to report.
    EXPECT_TRUE(messagesOf(*capture, "VocabBoosting").empty());
}

TEST_F(VocabularyBoostingSessionTest, TermsWithoutCtcIdsAreTokenizedWithTheFoldersTokenizer) {
    const auto vocabulary = vocabularyOf({CustomVocabularyTerm("Kubernetes"), termWithIds("Velmora", {8})});
    std::optional<VocabularyBoostingSession> made;
    const auto capture = captureJournal([&] { made.emplace(session(vocabulary)); });
    made.emplace(session(vocabulary));
    ASSERT_EQ(made->vocabulary().terms.size(), 2u);
    // The normalizer lower-cases the text first, so the capital K gives 12 as well. The full
    // result is the mark 1, then 12, 22, 3, 6, 19, 15, 6, 21, 6, 20.
    EXPECT_EQ(made->vocabulary().terms[0].ctcTokenIds(), letterIds("kubernetes"));
    EXPECT_EQ(made->vocabulary().terms[1].ctcTokenIds(), (std::vector<std::int64_t>{8}));
    if (!capture) GTEST_SKIP() << "no private mount namespace for a journal socket";
    // The count covers the terms that needed tokenizing, not the whole vocabulary of two.
    EXPECT_EQ(messagesOf(*capture, "VocabBoosting"),
              (std::vector<std::string>{"Tokenized 1 vocabulary term(s) with the CTC tokenizer"}));
}

TEST_F(VocabularyBoostingSessionTest, TermsThatEncodeToNothingAreDroppedAndTheSessionSizedWithoutThem) {
    // The folder's tokenizer always gives at least the word-start mark, so an
    // encoder of our own stands in for one that can give nothing.
    const auto encode = [](const std::string& text) {
        // The other terms all get the ids of "abc", since the test looks only at whether a term
        // has ids, not at which ones.
        return text == "Zzz" ? std::vector<std::int64_t>{} : letterIds("abc");
    };
    const auto vocabulary = vocabularyOf(
        {CustomVocabularyTerm("Kubernetes"), CustomVocabularyTerm("Zzz"), CustomVocabularyTerm("Velmora")});
    const auto make = [&] {
        return VocabularyBoostingSession(vocabulary, writeSpellingCtcModels(folder_.path()), std::nullopt, {}, encode);
    };
    std::optional<VocabularyBoostingSession> made;
    const auto capture = captureJournal([&] { made.emplace(make()); });
    made.emplace(make());
    ASSERT_EQ(made->vocabulary().terms.size(), 2u);
    // The remaining terms keep their order, so Velmora moves up from index 2 to index 1.
    EXPECT_EQ(made->vocabulary().terms[1].text(), "Velmora");
    EXPECT_EQ(made->vocabSizeConfig(), (VocabSizeConfig{0.50f, 4.5f}));
    if (!capture) GTEST_SKIP() << "no private mount namespace for a journal socket";
    // The whole list is compared, so the order counts too: the summary comes before the dropped
    // term, and its 2 leaves out the term that gave nothing.
    EXPECT_EQ(messagesOf(*capture, "VocabBoosting"),
              (std::vector<std::string>{"Tokenized 2 vocabulary term(s) with the CTC tokenizer",
                                        "Vocabulary term 'Zzz' produced no CTC tokens; dropped"}));
}

TEST_F(VocabularyBoostingSessionTest, AVocabularyLeftEmptyStillMakesASession) {
    const auto encodeNothing = [](const std::string&) { return std::vector<std::int64_t>{}; };
    const auto make = [&] {
        return VocabularyBoostingSession(vocabularyOf({CustomVocabularyTerm("Zzz")}),
                                         writeSpellingCtcModels(folder_.path()), std::nullopt, {}, encodeNothing);
    };
    std::optional<VocabularyBoostingSession> made;
    const auto capture = captureJournal([&] { made.emplace(make()); });
    made.emplace(make());
    EXPECT_TRUE(made->vocabulary().terms.empty());
    // Words and audio are both present, so the missing result comes from the empty vocabulary and
    // not from the check for empty input.
    const auto words = tokenTimings({{"hello", 0.0, 0.5}});
    EXPECT_FALSE(made->rescore("hello", words, spellingAudio(20, {})));
    if (!capture) GTEST_SKIP() << "no private mount namespace for a journal socket";
    EXPECT_TRUE(contains(messagesOf(*capture, "VocabBoosting"),
                         "Vocabulary boosting configured with no usable terms; rescoring will be a no-op"));
}

TEST_F(VocabularyBoostingSessionTest, EffectiveThresholdsNeverGoBelowTheVocabularyFloor) {
    std::vector<CustomVocabularyTerm> terms;
    // The letter repeats after 26, so the 50 entries share 26 texts. The settings expected below
    // rest on all 50 being counted.
    for (int index = 0; index < 50; ++index)
        terms.push_back(termWithIds("term" + std::string(1, 'a' + index % 26), {2}));
    CustomVocabularyContext vocabulary = vocabularyOf(terms);
    // The floor lies below the 0.55 of this vocabulary size and between the 0.4 and 0.7 asked for
    // below, so each case shows which value wins.
    vocabulary.minSimilarity = 0.52f;
    const auto banded = session(vocabulary);
    // With no thresholds given, the values for the vocabulary size apply, and 0.55 is already
    // above the floor of 0.52.
    EXPECT_FLOAT_EQ(banded.effectiveMinSimilarity(), 0.55f);
    EXPECT_FLOAT_EQ(banded.effectiveCbw(), 4.5f);
    // The requested 0.4 takes the place of 0.55 and is then raised to the floor, giving 0.52. The
    // size value does not come back in.
    const auto lowered = session(vocabulary, Thresholds{std::nullopt, 0.4f, 0.5, -6.5f});
    EXPECT_FLOAT_EQ(lowered.effectiveMinSimilarity(), 0.52f);
    // 0.7 is above the floor and stays. The weight of 2.0 is used as given, although it is lower
    // than the 4.5 for this size.
    const auto given = session(vocabulary, Thresholds{2.0f, 0.7f, 0.5, -6.5f});
    EXPECT_FLOAT_EQ(given.effectiveMinSimilarity(), 0.7f);
    EXPECT_FLOAT_EQ(given.effectiveCbw(), 2.0f);
}

TEST_F(VocabularyBoostingSessionTest, EmptyInputRunsNoModel) {
    // A model run would fail on this encoder and warn.
    const auto broken = session(vocabularyOf({termWithIds("Kubernetes", letterIds("kubernetes"))}), {}, "logits");
    const auto words = tokenTimings({{"hello", 0.0, 0.5}});
    // Each call leaves out one input and supplies the other, so the two early exits are tested
    // apart.
    const auto run = [&] {
        EXPECT_FALSE(broken.rescore("hello", {}, spellingAudio(20, {})));
        EXPECT_FALSE(broken.rescore("hello", words, {}));
    };
    const auto capture = captureJournal(run);
    run();
    if (!capture) GTEST_SKIP() << "no private mount namespace for a journal socket";
    // The empty journal is the evidence that no model ran, because an empty result alone would
    // look the same after a failed run.
    EXPECT_TRUE(messagesOf(*capture, "VocabBoosting").empty());
}

TEST_F(VocabularyBoostingSessionTest, AFailedModelRunIsAWarningAndNoResult) {
    // The encoder writes its scores under the name "logits", so the run gets as far as looking for
    // the CTC head and fails there.
    const auto broken = session(vocabularyOf({termWithIds("Kubernetes", letterIds("kubernetes"))}), {}, "logits");
    std::optional<VocabularyRescorer::RescoreOutput> result;
    const auto run = [&] {
        result = broken.rescore("hello", tokenTimings({{"hello", 0.0, 0.5}}), spellingAudio(20, {}));
    };
    const auto capture = captureJournal(run);
    run();
    // The failure does not reach the caller as an exception; it shows as an empty result and the
    // one warning below.
    EXPECT_FALSE(result);
    if (!capture) GTEST_SKIP() << "no private mount namespace for a journal socket";
    EXPECT_EQ(messagesOf(*capture, "VocabBoosting"),
              (std::vector<std::string>{
                  "Vocabulary rescoring failed: ASR processing failed: Missing CTC head output from encoder model "
                  "(expected ctc_head_raw_output or ctc_head_output)"}));
}

TEST_F(VocabularyBoostingSessionTest, AHeardTermIsReportedOnlyAboveTheDetectionScore) {
    // Ten letters, seven of them heard as the next letter: the spotter scores
    // the term at -7 (seven tokens at -10, three at 0, averaged).
    const std::vector<std::int64_t> ids = letterIds("kubernetes", false);
    std::map<std::int64_t, std::int64_t> tokens;
    for (std::size_t index = 0; index < ids.size(); ++index) {
        // The letters k, u and b are spelled correctly and the other seven are one id too high. A
        // distance of one costs -10 in the encoder, so the average is -70 / 10 = -7. The ids were
        // made without the word-start mark, which would otherwise be an eleventh token in that
        // average.
        tokens[20 + static_cast<std::int64_t>(index)] = index < 3 ? ids[index] : ids[index] + 1;
    }
    const auto audio = spellingAudio(40, tokens);
    // The term sounds in frames 20 to 29, about 1.56 to 2.34 seconds, so it lies under these two
    // words.
    const auto timings = tokenTimings({{"hello", 1.5, 2.0}, {"there", 2.0, 2.4}});
    VocabularyRescorer::Config config = VocabularyRescorer::Config::defaultConfig();
    config.spotterRescueEnabled = false;
    const auto vocabulary = vocabularyOf({termWithIds("Kubernetes", ids)});

    // The default detection score is stricter than -7, so the term is not reported. With no
    // replacement and no detected term there is no result at all.
    EXPECT_FALSE(session(vocabulary, {}, "ctc_head_raw_output", config).rescore("hello there", timings, audio));
    // The last threshold is the detection score. Lowering it to -8 lets the -7 through, and a
    // detected term is enough for a result even though the text stays as it was.
    const auto result =
        session(vocabulary, Thresholds{std::nullopt, std::nullopt, 0.5, -8.0f}, "ctc_head_raw_output", config)
            .rescore("hello there", timings, audio);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text, "hello there");
    EXPECT_FALSE(result->wasModified);
    EXPECT_TRUE(result->replacements.empty());
    EXPECT_EQ(result->detectedTerms, (std::vector<std::string>{"Kubernetes"}));
}

TEST_F(VocabularyBoostingSessionTest, DetectedTermsAreOrderedByTimeAndReportedOnce) {
    const auto detection = [](const std::string& text, float score, double start) {
        return CtcKeywordSpotter::KeywordDetection{CustomVocabularyTerm(text), score, 100, 0, 0, start, start + 0.5};
    };
    // The list is out of time order and holds two pairs that differ only in case. The Kubernetes
    // pair has different start times, the Velmora pair the same one.
    const std::vector<CtcKeywordSpotter::KeywordDetection> detections = {
        detection("Velmora", -1.0f, 3.0), detection("KUBERNETES", -2.0f, 2.0), detection("Kubernetes", -1.0f, 1.0),
        detection("Korvane", -7.0f, 0.5), detection("velmora", -1.0f, 3.0)};
    // Korvane at -7 falls below -6.5. Of the Kubernetes pair the spelling that starts at 1.0
    // stays, although it is listed after the one at 2.0; of the Velmora pair, both at 3.0, the one
    // listed first stays.
    EXPECT_EQ(VocabularyBoostingSession::detectedTermTexts(detections, -6.5f),
              (std::vector<std::string>{"Kubernetes", "Velmora"}));
    // With -8 Korvane passes, and it comes first because it starts at 0.5, not because of its
    // score.
    EXPECT_EQ(VocabularyBoostingSession::detectedTermTexts(detections, -8.0f),
              (std::vector<std::string>{"Korvane", "Kubernetes", "Velmora"}));
}

TEST_F(VocabularyBoostingSessionTest, ASplitTermHeardInTheAudioIsJoinedAndReported) {
    // "cuber netes" from 0.6 to 1.6 s; the audio spells the term at frames
    // 8 to 18 (0.625 to 1.48 s).
    std::map<std::int64_t, std::int64_t> tokens;
    // The mark takes frame 8 and the ten letters frames 9 to 18. These are the ids the session
    // works out for the term, since it is given below without ids.
    spell(tokens, 8, letterIds("kubernetes"));
    const auto audio = spellingAudio(39, tokens);
    const auto timings = tokenTimings(
        {{"we", 0.0, 0.3}, {"use", 0.3, 0.6}, {"cuber", 0.6, 1.1}, {"netes", 1.1, 1.6}, {"daily", 1.7, 2.1}});
    const auto boosting = session(vocabularyOf({CustomVocabularyTerm("Kubernetes")}));
    // This question needs the text and timings but no audio, so it can be asked before any model
    // is run.
    EXPECT_TRUE(boosting.hasCTCRescoringCandidates("we use cuber netes daily", timings));

    std::optional<VocabularyRescorer::RescoreOutput> result;
    const auto capture = captureJournal([&] { result = boosting.rescore("we use cuber netes daily", timings, audio); });
    result = boosting.rescore("we use cuber netes daily", timings, audio);
    ASSERT_TRUE(result);
    // The two words give way to a single one, and the words around them stay as they were.
    EXPECT_EQ(result->text, "we use Kubernetes daily");
    EXPECT_TRUE(result->wasModified);
    // The joined pair counts as one replacement, with both original words in originalWord.
    ASSERT_EQ(result->replacements.size(), 1u);
    EXPECT_EQ(result->replacements[0].originalWord, "cuber netes");
    EXPECT_EQ(result->replacements[0].replacementWord, "Kubernetes");
    // A term that was put into the text is still listed among the detected ones, and only once.
    EXPECT_EQ(result->detectedTerms, (std::vector<std::string>{"Kubernetes"}));
    if (!capture) GTEST_SKIP() << "no private mount namespace for a journal socket";
    const auto messages = messagesOf(*capture, "VocabBoosting");
    EXPECT_TRUE(contains(messages, "Vocabulary rescoring applied 1 replacement(s)"));
    EXPECT_TRUE(contains(messages, "  'cuber netes' \u2192 'Kubernetes'"));
}

TEST_F(VocabularyBoostingSessionTest, TheWordCentricSearchServesASessionWhoseRescorerAsksForIt) {
    std::map<std::int64_t, std::int64_t> tokens;
    spell(tokens, 8, letterIds("kubernetes"));
    const auto timings = tokenTimings(
        {{"we", 0.0, 0.3}, {"use", 0.3, 0.6}, {"cuber", 0.6, 1.1}, {"netes", 1.1, 1.6}, {"daily", 1.7, 2.1}});
    // Serves as the starting point: the second session is derived from it by swapping the
    // rescorer, and plain itself is const.
    const auto plain = session(vocabularyOf({CustomVocabularyTerm("Kubernetes")}));
    const auto wordCentric = plain.withRescorer(plain.rescorer().withWordCentricSearch(true).withDebugMode(true));
    std::optional<VocabularyRescorer::RescoreOutput> result;
    const auto capture = captureJournal(
        [&] { result = wordCentric.rescore("we use cuber netes daily", timings, spellingAudio(39, tokens)); });
    result = wordCentric.rescore("we use cuber netes daily", timings, spellingAudio(39, tokens));
    ASSERT_TRUE(result);
    // This is the same text as in the test before, so the result cannot tell which search ran; the
    // journal line below does that.
    EXPECT_EQ(result->text, "we use Kubernetes daily");
    if (!capture) GTEST_SKIP() << "no private mount namespace for a journal socket";
    // The line is logged by the rescorer under its own category, not under the session's
    // "VocabBoosting".
    EXPECT_TRUE(contains(messagesOf(*capture, "VocabularyRescorer"),
                         "=== VocabularyRescorer (Constrained CTC - Word-Centric) ==="));
}

} // namespace
