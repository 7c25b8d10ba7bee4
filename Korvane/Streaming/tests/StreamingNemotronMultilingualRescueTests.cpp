#include "MultilingualManagerFixture.h"
#include "platform/testing/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace korvane::testing {
namespace {

using platform::testing::ScopedEnvironment;

constexpr std::size_t window = 1280;

// Windows of 80 ms, loud where the pattern says 'L', silent elsewhere.
std::vector<float> windows(const std::string& pattern) {
    std::vector<float> samples;
    for (const char kind : pattern) {
        const std::vector<float> loud = tone(window);
        if (kind == 'L')
            samples.insert(samples.end(), loud.begin(), loud.end());
        else
            samples.insert(samples.end(), window, 0.0f);
    }
    return samples;
}

// One chunk of 14 windows.
std::vector<float> chunkOf(const std::string& pattern) {
    return windows(pattern + std::string(14 - pattern.size(), '.'));
}

std::string roundedTimingsText(const std::vector<TokenTiming>& timings) {
    std::string text;
    for (const TokenTiming& timing : timings) {
        char at[32];
        std::snprintf(at, sizeof at, "%.2f", timing.startTime);
        text += std::to_string(timing.tokenId) + "@" + at + ";";
    }
    return text;
}

void withPunctuation(MultilingualModelFolder& f) {
    f.tokenizerJson = R"({"5": "\u2581hel", "6": "lo", "7": "\u2581world", "9": "<de>", "10": "<fr>", "11": ","})";
}

class MultilingualRescueTest : public MultilingualVariantTest {
protected:
    void SetUp() override {
        environment->unset("KORVANE_DISABLE_BLANK_RESCUE");
        environment->unset("KORVANE_RESCUE_RMS_THRESHOLD");
        environment->unset("KORVANE_VAD_RMS_THRESHOLD");
        Manager::rereadRescueSettings();
        Manager::rereadVadSettings();
    }
    void TearDown() override {
        MultilingualVariantTest::TearDown();
        environment.reset();
        Manager::rereadRescueSettings();
    }

