/*
 * Runs the rescorer's candidate searches on made-up word timings and frames, and checks which
 * spans they put forward for which term. The fixture loads a letter tokenizer and builds a spotter
 * without models; a test then makes a rescorer from a few terms, passes it words, and reads the
 * collected evidence, the rewritten text or the journal. Silent frames serve where only spelling
 * should matter, while frames with a term's letters placed in them let the audio decide. The
 * term-centric search comes first, then the spotter's rescues, then the word-centric search with
 * and without a tree.
 */
#include "Korvane/VocabularyBoosting/CtcKeywordSpotter.h"
#include "Korvane/VocabularyBoosting/CtcModels.h"
#include "Korvane/VocabularyBoosting/CtcTokenizer.h"
#include "Korvane/VocabularyBoosting/VocabularyRescorer.h"
#include "Korvane/VocabularyBoosting/tests/RescorerFixtures.h"
#include "Korvane/VocabularyBoosting/tests/TokenizerFixture.h"

#include "platform/log/testing/JournalCapture.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

using korvane::CandidateEvidence;
using korvane::CandidateEvidenceCollector;
using korvane::CandidateOrigin;
using korvane::ContextBiasingConstants;
using korvane::CtcKeywordSpotter;
using korvane::CtcModels;
using korvane::CtcModelVariant;
using korvane::CtcTokenizer;
using korvane::CustomVocabularyContext;
using korvane::CustomVocabularyTerm;
using korvane::IndexRange;
using korvane::TokenTiming;
using korvane::VocabularyRescorer;
using korvane::testing::letterIds;
using korvane::testing::logProbFrames;
using korvane::testing::messagesOf;
using korvane::testing::placeTokens;
using korvane::testing::TimedWord;
using korvane::testing::wordTimings;
using platform::log::testing::captureJournal;
using Config = VocabularyRescorer::Config;
using Tokens = std::map<int, std::pair<std::int64_t, float>>;

// An eighth of a second is exact in binary, so a half-second word covers exactly 4 frames.
constexpr double frameDuration = 0.125;

// The letter tokenizer's ids of a text, each word marked.
std::vector<std::int64_t> idsOf(const std::string& text) {
    std::vector<std::int64_t> ids;
    std::string word;
    // The added space closes the last word, which would otherwise never reach the ids. The check
    // for an empty word skips doubled or leading separators.
    for (char character : text + " ") {
        if (character == ' ' || character == '-') {
            if (!word.empty()) {
                const auto wordIds = letterIds(word);
                ids.insert(ids.end(), wordIds.begin(), wordIds.end());
            }
            word.clear();
        } else {
            // tolower is undefined for a negative char, hence the cast to unsigned char first.
            word += static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
        }
    }
    return ids;
}

// The term gets its ids from the same idsOf that the tests use to place letters in the frames, so
// a term and the audio that spells it agree token for token.
CustomVocabularyTerm term(const std::string& text, std::optional<std::vector<std::string>> aliases = std::nullopt) {
    return CustomVocabularyTerm(text, std::nullopt, std::move(aliases), std::nullopt, idsOf(text));
}

// Words of half a second each, one after another.
std::vector<VocabularyRescorer::WordTiming> spokenWords(const std::vector<std::string>& texts) {
    std::vector<TimedWord> words;
    for (std::size_t index = 0; index < texts.size(); ++index) {
        words.push_back({texts[index], 0.5 * static_cast<double>(index), 0.5 * static_cast<double>(index + 1)});
    }
    return wordTimings(words);
}

// What a candidate is, for comparing lists.
using Found = std::tuple<std::string, std::string, int, CandidateOrigin>;

