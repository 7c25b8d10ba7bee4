/*
 * Exercises the AsrManager helpers that work on finished token lists: ids to text, confidence,
 * token timings, dropping unknown tokens and removing repeats between windows. Lists go in as
 * literals and the results are compared with hand-worked values, so no audio is decoded here.
 * Tests that need pieces share a fixture that installs a small vocabulary, while the others build
 * a bare manager to show its defaults. Timings also depend on the environment variable
 * TDT_EMISSION_DELAY_FRAMES, so tests with exact times must set or unset it before they ask for
 * timings.
 */
#include "Korvane/ASR/AsrManager.h"
#include "Korvane/tests/RecognizerTestSupport.h"
#include "StandardStreamCapture.h"
#include "platform/log/testing/JournalCapture.h"
#include "platform/testing/ScopedEnvironment.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using korvane::AsrManager;
using korvane::TokenTiming;
using korvane::TokenVocabulary;
using korvane::testing::StandardStreamCapture;
using platform::testing::ScopedEnvironment;
using Ids = std::vector<std::int64_t>;

namespace {

using korvane::testing::sentencepiece::mark;

// Id whose piece is "<unk>". Text conversion skips it and droppingUnknownTokens filters it out.
constexpr std::int64_t unknownId = 3;
// Also one of the punctuation ids a new manager starts with. It is 64-bit to fit the token lists,
// hence the casts where the vocabulary or the punctuation set wants an int.
constexpr std::int64_t periodId = 7883;

// Beyond ordinary pieces this holds the awkward ones: a tab and a bare pair of marks that must be
// trimmed away at the ends, an empty piece that adds nothing, and a mark inside a piece that must
// still turn into a space.
TokenVocabulary vocabulary() {
    return {
        {1, mark + "hel"},
        {2, "lo"},
        {unknownId, "<unk>"},
        {4, mark + "world"},
        {5, "\t"},
        {6, ""},
        {7, mark + mark},
        {8, "a" + mark + "b"},
        {static_cast<int>(periodId), "."},
    };
}

// A recognizer with the vocabulary above.
class AsrManagerTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so no test sees a vocabulary changed by
    // another.
    void SetUp() override { manager.setVocabulary(vocabulary()); }

    AsrManager manager;
};

// An expected timing, with start and end in seconds. One frame is 0.08 s. Confidence is left out
// and checked separately.
struct Span {
    std::string token;
    std::int64_t tokenId;
    double start;
    double end;
};

// The size check must come first because the loop indexes both lists. A fatal failure here returns
// from this helper only, and the calling test goes on. Times are compared with a small tolerance
// since multiples of 0.08 are not exact in binary.
void expectTimings(const std::vector<TokenTiming>& timings, const std::vector<Span>& expected) {
    ASSERT_EQ(timings.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(timings[i].token, expected[i].token) << i;
        EXPECT_EQ(timings[i].tokenId, expected[i].tokenId) << i;
        EXPECT_NEAR(timings[i].startTime, expected[i].start, 1e-12) << i;
        EXPECT_NEAR(timings[i].endTime, expected[i].end, 1e-12) << i;
    }
}

} // namespace

TEST(AsrManager, StartsWithThePackageDefaults) {
    const AsrManager manager;
    EXPECT_EQ(manager.logger().category(), "ASR");
    EXPECT_EQ(manager.config(), korvane::ASRConfig::defaultConfig());
    EXPECT_TRUE(manager.vocabulary().empty());
    EXPECT_EQ(manager.punctuationTokenIds(), (std::set<int>{7883, 7956, 8020}));
}