    std::optional<ScopedEnvironment> environment{std::in_place};
};

// The stream is silent until the language is set, which seeds the decoder
// (one step on); the second chunk holds 3 silent, 2 loud and 2 silent
// windows, then silence; it emits only a tag and "world" at frame 26. From
// the seeded fresh state the span's audio gives "hel" and "lo", which the
// stream itself never reaches.
TEST_F(MultilingualRescueTest, ABlankSpanIsDecodedAgainAndItsWordsSplicedIn) {
    struct Case {
        const char* name;
        MultilingualScript script;
        std::string outcome;
        std::string logged;
    };
    // After the second chunk a next span could start at frame 25, so the
    // partial holds back "world" at frame 26 until the third.
    const std::vector<Case> cases{
        {"words",
         {{{2, 2}, 5}, {{3, 3}, 6}, {{26, 2}, 9}, {{26, 3}, 7}, {{30, 4}, 5}},
         "1 1 5@1.28;6@1.36;7@2.08;|3 3 42 5@1.28;6@1.36;7@2.08;5@2.40;|hello world hel|;hello;hello world hel;",
         "Blank-span rescue recovered 2 token(s) from a 0.56s span at frame 14"},
        {"punctuation",
         {{{2, 2}, 11}, {{3, 3}, 11}, {{26, 2}, 9}, {{26, 3}, 7}, {{30, 4}, 5}},
         "1 0 7@2.08;|3 3 42 7@2.08;5@2.40;|world hel|;world hel;",
         "Blank-span rescue found no lexical content in a 0.56s span at frame 14"},
    };
    for (const Case& c : cases) {
        const auto folder = writeFolder(c.script, [](MultilingualModelFolder& f) {
            f.withDecoder = true;
            withPunctuation(f);
        });
        const LoggedRun run = logged([&] {
            Manager manager;
            manager.loadModels(folder);
            manager.setForcedPrefix(true);
            std::vector<std::string> partials;
            manager.setPartialCallback([&](const std::string& text) { partials.push_back(text); });
            manager.process(chunkOf(""));
            manager.setLanguage("de");
            manager.process(chunkOf("...LL"));
            std::string seen = std::to_string(manager.detectedBlankSpanCount()) + " " +
                               std::to_string(manager.blankRescueCount()) + " " +
                               roundedTimingsText(manager.getTokenTimings()) + "|";
            // The stream goes on from where it stood before the rescue.
            manager.process(chunkOf(""));
            seen += std::to_string(manager.chunkCount()) + " " + std::to_string(manager.processedChunks()) + " " +
                    std::to_string(manager.absoluteFrameBase()) + " " + roundedTimingsText(manager.getTokenTimings()) +
                    "|";
            seen += manager.finish() + "|";
            for (const std::string& partial : partials) seen += partial + ";";
            return seen;
        });
        EXPECT_EQ(run.outcome, c.outcome) << c.name;
        if (!run.messages) continue;
        EXPECT_TRUE(run.logged(category, c.logged)) << c.name;
    }
}

TEST_F(MultilingualRescueTest, ShortLoudOrOverlongSpansAreNotDecodedAgain) {
    // A single loud window closes without a rescue.
    auto manager = loaded();
    manager->process(chunkOf("...L"));
    manager->process(chunkOf(""));
    EXPECT_EQ(manager->detectedBlankSpanCount(), 0);

    // More than 15 s of speech overflows: it is never rescued, and the
    // partial shows the comma held back until then.
    manager = loaded({{{5, 1}, 11}}, [](MultilingualModelFolder& f) {
        withPunctuation(f);
        f.streamFrames = 240;
    });
    std::vector<std::string> partials;
    manager->setPartialCallback([&](const std::string& text) { partials.push_back(text); });
    manager->process(tone(16 * chunk));
    ASSERT_FALSE(partials.empty());
    EXPECT_EQ(partials.back(), ",");
    EXPECT_EQ(partials.front(), "");
    manager->finish();
    EXPECT_EQ(manager->detectedBlankSpanCount(), 0);
    EXPECT_EQ(manager->chunkCount(), 16);
}

TEST_F(MultilingualRescueTest, ALongSpanIsDecodedAsWholeChunksAndTrailingSilence) {
    // A span of 16 windows (20480 samples) is decoded as three chunks: a word
    // the third yields lands at the span's end.
    const auto folder =
        writeFolder({{{2, 1}, 9}, {{30, 2}, 7}}, [](MultilingualModelFolder& f) { f.streamFrames = 60; });
    const LoggedRun run = logged([&] {
        Manager manager;
        manager.loadModels(folder);
        manager.process(windows("..." + std::string(13, 'L') + ".." + std::string(12, '.')));
        return std::to_string(manager.blankRescueCount()) + " " + roundedTimingsText(manager.getTokenTimings());
    });
    // Span frames 0..17 (pre-roll from 0, last speech 15): "world" decoded
    // at rescue frame 30 is moved to frame 16.
    EXPECT_EQ(run.outcome, "1 7@1.28;");
    if (!run.messages) GTEST_SKIP() << "no private mount namespace for a journal socket";
    EXPECT_TRUE(run.logged(category, "Blank-span rescue recovered 1 token(s) from a 1.44s span at frame 0"));
}

TEST_F(MultilingualRescueTest, AFailedRescueLeavesTheStreamAndTheChunkAsDecoded) {
    // The span needs three chunks of its own, whose last lies past the
    // step's table; the stream itself only reaches frame 27.
    const auto folder = writeFolder({{{27, 1}, 7}}, [](MultilingualModelFolder& f) { f.streamFrames = 30; });
    const LoggedRun run = logged([&] {
        Manager manager;
        manager.loadModels(folder);
        std::string seen;
        for (int call = 0; call < 2; ++call) {
            seen += failure([&] {
                manager.process(call == 0 ? windows("..." + std::string(17, 'L') + std::string(8, '.'))
                                          : std::vector<float>{});
            });
            seen +=
                " " + std::to_string(manager.processedChunks()) + " " + std::to_string(manager.absoluteFrameBase()) +
                " " + std::to_string(manager.detectedBlankSpanCount()) + " " +
                std::to_string(manager.blankRescueCount()) + " " + roundedTimingsText(manager.getTokenTimings()) + "|";
        }
        return seen;
    });
    EXPECT_EQ(run.outcome, "no failure 2 28 1 0 7@2.16;|no failure 2 28 1 0 7@2.16;|");
    if (!run.messages) GTEST_SKIP() << "no private mount namespace for a journal socket";
    const auto lines = run.of(category);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("Blank-span rescue failed (", 0), 0u) << lines.back();
}