// Shared set-up for the search tests. SetUp has to write the tokenizer's JSON before loading it;
// the tokenizer and spotter are then shared by the rescorers a test builds. Results pass through
// two steps: evaluated runs the term-centric search with a collector, and found cuts each piece of
// evidence down to phrase, term, word count and origin, so that whole lists can be compared.
class RescorerSearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        korvane::testing::writeTokenizerJson(folder_.path(), korvane::testing::letterTokenizerJson);
        tokenizer_ = CtcTokenizer::load(folder_.path());
        // The term search needs no models; the blank is the frames' own.
        spotter_ = std::make_shared<const CtcKeywordSpotter>(
            CtcModels(nullptr, nullptr, {}, {}, CtcModelVariant::ctc110m, std::nullopt),
            ContextBiasingConstants::defaultBlankId);
    }

    // The rescue is off unless asked for, so that candidates come from spelling alone. Debug mode
    // is on because several tests read the journal.
    VocabularyRescorer rescorer(std::vector<CustomVocabularyTerm> terms, bool rescue = false,
                                int minTermLength = 3) const {
        CustomVocabularyContext vocabulary;
        vocabulary.terms = std::move(terms);
        vocabulary.minTermLength = minTermLength;
        Config config = Config::defaultConfig();
        config.spotterRescueEnabled = rescue;
        return VocabularyRescorer(spotter_, vocabulary, config, tokenizer_).withDebugMode(true);
    }

    // Every candidate the term-centric search judged over silent frames.
    static std::vector<CandidateEvidence> evaluated(const VocabularyRescorer& rescorer,
                                                    const std::vector<VocabularyRescorer::WordTiming>& words,
                                                    const VocabularyRescorer::LogProbFrames& frames = {}) {
        CandidateEvidenceCollector collector;
        // The words must not be empty, as back() reads the last one. The 4 extra frames leave half
        // a second after it, more than the 0.125 s margin: a single word ending at 0.5 s gets 4 +
        // 4 = 8 frames.
        const int frameCount = static_cast<int>(std::ceil(words.back().endTime / frameDuration)) + 4;
        // The text can stay empty because the candidates are built from the words.
        rescorer.rescoreWithConstrainedCTCTermCentric("", words,
                                                      frames.empty() ? logProbFrames(frameCount, {}) : frames,
                                                      frameDuration, 3.0f, 0.125, 0.52f, &collector);
        // Evidence is kept for candidates that are not applied too, so silent frames still show
        // what the search put forward.
        return collector.candidates;
    }

    static std::vector<Found> found(const std::vector<CandidateEvidence>& candidates) {
        std::vector<Found> list;
        for (const auto& candidate : candidates) {
            list.emplace_back(candidate.basePhrase, candidate.canonicalTerm,
                              candidate.wordRange.upperBound - candidate.wordRange.lowerBound, candidate.origin);
        }
        return list;
    }

    std::vector<Found> found(const VocabularyRescorer& rescorer, const std::vector<std::string>& words) const {
        return found(evaluated(rescorer, spokenWords(words)));
    }

    platform::testing::TemporaryDirectory folder_;
    std::shared_ptr<const CtcTokenizer> tokenizer_;
    std::shared_ptr<const CtcKeywordSpotter> spotter_;
};

constexpr auto single = CandidateOrigin::termCentricSingleWord;
constexpr auto multi = CandidateOrigin::termCentricMultiWord;
constexpr auto rescued = CandidateOrigin::spotterRescue;

TEST_F(RescorerSearchTest, ATermShorterThanTheMinimumIsNeverConsidered) {
    EXPECT_EQ(found(rescorer({term("Kate")}), {"cate"}), (std::vector<Found>{{"cate", "Kate", 1, single}}));
    // "Kate" has 4 letters, so a minimum of 5 drops the term, although "cate" was a candidate for
    // it just above.
    const auto strict = rescorer({term("Kate")}, false, 5);
    EXPECT_TRUE(found(strict, {"cate"}).empty());
    const auto run = [&] { evaluated(strict, spokenWords({"cate"})); };
    const auto capture = captureJournal(run);
    if (!capture) GTEST_SKIP() << "no private mount namespace for a journal socket";
    const auto messages = messagesOf(*capture, "VocabularyRescorer");
    EXPECT_NE(std::find(messages.begin(), messages.end(), "  Skipping 'Kate': too short (4 < 5 chars)"),
              messages.end());
}

TEST_F(RescorerSearchTest, WordsThatAlreadyReadAsTheTermOrAnotherTermAreLeftAlone) {
    const auto kubernetes = rescorer({term("Kubernetes")});
    // Letter case, a closing full stop and a possessive with either kind of apostrophe do not
    // count as differences, so each of these already says the term.
    for (const std::string word : {"kubernetes", "Kubernetes's", "KUBERNETES\u2019s", "kubernetes."}) {
        SCOPED_TRACE(word);
        EXPECT_TRUE(found(kubernetes, {word}).empty());
    }
    // One wrong letter makes a candidate again, which shows that the empty results above come from
    // the guard and not from a search that finds nothing.
    EXPECT_EQ(found(kubernetes, {"kubernetis"}).size(), 1u);
    // "cate" is Cate, so Kate never takes it; Cate's own spelling stays too.
    EXPECT_TRUE(found(rescorer({term("Kate"), term("Cate")}), {"cate"}).empty());
    // The phrase is New York, so New Yolk never takes it.
    EXPECT_TRUE(found(rescorer({term("New Yolk"), term("New York")}), {"new", "york"}).empty());
}