TEST_F(AsrManagerTest, TokensBecomeTrimmedTextWithSpacesForWordMarks) {
    struct Case {
        Ids ids;
        std::string text;
    };
    // Unknown ids, ids with no entry, a negative id and one too large for the vocabulary's int
    // keys all vanish without leaving a gap: the second case still joins "hel" and "lo" into one
    // word. In {7, 8, 7} the outer marks are trimmed and only the inner one survives as a space.
    const std::vector<Case> cases = {
        {{1, 2, 4}, "hello world"},
        {{1, unknownId, 2, 99, -1, std::int64_t{1} << 40, 6, 4}, "hello world"},
        {{5, 1, 2, 5}, "hello"},
        {{7, 8, 7}, "a b"},
        {{1, 2, periodId}, "hello."},
        {{}, ""},
        {{unknownId}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(manager.convertTokensToText(c.ids), c.text);
    // Without a vocabulary no id has a piece, so even ordinary ids give empty text.
    EXPECT_EQ(AsrManager().convertTokensToText({1, 2, 4}), "");
    // Timing tokens keep their outer spaces, unlike the full text, so a piece that starts a word
    // stays recognisable.
    EXPECT_EQ(manager.normalizedTimingToken(mark + "a" + mark), " a ");
}

TEST(AsrManager, ConfidenceIsTheClampedMeanOfTokenConfidences) {
    const AsrManager manager;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // With the flag set the result is the floor of 0.1, whatever the token confidences say; the
    // same list gives its mean of 0.6 without it.
    EXPECT_EQ(manager.calculateConfidence(3, true, {0.9f, 0.6f, 0.3f}), 0.1f);
    EXPECT_NEAR(manager.calculateConfidence(3, false, {0.9f, 0.6f, 0.3f}), 0.6f, 1e-6f);
    // The mean is 0.05, which is raised to 0.1.
    EXPECT_EQ(manager.calculateConfidence(2, false, {0.04f, 0.06f}), 0.1f);
    // The clamp applies to the mean of 1.25, giving 1.0.
    EXPECT_EQ(manager.calculateConfidence(2, false, {1.5f, 1.0f}), 1.0f);
    // A NaN makes the mean NaN, which must come out as the floor and not reach the caller.
    EXPECT_EQ(manager.calculateConfidence(2, false, {nan, 1.0f}), 0.1f);
    EXPECT_EQ(manager.calculateConfidence(1, false, {0.25f}), 0.25f);
}

TEST(AsrManager, MissingConfidencesGiveOneHalfWithAWarning) {
    const AsrManager manager;
    struct Case {
        std::int64_t tokenCount;
        std::vector<float> confidences;
    };
    // A count that differs from the list length falls back to 0.5, and so does an empty list even
    // when the count is also 0.
    for (const Case& c : {Case{2, {0.9f, 0.6f, 0.3f}}, Case{3, {}}, Case{0, {}}}) {
        // A new capture per case means each call has to write its own warning.
        StandardStreamCapture capture(STDERR_FILENO);
        EXPECT_EQ(manager.calculateConfidence(c.tokenCount, false, c.confidences), 0.5f);
        const std::string written = capture.finish();
        EXPECT_NE(written.find("[WARN] [Korvane.ASR] Expected token confidences but got none - this should not happen"),
                  std::string::npos)
            << written;
    }
}

TEST_F(AsrManagerTest, TokenTimingsFollowFramesDurationsAndTheEmissionDelay) {
    ScopedEnvironment environment;
    // The expected times assume the default delay of one frame, so a value from the surrounding
    // environment must not leak in. Frame 5 then starts at (5 - 1) * 0.08 = 0.32 s.
    environment.unset("TDT_EMISSION_DELAY_FRAMES");

    // Without durations a token ends where the next one starts, here 0.64 s, and the last one gets
    // a single frame.
    expectTimings(manager.createTokenTimings({1, 2}, {5, 9}, {0.9f, 0.8f}, {}),
                  {{" hel", 1, 0.32, 0.64}, {"lo", 2, 0.64, 0.72}});
    // With durations the end is start plus duration: 0.32 + 3 * 0.08 = 0.56 s, which leaves a gap
    // before the next token. A duration of 0 is raised to one frame.
    expectTimings(manager.createTokenTimings({1, 2}, {5, 9}, {0.9f, 0.8f}, {3, 0}),
                  {{" hel", 1, 0.32, 0.56}, {"lo", 2, 0.64, 0.72}});
    // A duration of one frame or a next token within one frame still gives 0.08 s.
    expectTimings(manager.createTokenTimings({1, 2, 4}, {5, 6, 6}, {1, 1, 1}, {1, 0, 0}),
                  {{" hel", 1, 0.32, 0.40}, {"lo", 2, 0.40, 0.48}, {" world", 4, 0.40, 0.48}});
    // Frame 0 cannot start before the audio.
    expectTimings(manager.createTokenTimings({4}, {0}, {1}, {}), {{" world", 4, 0, 0.08}});
    // Out of order in, sorted out; equal frames keep their order.
    expectTimings(manager.createTokenTimings({4, 1, 2}, {9, 5, 5}, {0.1f, 0.2f, 0.3f}, {}),
                  {{" hel", 1, 0.32, 0.40}, {"lo", 2, 0.32, 0.64}, {" world", 4, 0.64, 0.72}});
    // Ids without a piece are named by their number.
    expectTimings(manager.createTokenTimings({12345}, {2}, {1}, {}), {{"token_12345", 12345, 0.08, 0.16}});
    // A short duration list limits the output.
    expectTimings(manager.createTokenTimings({1, 2, 4}, {5, 9, 12}, {1, 1, 1}, {2}), {{" hel", 1, 0.32, 0.48}});

    const auto timings = manager.createTokenTimings({1, 2}, {5, 9}, {0.9f, 0.8f}, {});
    EXPECT_EQ(timings[0].confidence, 0.9f);
    EXPECT_EQ(timings[1].confidence, 0.8f);

    // Timestamps and confidences must each match the ids in length; one entry too few or too many
    // gives no timings at all. Only the duration list may be shorter, and then it cuts the output.
    for (const auto& [timestamps, confidences] :
         std::vector<std::pair<Ids, std::vector<float>>>{{{5}, {1, 1}}, {{5, 6}, {1}}, {{5, 6, 7}, {1, 1}}}) {
        EXPECT_TRUE(manager.createTokenTimings({1, 2}, timestamps, confidences, {}).empty());
    }
    EXPECT_TRUE(manager.createTokenTimings({}, {}, {}, {}).empty());
}

TEST_F(AsrManagerTest, EmissionDelayIsReadOnEveryCall) {
    struct Case {
        const char* value;
        double start;
    };
    // The start is max(0, 5 - delay) * 0.08, so "-2" moves it later to 7 * 0.08 = 0.56 and "9"
    // stops at 0. Only a whole integer with an optional single sign counts; spaces, fractions,
    // empty text and values out of range fall back to a delay of 1.
    const std::vector<Case> cases = {
        {"0", 0.40},
        {"1", 0.32},
        {"2", 0.24},
        {"-2", 0.56},
        {"+3", 0.16},
        {"9", 0.0},
        {"x", 0.32},
        {"", 0.32},
        {" 2", 0.32},
        {"2 ", 0.32},
        {"1.5", 0.32},
        {"+-2", 0.32},
        {"99999999999999999999", 0.32},
    };
    ScopedEnvironment environment;
    // The same manager serves every case, so a delay cached on the first call would fail from the
    // second case on.
    for (const Case& c : cases) {
        environment.set("TDT_EMISSION_DELAY_FRAMES", c.value);
        const auto timings = manager.createTokenTimings({1}, {5}, {1}, {});
        ASSERT_EQ(timings.size(), 1u);
        EXPECT_NEAR(timings[0].startTime, c.start, 1e-12) << '"' << c.value << '"';
    }
    // Huge delays saturate instead of wrapping.
    environment.set("TDT_EMISSION_DELAY_FRAMES", "-9223372036854775807");
    // 5 minus this delay exceeds the 64-bit range, so the frame stays at the largest value.
    const auto late = manager.createTokenTimings({1}, {5}, {1}, {});
    EXPECT_EQ(late[0].startTime, 9223372036854775807.0 * 0.08);
}

TEST_F(AsrManagerTest, UnknownTokensAreDroppedFromMatchingLists) {
    // The entry at the unknown id's position goes from each parallel list. An empty duration list
    // stays empty.
    const auto dropped = manager.droppingUnknownTokens({1, unknownId, 4}, {1, 2, 3}, {0.1f, 0.2f, 0.3f}, {});
    EXPECT_EQ(dropped, (AsrManager::TokenLists{{1, 4}, {1, 3}, {0.1f, 0.3f}, {}}));

    // Three timestamps for two ids cannot be paired up, so that list passes through untouched
    // while the matching ones are filtered.
    const auto withDurations = manager.droppingUnknownTokens({unknownId, 4}, {1, 2, 3}, {0.1f, 0.2f}, {5, 6});
    EXPECT_EQ(withDurations, (AsrManager::TokenLists{{4}, {1, 2, 3}, {0.2f}, {6}}));

    const auto allUnknown = manager.droppingUnknownTokens({unknownId, unknownId}, {1, 2}, {0.5f, 0.5f}, {1, 1});
    EXPECT_EQ(allUnknown, (AsrManager::TokenLists{{}, {}, {}, {}}));

    // With nothing to drop the lists come back as they were, even though their lengths disagree.
    const AsrManager::TokenLists clean{{1, 2}, {1}, {0.5f}, {}};
    EXPECT_EQ(manager.droppingUnknownTokens(clean.tokenIds, clean.timestamps, clean.confidences, clean.tokenDurations),
              clean);
    // Which id is unknown comes from the vocabulary, so a manager without one keeps id 3.
    EXPECT_EQ(AsrManager().droppingUnknownTokens({unknownId}, {1}, {1}, {1}),
              (AsrManager::TokenLists{{unknownId}, {1}, {1}, {1}}));
}

// Two searches are covered: an exact match of the previous tail with the current head, limited by
// maxOverlap, and a looser search for a previous sequence near the current head. With maxOverlap
// 2, {1, 2, 3, 4} and {2, 3, 4, 5} share three tokens, too many for the first search, yet the
// second still removes all three.
TEST_F(AsrManagerTest, RepeatsOfThePreviousWindowAreRemovedFromTheStart) {
    const std::set<int> punctuation = {static_cast<int>(periodId)};
    struct Case {
        const char* name;
        Ids previous;
        Ids current;
        std::optional<Ids> previousTimestamps;
        std::optional<Ids> currentTimestamps;
        std::optional<std::set<int>> punctuation;
        Ids deduped;
        std::int64_t removedCount;
    };
    // A match away from the start also removes what precedes it: {9, 3, 4, 5} loses 9, 3 and 4.
    // One repeated token is too weak as evidence unless it is in the punctuation set. When a
    // sentence end is dropped, its frame must go too; otherwise the frame list would no longer
    // match in length, be ignored, and let 3 and 4 be removed by id alone.
    const std::vector<Case> cases = {
        {"exact overlap", {1, 2, 3, 4}, {3, 4, 5}, {}, {}, {}, {5}, 2},
        {"repeat near the head", {1, 2, 3, 4}, {9, 3, 4, 5}, {}, {}, {}, {5}, 3},
        {"single repeated token stays", {1, 2, 3, 4}, {4, 5}, {}, {}, {}, {4, 5}, 0},
        {"single repeat with punctuation given", {1, 2, 3, 4}, {4, 5}, {}, {}, punctuation, {4, 5}, 0},
        {"repeated sentence end", {1, 2, periodId}, {periodId, 8}, {}, {}, punctuation, {8}, 1},
        {"sentence end without the set", {1, 2, periodId}, {periodId, 8}, {}, {}, {}, {periodId, 8}, 0},
        {"sentence end then overlap", {3, 4, periodId}, {periodId, periodId, 3, 4, 9}, {}, {}, punctuation, {9}, 4},
        {"empty previous", {}, {3, 4}, {}, {}, {}, {3, 4}, 0},
        {"empty current", {3, 4}, {}, {}, {}, {}, {}, 0},
        {"frames within tolerance", {1, 3, 4}, {3, 4, 5}, Ids{10, 20, 21}, Ids{22, 23, 30}, {}, {5}, 2},
        {"frames too far apart", {1, 3, 4}, {3, 4, 5}, Ids{10, 20, 21}, Ids{40, 41, 50}, {}, {3, 4, 5}, 0},
        {"unknown frames match any", {1, 3, 4}, {3, 4, 5}, Ids{-1, -1, -1}, Ids{90, 91, 92}, {}, {5}, 2},
        {"frame list of another length is ignored", {1, 3, 4}, {3, 4, 5}, Ids{10, 20}, Ids{90, 91, 92}, {}, {5}, 2},
        // Once the sentence end is dropped the remaining frames are far from the previous ones.
        {"timestamps follow a dropped sentence end",
         {3, 4, periodId},
         {periodId, 3, 4, 9},
         Ids{10, 11, 12},
         Ids{12, 50, 51, 52},
         punctuation,
         {3, 4, 9},
         1},
        {"nothing repeated", {1, 2}, {7, 8}, {}, {}, punctuation, {7, 8}, 0},
    };
    for (const Case& c : cases) {
        // Spans only view the vectors held by the case, which outlive the call. Left unset, they
        // make the comparison go by ids alone.
        std::optional<std::span<const std::int64_t>> previousFrames, currentFrames;
        if (c.previousTimestamps) previousFrames = *c.previousTimestamps;
        if (c.currentTimestamps) currentFrames = *c.currentTimestamps;
        const auto result = manager.removeDuplicateTokenSequence(c.previous, c.current, 12, previousFrames,
                                                                 currentFrames, 2, c.punctuation);
        EXPECT_EQ(result.deduped, c.deduped) << c.name;
        EXPECT_EQ(result.removedCount, c.removedCount) << c.name;
    }

    // The head search looks only at the first boundarySearchFrames positions.
    Ids current(25, 7);
    // The pair starts at position 20, just past the 20 positions searched (0 to 19), so nothing is
    // removed.
    current[20] = 1;
    current[21] = 2;
    EXPECT_EQ(manager.removeDuplicateTokenSequence({1, 2}, current, 12, {}, {}, 0, {}).removedCount, 0);
    // Starting at 19 the pair is found, and the 19 tokens before it go with it: 19 + 2 = 21.
    current[19] = 1;
    current[20] = 2;
    EXPECT_EQ(manager.removeDuplicateTokenSequence({1, 2}, current, 12, {}, {}, 0, {}).removedCount, 21);
    // The exact overlap is bounded by maxOverlap, the head search by 15 tokens.
    EXPECT_EQ(manager.removeDuplicateTokenSequence({1, 2, 3, 4}, {2, 3, 4, 5}, 2, {}, {}, 0, {}).removedCount, 3);
}

TEST_F(AsrManagerTest, RemovedRepeatsAreLoggedForDebugging) {
    auto capture = platform::log::testing::captureJournal([this] {
        manager.removeDuplicateTokenSequence({1, 2, 3, 4}, {3, 4, 5}, 12, {}, {}, 0, {});
        manager.removeDuplicateTokenSequence({1, 2, 3, 4}, {9, 3, 4, 5}, 12, {}, {}, 0, {});
        // Nothing repeats here, so this call must not log; hence two entries for three calls.
        manager.removeDuplicateTokenSequence({1, 2}, {7, 8}, 12, {}, {}, 0, {});
    });
    if (!capture) GTEST_SKIP() << "no private mount namespace for a journal socket";
    ASSERT_EQ(capture->entries.size(), 2u);
    EXPECT_EQ(capture->entries[0]["MESSAGE"], "Found exact suffix-prefix overlap of length 2");
    EXPECT_EQ(capture->entries[1]["MESSAGE"], "Found duplicate sequence length=2 at currStart=1 (boundarySearch=20)");
    EXPECT_EQ(capture->entries[1]["LOG_CATEGORY"], "ASR");
    // Journal priority 7 is debug.
    EXPECT_EQ(capture->entries[1]["PRIORITY"], "7");
}