TEST_F(MultilingualRescueTest, AnOpenSpanHoldsBackLaterTokensAndRepeatsAreNotDelivered) {
    // "hel" before the span's pre-roll, a comma inside it: while the span is
    // open only "hel" shows.
    auto manager = loaded({{{2, 1}, 5}, {{8, 2}, 11}}, withPunctuation);
    std::vector<std::string> partials;
    manager->setPartialCallback([&](const std::string& text) { partials.push_back(text); });
    manager->process(chunkOf("..........LLLL"));
    EXPECT_EQ(partials, (std::vector<std::string>{"hel"}));

    const auto ids = Manager::partialPublicationTokenIds(
        {9, 5, 10, 11, 6}, {{"▁hel", 5, 0.16, 0.24, 1}, {",", 11, 0.64, 0.72, 1}, {"lo", 6, 1.6, 1.68, 1}}, {9, 10},
        Manager::OpenSpan{10, 12, 3, false}, 0);
    EXPECT_EQ(ids, (std::vector<std::int64_t>{9, 5, 10}));
    EXPECT_EQ(Manager::partialPublicationTokenIds({9, 5, 11}, {{"▁hel", 5, 0.16, 0.24, 1}, {",", 11, 0.64, 0.72, 1}},
                                                  {9}, Manager::OpenSpan{10, 12, 3, true}, 0),
              (std::vector<std::int64_t>{9, 5, 11}));
}

TEST_F(MultilingualRescueTest, TheSwitchesTurnTrackingAndItsPublicationOnAndOff) {
    struct Case {
        const char* variable;
        std::optional<std::string> value;
        bool tracked;
    };
    const std::vector<Case> cases{
        {"KORVANE_DISABLE_BLANK_RESCUE", std::nullopt, true}, {"KORVANE_DISABLE_BLANK_RESCUE", "No", true},
        {"KORVANE_DISABLE_BLANK_RESCUE", "FALSE", true},      {"KORVANE_DISABLE_BLANK_RESCUE", "1", false},
        {"KORVANE_DISABLE_BLANK_RESCUE", "", false},          {"KORVANE_RESCUE_RMS_THRESHOLD", "0", false},
        {"KORVANE_RESCUE_RMS_THRESHOLD", "-0.5", false},      {"KORVANE_RESCUE_RMS_THRESHOLD", "loud", true}};
    for (const Case& c : cases) {
        const std::string name = std::string(c.variable) + "=" + c.value.value_or("unset");
        environment->unset("KORVANE_DISABLE_BLANK_RESCUE");
        environment->unset("KORVANE_RESCUE_RMS_THRESHOLD");
        if (c.value) environment->set(c.variable, *c.value);
        Manager::rereadRescueSettings();
        EXPECT_EQ(Manager::blankRescueEnabled() && Manager::rescueRmsThreshold() > 0, c.tracked) << name;
        // The second chunk adds only a tag, which leaves the text as it was:
        // the plain publication hands it over again.
        auto manager = loaded({{{1, 1}, 5}, {{15, 2}, 9}});
        std::vector<std::string> partials;
        manager->setPartialCallback([&](const std::string& text) { partials.push_back(text); });
        manager->process(tone(2 * chunk));
        EXPECT_EQ(partials, (c.tracked ? std::vector<std::string>{"hel"} : std::vector<std::string>{"hel", "hel"}))
            << name;
    }
    EXPECT_FLOAT_EQ(Manager::rescueRmsThreshold(), 0.0025f);
}

TEST_F(MultilingualRescueTest, LexicalContentIsAnyLetterMarkOrDigit) {
    for (const char* text : {"a", "▁x", "7", "é", "日", "٣"})
        EXPECT_TRUE(Manager::containsLexicalContent(text)) << text;
    for (const char* text : {"", "▁", ",", "?!", " "}) EXPECT_FALSE(Manager::containsLexicalContent(text)) << text;
}

} // namespace
} // namespace korvane::testing