TEST_F(RescorerSearchTest, ATermSplitInTwoBecomesOneCandidate) {
    // Similarity is one minus the edits over the longer length. "cubernetes" is 1 edit away in ten
    // letters, 0.9, while "netes" alone needs 5 and its 0.5 stays below 0.52. The origin goes by
    // the term's word count, not the span's, so two words still count as single.
    EXPECT_EQ(found(rescorer({term("Kubernetes")}), {"cuber", "netes", "daily"}),
              (std::vector<Found>{{"cuber netes", "Kubernetes", 2, single}}));
    // When the second word already is the term (here an alias), the first
    // is not joined to it.
    EXPECT_EQ(found(rescorer({term("Kubernetes", std::vector<std::string>{"netes"})}), {"cuber", "netes"}),
              (std::vector<Found>{{"netes", "Kubernetes", 1, single}}));
}

TEST_F(RescorerSearchTest, PhraseFormsTrySpansAroundTheirLength) {
    const auto newYork = rescorer({term("New York")});
    // A span one word longer than the phrase is tried as well, since a word may have been split:
    // "new yo" has 2 edits in 8 characters, 0.75, and "new yo rk" 1 in 9, about 0.89.
    EXPECT_EQ(found(newYork, {"new", "yo", "rk"}),
              (std::vector<Found>{{"new yo", "New York", 2, multi}, {"new yo rk", "New York", 3, multi}}));
    // With a hyphenated word in the transcript, one word of two parts may
    // stand for the phrase; a word of three parts may not.
    EXPECT_EQ(found(newYork, {"new-yorq", "city"}), (std::vector<Found>{{"new-yorq", "New York", 1, multi}}));
    EXPECT_TRUE(found(newYork, {"new-yo-rq", "city"}).empty());
    // A phrase of five words is never matched: spans stop at four.
    EXPECT_TRUE(found(rescorer({term("Bank Of New York Mellon")}), {"bank", "of", "new", "yolk", "mellon"}).empty());
    // Four words still fit, here with "yolk" for "yorker": 3 edits in 18 characters, about 0.83.
    EXPECT_EQ(found(rescorer({term("Bank Of New Yorker")}), {"bank", "of", "new", "yolk"}),
              (std::vector<Found>{{"bank of new yolk", "Bank Of New Yorker", 4, multi}}));
}

TEST_F(RescorerSearchTest, StopwordsAreNotReplacedAloneAndRaiseTheBarInASplitTerm) {
    // "the" is 1 edit from "thee", 0.75 and well above 0.52, so it is the stopword rule that keeps
    // it out. As an alias, below, it is one of the term's own forms and may be replaced.
    EXPECT_TRUE(found(rescorer({term("Thee")}), {"the"}).empty());
    EXPECT_EQ(found(rescorer({term("Thee", std::vector<std::string>{"the"})}), {"the"}),
              (std::vector<Found>{{"the", "Thee", 1, single}}));
    // The split words are compared in joined form: "forevar" has 1 edit in 7 letters, "furevar"
    // and "foravar" have 2.
    const auto forever = rescorer({term("forever")});
    EXPECT_EQ(found(forever, {"for", "evar"}), (std::vector<Found>{{"for evar", "forever", 2, single}})); // 0.86
    // 0.71 is enough without a stopword, not with one.
    EXPECT_EQ(found(forever, {"fur", "evar"}), (std::vector<Found>{{"fur evar", "forever", 2, single}}));
    EXPECT_TRUE(found(forever, {"for", "avar"}).empty());
    const auto run = [&] { evaluated(forever, spokenWords({"for", "evar"})); };
    const auto capture = captureJournal(run);
    if (!capture) GTEST_SKIP() << "no private mount namespace for a journal socket";
    const auto messages = messagesOf(*capture, "VocabularyRescorer");
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "    [STOPWORD] span 'for evar' contains stopword, raising threshold to 0.85"),
              messages.end());
}

// Each token opens with U+2581, the mark that SentencePiece tokenizers put at the start of a word,
// so each one becomes a word of its own instead of being glued to the one before.
std::vector<TokenTiming> tokensOf(const std::vector<std::string>& words) {
    std::vector<TokenTiming> tokens;
    for (std::size_t index = 0; index < words.size(); ++index) {
        tokens.push_back({"\u2581" + words[index], static_cast<std::int64_t>(index), 0.5 * static_cast<double>(index),
                          0.5 * static_cast<double>(index + 1), 0.9f});
    }
    return tokens;
}

