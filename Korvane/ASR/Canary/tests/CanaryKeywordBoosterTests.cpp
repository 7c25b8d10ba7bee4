/*
 * Checks how a transcript is corrected from the vocabulary terms heard in the audio. Most tests
 * hand made-up detections straight to apply(), which picks the candidates and then replaces
 * similar words or inserts the missing term. The last test goes through boost(), where the spotter
 * first has to find the term in generated audio. A result holds the text, the terms detected and
 * the terms written into the text. The detected list comes back in byte order, the applied list in
 * the order of the edits.
 */
#include "Korvane/ASR/Canary/CanaryKeywordBooster.h"

#include "Korvane/VocabularyBoosting/CtcModelVariant.h"
#include "Korvane/VocabularyBoosting/CtcTokenizer.h"
#include "Korvane/VocabularyBoosting/tests/ScriptedCtcBundle.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>
#include <vector>

namespace korvane {
namespace {

using Detection = CtcKeywordSpotter::KeywordDetection;
using Strings = std::vector<std::string>;

// Fields other than the term, score and start time keep their defaults, so the edits tested here
// depend on these three alone.
Detection detection(const std::string& text, float score, double startTime) {
    Detection found{CustomVocabularyTerm(text)};
    found.score = score;
    found.startTime = startTime;
    return found;
}

// A booster whose spotter has no models: for the editing half alone.
CanaryKeywordBooster editor(float minSimilarity = 0.8f, bool insertOnMiss = true, float insertScoreFloor = -3.0f) {
    // Null models and a null tokenizer are enough because the tests call only apply() on this
    // booster, which works on detections it is given and listens to no audio.
    return CanaryKeywordBooster{
        CtcKeywordSpotter(CtcModels(nullptr, nullptr, {}, {}, CtcModelVariant::ctc110m, std::nullopt), 1024),
        nullptr,
        -5.0f,
        minSimilarity,
        0.97f,
        insertOnMiss,
        insertScoreFloor};
}

// 10 s of audio.
constexpr std::int64_t tenSeconds = 160000;

TEST(CanaryKeywordBoosterTest, ReplacesTheMostSimilarWindow) {
    struct Case {
        std::string name;
        float minSimilarity;
        std::string transcript;
        std::vector<Detection> detections;
        CanaryKeywordBooster::Result expected;
    };
    // Replacement goes by similarity and not by time: with two equal windows the term is heard at
    // 9 s of 10, yet "acmi" at the start is replaced. "Ac-me" equals the term once normalized, so
    // it is not replaced, but it does not count as present either and the term is inserted. In the
    // last case "New York" is handled before the better scored "York", which then finds itself in
    // the text and changes nothing.
    const std::vector<Case> cases = {
        {"two-word window",
         0.8f,
         "i flew to new yourk today",
         {detection("New York", -1, 1)},
         {"i flew to New York today", {"New York"}, {"New York"}}},
        {"punctuation ignored in the window, lost on replacement",
         0.75f,
         "I use Ackme, daily",
         {detection("Acme", -1, 1)},
         {"I use Acme daily", {"Acme"}, {"Acme"}}},
        {"already there inside a word",
         0.5f,
         "the internet is down",
         {detection("net", -1, 1)},
         {"the internet is down", {"net"}, {}}},
        {"a window that already says it gets an insertion",
         0.75f,
         "Ac-me works",
         {detection("Acme", -1, 0)},
         {"Acme Ac-me works", {"Acme"}, {"Acme"}}},
        {"earlier of two equal windows",
         0.7f,
         "acmi or acmo",
         {detection("Acme", -1, 9)},
         {"Acme or acmo", {"Acme"}, {"Acme"}}},
        {"a later candidate sees an earlier replacement",
         0.8f,
         "i flew to new yourk today",
         {detection("York", -0.1f, 1), detection("New York", -2, 1)},
         {"i flew to New York today", {"New York", "York"}, {"New York"}}},
    };
    for (const Case& c : cases) {
        const auto result = editor(c.minSimilarity).apply(c.transcript, tenSeconds, c.detections);
        EXPECT_EQ(result, c.expected) << c.name;
    }
}

TEST(CanaryKeywordBoosterTest, InsertsWhereTheTermWasHeard) {
    struct Case {
        std::string name;
        std::string transcript;
        std::vector<Detection> detections;
        std::string text;
        Strings applied;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The position is the start time divided by the duration, times the word count, rounded and
    // kept within the text: 5.0 / 10 * 5 = 2.5 gives 3, and 99 s gives the end. Each edit works on
    // the text left by the one before, so three terms at time 0 end up reversed: "Vv Ww Xx" goes
    // in first, "Qq" in front of it and "Jj" in front of both.
    const std::vector<Case> cases = {
        {"2.5 of five words rounds to 3",
         "aa bb cc dd ee",
         {detection("Zqxj", -1, 5.0)},
         "aa bb cc Zqxj dd ee",
         {"Zqxj"}},
        {"start at 0 goes first", "aa bb cc dd ee", {detection("Zqxj", -1, 0)}, "Zqxj aa bb cc dd ee", {"Zqxj"}},
        {"at the end appends", "aa bb cc dd ee", {detection("Zqxj", -1, 10)}, "aa bb cc dd ee Zqxj", {"Zqxj"}},
        {"past the end appends", "aa bb cc dd ee", {detection("Zqxj", -1, 99)}, "aa bb cc dd ee Zqxj", {"Zqxj"}},
        {"undefined time goes first", "aa bb", {detection("Zqxj", -1, nan)}, "Zqxj aa bb", {"Zqxj"}},
        {"below the insertion floor", "aa bb", {detection("Zqxj", -4, 5)}, "aa bb", {}},
        {"longer term first, then higher score",
         "aa bb",
         {detection("Qq", -0.5f, 0), detection("Vv Ww Xx", -1.5f, 0), detection("Jj", -0.9f, 0)},
         "Jj Qq Vv Ww Xx aa bb",
         {"Vv Ww Xx", "Qq", "Jj"}},
        {"no words, no insertion", "   ", {detection("Zqxj", -1, 1)}, "", {}},
        {"text rebuilt once a candidate exists", "  hello   world ", {detection("hello", -1, 1)}, "hello world", {}},
    };
    for (const Case& c : cases) {
        const auto result = editor().apply(c.transcript, tenSeconds, c.detections);
        EXPECT_EQ(result.text, c.text) << c.name;
        EXPECT_EQ(result.applied, c.applied) << c.name;
    }
    // With insertOnMiss off, a term without a similar window is left out, even though its score of
    // -1 is above the insertion floor.
    EXPECT_EQ(editor(0.8f, false).apply("aa bb", tenSeconds, {detection("Zqxj", -1, 5)}).text, "aa bb");
}

TEST(CanaryKeywordBoosterTest, CandidatesAndTheirListing) {
    const auto booster = editor();
    // Case twins are one candidate: the higher score, the first on a tie.
    EXPECT_EQ(booster.apply("xx", tenSeconds, {detection("ACME", -2, 0), detection("Acme", -1, 0)}).detected,
              Strings({"Acme"}));
    EXPECT_EQ(booster.apply("xx", tenSeconds, {detection("ACME", -1, 0), detection("Acme", -1, 0)}).detected,
              Strings({"ACME"}));
    // Uppercase letters come before lowercase ones in byte order, so "Zeta" precedes "alpha"
    // although it was given second.
    EXPECT_EQ(booster.apply("xx", tenSeconds, {detection("alpha", -1, 0), detection("Zeta", -1, 0)}).detected,
              Strings({"Zeta", "alpha"}));

    // Without a candidate the transcript comes back byte for byte.
    const std::string spaced = "  hello   world ";
    const float nanScore = std::numeric_limits<float>::quiet_NaN();
    // None of these lists leaves a candidate: the first is empty, -6 is under the -5 that editor()
    // passes, and NaN must be turned away although it compares false with everything. The odd
    // spacing would be lost if the text were split and joined again.
    for (const auto& detections :
         std::vector<std::vector<Detection>>{{}, {detection("hello", -6, 0)}, {detection("hello", nanScore, 0)}}) {
        const auto result = booster.apply(spaced, tenSeconds, detections);
        EXPECT_EQ(result, (CanaryKeywordBooster::Result{spaced, {}, {}}));
    }
}

TEST(CanaryKeywordBoosterTest, NormalizeDropsOnlyPunctuation) {
    struct Case {
        std::string text, normalized;
    };
    // Symbols such as + and $ are kept, while the underscore counts as punctuation and is dropped.
    // Removing a hyphen joins the two halves without leaving a blank, and lower-casing also covers
    // letters outside ASCII.
    const std::vector<Case> cases = {
        {"Ac-me,", "acme"},
        {"«Hello» (world)!", "hello world"},
        {"C++ $5 x_y", "c++ $5 xy"},
        {"ÉCOLE", "école"},
    };
    for (const Case& c : cases) EXPECT_EQ(CanaryKeywordBooster::normalize(c.text), c.normalized) << c.text;
}

TEST(CanaryKeywordBoosterTest, BoostsWithWhatTheSpotterHears) {
    platform::testing::TemporaryDirectory tmp;
    const CanaryKeywordBooster booster{CtcKeywordSpotter(testing::writeSpellingCtcModels(tmp.path()), 29),
                                       CtcTokenizer::load(tmp.path()),
                                       -3.0f,
                                       0.75f,
                                       0.97f,
                                       true,
                                       -3.0f};
    std::map<std::int64_t, std::int64_t> tokens;
    testing::spell(tokens, 20, {1, 2, 4, 14, 6}); // "▁acme"
    const auto audio = testing::spellingAudio(192, tokens);
    CustomVocabularyContext vocabulary;
    vocabulary.terms = {CustomVocabularyTerm("Acme")};

    // The term has to be found in the audio first; after that the edit is the one tested with
    // apply() above, where the comma goes away with the replaced word.
    const auto result = booster.boost("I use Ackme, daily", audio, vocabulary);
    EXPECT_EQ(result, (CanaryKeywordBooster::Result{"I use Acme daily", {"Acme"}, {"Acme"}}));

    // No vocabulary, no audio, or a term not heard: unchanged.
    const std::string transcript = " I use  Ackme, daily";
    // The leading and the doubled blank would not survive a split and rejoin, so equality means
    // that the text was passed through as it came.
    EXPECT_EQ(booster.boost(transcript, audio, {}).text, transcript);
    EXPECT_EQ(booster.boost(transcript, {}, vocabulary).text, transcript);
    CustomVocabularyContext unheard;
    unheard.terms = {CustomVocabularyTerm("Zebra")};
    EXPECT_EQ(booster.boost(transcript, audio, unheard), (CanaryKeywordBooster::Result{transcript, {}, {}}));
}

} // namespace
} // namespace korvane