// hasCTCRescoringCandidates tells whether scoring the audio could change anything, and takes no
// frames. With the rescue on, one term is enough for a yes, even though "hello world" looks
// nothing like it; without terms or tokens there is nothing to find.
TEST_F(RescorerSearchTest, TheCandidateProbeReadsNoLogProbabilities) {
    const std::vector<std::string> words = {"hello", "world"};
    // The spotter may find a small vocabulary's terms anywhere.
    EXPECT_TRUE(rescorer({term("Kubernetes")}, true).hasCTCRescoringCandidates("hello world", tokensOf(words), 0.52f));
    EXPECT_FALSE(rescorer({}, true).hasCTCRescoringCandidates("hello world", tokensOf(words), 0.52f));
    EXPECT_FALSE(rescorer({term("Kubernetes")}, true).hasCTCRescoringCandidates("hello world", {}, 0.52f));
    // Eleven terms are past the size that gets this automatic yes, so spelling decides again, and
    // "zyxa" to "zyxk" resemble neither word.
    std::vector<CustomVocabularyTerm> eleven;
    for (char letter = 'a'; letter < 'a' + 11; ++letter) eleven.push_back(term(std::string("zyx") + letter));
    EXPECT_FALSE(rescorer(eleven, true).hasCTCRescoringCandidates("hello world", tokensOf(words), 0.52f));
    const auto plain = rescorer({term("Kubernetes")});
    EXPECT_FALSE(plain.hasCTCRescoringCandidates("hello world", tokensOf(words), 0.52f));
    EXPECT_TRUE(plain.hasCTCRescoringCandidates("cuber netes", tokensOf({"cuber", "netes"}), 0.52f));

    // Frames that would make the replacement win are not even looked at.
    Tokens tokens;
    placeTokens(tokens, 0, idsOf("kubernetes"));
    const auto spoken = wordTimings({{"cuber", 0.0, 0.75}, {"netes", 0.75, 1.5}});
    CandidateEvidenceCollector collector;
    bool candidateFound = false;
    // The last pointer turns the call into a probe: it reports that a candidate exists and hands
    // the transcript back untouched, with no replacements and no evidence. The same call without
    // it, further down, does replace the words, so a probe's output must not be taken for a
    // rescoring result.
    const auto output =
        plain.rescoreWithConstrainedCTCTermCentric("cuber netes", spoken, logProbFrames(14, tokens), frameDuration,
                                                   3.0f, 0.125, 0.52f, &collector, &candidateFound);
    EXPECT_TRUE(candidateFound);
    EXPECT_EQ(output, (VocabularyRescorer::RescoreOutput{"cuber netes", {}, false, {}}));
    EXPECT_TRUE(collector.candidates.empty());
    // Outside a probe the same frames replace.
    const auto rescored = plain.rescoreWithConstrainedCTCTermCentric("cuber netes", spoken, logProbFrames(14, tokens),
                                                                     frameDuration, 3.0f, 0.125, 0.52f);
    EXPECT_EQ(rescored.text, "Kubernetes");
    // Without frames outside a probe the transcript comes back as it was.
    EXPECT_EQ(plain.rescoreWithConstrainedCTCTermCentric("cuber netes", spoken, {}, frameDuration, 3.0f, 0.125, 0.52f),
              (VocabularyRescorer::RescoreOutput{"cuber netes", {}, false, {}}));
}

TEST_F(RescorerSearchTest, EntryPointsOverTokenTimings) {
    // Frames of 1/8 s: "cuber netes" from 0.5 to 1.5 s, the term spelled
    // from frame 4 on.
    Tokens tokens;
    // Frame 4 is 0.5 s, where "cuber" starts, and "netes" ends at frame 12. The 20 frames run to
    // 2.5 s, just past "daily".
    placeTokens(tokens, 4, idsOf("kubernetes"));
    const auto frames = logProbFrames(20, tokens);
    const std::vector<TokenTiming> timings = {{"\u2581we", 0, 0.0, 0.5, 0.9f},
                                              {"\u2581cuber", 1, 0.5, 1.0, 0.9f},
                                              {"\u2581netes", 2, 1.0, 1.5, 0.9f},
                                              {"\u2581daily", 3, 1.6, 2.4, 0.9f}};
    const auto plain = rescorer({term("Kubernetes")});
    const auto output =
        plain.ctcTokenRescore("we cuber netes daily", timings, frames, frameDuration, 3.0f, 0.125, 0.52f);
    EXPECT_EQ(output.text, "we Kubernetes daily");
    ASSERT_EQ(output.replacements.size(), 1u);
    EXPECT_EQ(output.replacements[0].originalWord, "cuber netes");

    // Evaluation takes the same inputs but leaves the base text alone and reports the candidate
    // with its outcome, here applied.
    const auto evidence =
        plain.ctcTokenEvaluateCandidates("we cuber netes daily", timings, frames, frameDuration, 3.0f, 0.125, 0.52f);
    EXPECT_EQ(evidence.baseText, "we cuber netes daily");
    EXPECT_EQ(evidence.baseWords, (std::vector<std::string>{"we", "cuber", "netes", "daily"}));
    ASSERT_EQ(evidence.candidates.size(), 1u);
    EXPECT_EQ(evidence.candidates[0].wordRange, (IndexRange{1, 3}));
    // These are byte offsets into the base text: "we " takes 3 bytes and "cuber netes" 11, hence 3
    // to 14. The range above counts words instead.
    EXPECT_EQ(evidence.candidates[0].baseTextUTF8Range, (IndexRange{3, 14}));
    EXPECT_EQ(evidence.candidates[0].legacyOutcome, korvane::LegacyApplicationOutcome::applied);
    // The word-centric search answers through the same entry points.
    EXPECT_EQ(plain.withWordCentricSearch(false)
                  .ctcTokenRescore("we cuber netes daily", timings, frames, frameDuration, 3.0f, 0.125, 0.52f)
                  .text,
              "we Kubernetes daily");
}

TEST_F(RescorerSearchTest, ADetectionBetweenWordsMapsToTheNearestWithinHalfASecond) {
    // Distance runs between midpoints, not edges. The words' middles lie at 0.7 and 2.3 s. A
    // detection from 1.05 to 1.15 s has its middle at 1.1, which is 0.4 from "alpha" and within
    // the limit. One from 1.35 to 1.45 s is 0.7 away and maps to nothing, although it begins only
    // 0.35 s after the word ends.
    const auto words = wordTimings({{"alpha", 0.4, 1.0}, {"omega", 2.0, 2.6}});
    // No terms are needed, as the mapping goes by the times of the words.
    const auto search = rescorer({});
    EXPECT_EQ(search.wordIndices(words, 1.05, 1.15, 0.5), (std::vector<int>{0}));
    EXPECT_TRUE(search.wordIndices(words, 1.35, 1.45, 0.5).empty());
    // Touching counts as overlap; an empty span finds nothing.
    EXPECT_EQ(search.wordIndices(words, 1.0, 2.0, 0.5), (std::vector<int>{0, 1}));
    EXPECT_TRUE(search.wordIndices(words, 1.2, 1.2, 0.5).empty());
    const auto nearest = VocabularyRescorer::nearestWord(words, 1.4);
    ASSERT_TRUE(nearest);
    EXPECT_EQ(nearest->index, 0);
    EXPECT_NEAR(nearest->delta, 0.7, 1e-12);
    // Equally near: the earlier word.
    EXPECT_EQ(VocabularyRescorer::nearestWord(wordTimings({{"alpha", 0.0, 1.0}, {"omega", 2.0, 3.0}}), 1.5),
              (VocabularyRescorer::NearestWord{0, 1.0}));
    // Without words the result is an empty optional, so it has to be tested before index or delta
    // is read.
    EXPECT_FALSE(VocabularyRescorer::nearestWord({}, 1.0));
    const auto run = [&] {
        search.wordIndices(words, 1.05, 1.15, 0.5);
        search.wordIndices(words, 1.35, 1.45, 0.5);
    };
    const auto capture = captureJournal(run);
    if (!capture) GTEST_SKIP() << "no private mount namespace for a journal socket";
    EXPECT_EQ(messagesOf(*capture, "VocabularyRescorer"),
              (std::vector<std::string>{
                  "  [SPOTTER-RESCUE] detection 1.05\u20131.15s overlaps no word; using nearest 'alpha' (0.40s away)",
                  "  [SPOTTER-RESCUE] detection 1.35\u20131.45s overlaps no word; nearest 'alpha' is 0.70s away "
                  "(> 0.50s), skipped"}));
}

TEST_F(RescorerSearchTest, TheSpotterRescuesWordsFarFromTheTermsSpelling) {
    // The audio spells the term from frame 9 (1.125 s) to frame 19.
    Tokens tokens;
    placeTokens(tokens, 9, idsOf("kubernetes"));
    // 30 frames reach 3.75 s, beyond the last word's end at 3.4 s.
    const auto frames = logProbFrames(30, tokens);
    const auto kubernetes = rescorer({term("Kubernetes", std::vector<std::string>{"kube"})}, true);
    // The middle words have to fill 1.0 to 2.6 s, the stretch over which the term is spelled;
    // "daily" starts 0.2 s later and stays clear of it.
    const auto wordsWith = [](const std::vector<TimedWord>& middle) {
        std::vector<TimedWord> words{{"we", 0.0, 0.5}, {"use", 0.5, 1.0}};
        words.insert(words.end(), middle.begin(), middle.end());
        words.push_back({"daily", 2.8, 3.4});
        return wordTimings(words);
    };
    // The spelling search runs in the same pass, so its candidates are filtered out to leave the
    // spotter's.
    const auto rescuedOnly = [&](const std::vector<TimedWord>& middle) {
        std::vector<Found> list;
        for (const Found& candidate : found(evaluated(kubernetes, wordsWith(middle), frames))) {
            if (std::get<3>(candidate) == rescued) list.push_back(candidate);
        }
        return list;
    };
    // "banana" is nowhere near the term in spelling, so it takes the audio to bring it forward.
    // Two words under the detection become one candidate.
    EXPECT_EQ(rescuedOnly({{"banana", 1.0, 2.6}}), (std::vector<Found>{{"banana", "Kubernetes", 1, rescued}}));
    EXPECT_EQ(rescuedOnly({{"big", 1.0, 1.8}, {"banana", 1.8, 2.6}}),
              (std::vector<Found>{{"big banana", "Kubernetes", 2, rescued}}));
    // A stopword beside another word does not block the rescue; a span of nothing but stopwords,
    // next, does.
    EXPECT_EQ(rescuedOnly({{"the", 1.0, 1.8}, {"banana", 1.8, 2.6}}),
              (std::vector<Found>{{"the banana", "Kubernetes", 2, rescued}}));
    EXPECT_TRUE(rescuedOnly({{"of", 1.0, 1.8}, {"the", 1.8, 2.6}}).empty());
    EXPECT_TRUE(rescuedOnly({{"kubernetes", 1.0, 2.6}}).empty());
    // An alias counts as saying the term, so it gives no rescue, just like the term itself above.
    EXPECT_TRUE(rescuedOnly({{"kube", 1.0, 2.6}}).empty());
    EXPECT_TRUE(
        rescuedOnly({{"a", 1.0, 1.3}, {"b", 1.3, 1.6}, {"c", 1.6, 1.9}, {"d", 1.9, 2.2}, {"e", 2.2, 2.6}}).empty());

    const auto output = kubernetes.rescoreWithConstrainedCTCTermCentric(
        "we use banana daily", wordsWith({{"banana", 1.0, 2.6}}), frames, frameDuration, 3.0f, 0.125, 0.52f);
    EXPECT_EQ(output.text, "we use Kubernetes daily");
}

TEST_F(RescorerSearchTest, TheSpotterRescueTriesATermOncePerPlace) {
    // Spelled twice under one long word: two detections, one candidate.
    Tokens tokens;
    placeTokens(tokens, 9, idsOf("kubernetes"));
    placeTokens(tokens, 25, idsOf("kubernetes"), -0.5f);
    // "banana" runs from 1.0 to 5.0 s, frames 8 to 40, so the spellings from frame 9 and frame 25
    // both fall on it.
    const auto words = wordTimings({{"we", 0.0, 0.5}, {"banana", 1.0, 5.0}});
    const auto kubernetes = rescorer({term("Kubernetes")}, true);
    // Asserting two detections first gives the next check its meaning: otherwise a single
    // candidate might only show that the spotter had missed the second spelling.
    ASSERT_EQ(
        spotter_->spotKeywordsFromLogProbs(logProbFrames(40, tokens), frameDuration, kubernetes.vocabulary(), -10.0f)
            .detections.size(),
        2u);
    EXPECT_EQ(found(evaluated(kubernetes, words, logProbFrames(40, tokens))),
              (std::vector<Found>{{"banana", "Kubernetes", 1, rescued}}));
}

// --- word-centric search ---------------------------------------------------------------------------------------

TEST_F(RescorerSearchTest, WordCentricJoinsAndPhrasesOfFollowingWords) {
    // The flag chooses the lookup: false scans the terms linearly, true goes through a BK-tree.
    // Both must agree here on the two words joined to "cubernetes", 1 edit in 10 letters.
    const auto linear = rescorer({term("Kubernetes")}).withWordCentricSearch(false);
    const auto tree = rescorer({term("Kubernetes")}).withWordCentricSearch(true);
    for (const auto* search : {&linear, &tree}) {
        const auto matches = search->findCandidateTermsForWord("cuber", {"netes"}, 0.52f, std::nullopt);
        ASSERT_FALSE(matches.empty());
        EXPECT_EQ(matches.front().term.text(), "Kubernetes");
        EXPECT_FLOAT_EQ(matches.front().similarity, 0.9f);
        EXPECT_EQ(matches.front().spanLength, 2);
    }
    // A three-word join shorter than six characters is never scored.
    const auto short3 = rescorer({term("abcd")}).withWordCentricSearch(false);
    // A threshold of 0.0 lets any similarity pass, so a missing three-word span can only be due to
    // its length: "a", "b" and "cd" join to 4 characters.
    for (const auto& match : short3.findCandidateTermsForWord("a", {"b", "cd"}, 0.0f, std::nullopt)) {
        EXPECT_NE(match.spanLength, 3);
    }
    const auto long3 = rescorer({term("abcdef")}).withWordCentricSearch(false);
    // "abcdef" has exactly six characters, which is enough for a three-word join to be scored.
    const auto joined = long3.findCandidateTermsForWord("ab", {"cd", "ef"}, 0.9f, std::nullopt);
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_EQ(joined.front().spanLength, 3);
    // Equal similarities: the longer span first.
    const auto phrase = rescorer({term("New York"), term("Newyo")}).withWordCentricSearch(false);
    // "new" and "yo" joined are exactly "newyo", 1.0 over two words, ahead of the phrase "new yo"
    // for New York at 0.75.
    const auto ranked = phrase.findCandidateTermsForWord("new", {"yo"}, 0.0f, std::nullopt);
    ASSERT_GE(ranked.size(), 2u);
    EXPECT_EQ(ranked[0].similarity, 1.0f);
    EXPECT_EQ(ranked[0].spanLength, 2);
}

TEST_F(RescorerSearchTest, TreeToleranceFollowsLengthAndSimilarityUpToTheCap) {
    struct Case {
        std::size_t length;
        int cap;
        float similarity;
        int tolerance;
    };
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float infinity = std::numeric_limits<float>::infinity();
    // The tolerance is the number of edits that the similarity allows: 5 × (1 - 0.52) = 2.4 gives
    // 2, 2 × 0.48 = 0.96 gives 1, and 12 × 0.48 = 5.76 is cut to the cap. NaN and hugely negative
    // similarities end at the cap too, which has to be applied before any conversion to int, as
    // 5e30 does not fit one.
    for (const Case& c : std::vector<Case>{{5, 3, 0.52f, 2},
                                           {2, 3, 0.52f, 1},
                                           {12, 3, 0.52f, 3},
                                           {12, 4, 0.52f, 4},
                                           {5, 3, nan, 3},
                                           {5, 3, -infinity, 3},
                                           {5, 3, -1e30f, 3},
                                           {5, 3, 1.0f, 0}}) {
        SCOPED_TRACE(std::to_string(c.length) + " " + std::to_string(c.similarity));
        EXPECT_EQ(VocabularyRescorer::bkTreeTolerance(c.length, c.cap, c.similarity), c.tolerance);
    }
    // Positive infinity comes out negative here, a radius that holds no term.
    // findCandidateTermsForWord differs: with an infinite floor it searches at the cap, as the
    // last loop shows.
    EXPECT_LT(VocabularyRescorer::bkTreeTolerance(5, 3, infinity), 0);
    // A word four edits from the term is found by the linear scan, not by
    // the tree (tolerance 3); a floor that is not a number searches at the cap.
    const auto linear = rescorer({term("Kubernetes")}).withWordCentricSearch(false);
    const auto tree = rescorer({term("Kubernetes")}).withWordCentricSearch(true);
    // Four edits in ten letters give 0.6, above 0.52, so the term qualifies by similarity. The
    // tree's radius would be 10 × 0.48 = 4.8 but is cut to 3, so switching the lookup can change
    // the results.
    EXPECT_EQ(linear.findCandidateTermsForWord("kubxxxxtes", {}, 0.52f, std::nullopt).size(), 1u);
    EXPECT_TRUE(tree.findCandidateTermsForWord("kubxxxxtes", {}, 0.52f, std::nullopt).empty());
    // Three edits from a five-letter term whose own threshold is 0.3: out of
    // reach at 0.52 (tolerance 2), within it at the floor 0.3 (3) and at a
    // floor that is not finite (the cap, 3).
    const auto lenient =
        rescorer({CustomVocabularyTerm("Kates", std::nullopt, std::nullopt, std::nullopt, idsOf("kates"), 0.3f)})
            .withWordCentricSearch(true);
    // "kxxxs" keeps 2 of 5 letters, 0.4, which is above the term's own 0.3, so the tree's reach is
    // the only hurdle.
    EXPECT_TRUE(lenient.findCandidateTermsForWord("kxxxs", {}, 0.52f, std::nullopt).empty());
    // The last argument sets the radius and does not filter the matches, or 0.4 would fail against
    // an infinite floor.
    for (const float floor : {0.3f, nan, infinity, -infinity}) {
        SCOPED_TRACE(floor);
        const auto matches = lenient.findCandidateTermsForWord("kxxxs", {}, 0.52f, floor);
        ASSERT_EQ(matches.size(), 1u);
        EXPECT_FLOAT_EQ(matches.front().similarity, 0.4f);
    }
}

TEST_F(RescorerSearchTest, WordCentricPassWithoutATreeScansLinearlyUnderTheTreesName) {
    const auto linear = rescorer({term("Kubernetes")}).withWordCentricSearch(false);
    const auto words = spokenWords({"kubxxxxtes", "daily"});
    const auto run = [&] {
        // A new collector for each run keeps the count at one, because the lambda runs twice,
        // first on its own and then under the capture.
        CandidateEvidenceCollector collector;
        linear.rescoreWithConstrainedCTCWordCentric("kubxxxxtes daily", words, logProbFrames(12, {}), frameDuration,
                                                    3.0f, 0.125, 0.52f, &collector);
        ASSERT_EQ(collector.candidates.size(), 1u);
        EXPECT_EQ(collector.candidates[0].origin, CandidateOrigin::wordCentric);
        EXPECT_EQ(collector.candidates[0].basePhrase, "kubxxxxtes");
    };
    run();
    const auto capture = captureJournal(run);
    if (!capture) GTEST_SKIP() << "no private mount namespace for a journal socket";
    const auto messages = messagesOf(*capture, "VocabularyRescorer");
    // Needed before the slice below: begin() + 6 would run past the end of a shorter list, which
    // is undefined.
    ASSERT_GE(messages.size(), 6u);
    // The mode line names the tree although this rescorer scans linearly, so it does not tell
    // which lookup ran. The candidate four edits away does, being out of the tree's reach.
    // Messages after the sixth are not compared.
    EXPECT_EQ(std::vector<std::string>(messages.begin(), messages.begin() + 6),
              (std::vector<std::string>{
                  "=== VocabularyRescorer (Constrained CTC - Word-Centric) ===", "Words: 2, Frames: 12, Vocab: 1",
                  "Frame duration: 0.1250s", "CBW: 3.0, Margin: 0.125s, MinSimilarity: 0.52",
                  "Mode: BK-tree O(W \u00d7 log V)", "  'kubxxxxtes' -> 1 candidates: Kubernetes(sim=0.60, span=1)"}));
}

TEST_F(RescorerSearchTest, WordCentricGuardsAndProbe) {
    const auto search = rescorer({term("Kubernetes"), term("Cate"), term("Kate")}).withWordCentricSearch(true);
    // The transcript already says the term; "cate" is another term; "the"
    // is a stopword: no candidate but the split term, found by the tree
    // both as a join and as a phrase.
    CandidateEvidenceCollector collector;
    const auto words = spokenWords({"kubernetes", "cate", "the", "cuber", "netes"});
    search.rescoreWithConstrainedCTCWordCentric("", words, logProbFrames(30, {}), frameDuration, 3.0f, 0.125, 0.52f,
                                                &collector);
    std::vector<std::string> phrases;
    for (const auto& candidate : collector.candidates)
        phrases.push_back(candidate.basePhrase + ">" + candidate.canonicalTerm);
    // The pair appears twice because the joined form and the phrase form each produce a candidate
    // and the collector does not merge them.
    EXPECT_EQ(phrases, (std::vector<std::string>{"cuber netes>Kubernetes", "cuber netes>Kubernetes"}));
    // The probe follows the search that the rescorer is set to, so this yes and the no below come
    // from the word-centric pass.
    EXPECT_TRUE(search.hasCTCRescoringCandidates("", tokensOf({"cuber", "netes"}), 0.52f));
    EXPECT_FALSE(search.hasCTCRescoringCandidates("", tokensOf({"hello", "world"}), 0.52f));
}

} // namespace
