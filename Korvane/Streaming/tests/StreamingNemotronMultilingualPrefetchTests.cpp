#include "MultilingualManagerFixture.h"
#include "platform/testing/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace korvane::testing {
namespace {

using platform::testing::ScopedEnvironment;

// The words of four chunks of 14 frames, one step further each.
const MultilingualScript fourChunks{{{1, 1}, 5}, {{16, 2}, 6}, {{30, 3}, 7}, {{50, 4}, 5}};

std::string timingsText(const std::vector<TokenTiming>& timings) {
    std::string text;
    for (const TokenTiming& timing : timings)
        text += std::to_string(timing.tokenId) + "@" + std::to_string(timing.startTime) + ";";
    return text;
}

class MultilingualPrefetchTest : public MultilingualVariantTest {
protected:
    void TearDown() override {
        MultilingualVariantTest::TearDown();
        environment.reset();
        Manager::rereadVadSettings();
    }

    std::optional<ScopedEnvironment> environment{std::in_place};
};

TEST_F(MultilingualPrefetchTest, TheTripleStageChangesNothingButWhoRunsTheEncoder) {
    const auto folder = writeFolder(fourChunks, [](MultilingualModelFolder& f) { f.streamFrames = 80; });
    struct Case {
        std::optional<std::string> disable;
        std::int64_t prefetched;
    };
    for (const Case& c : std::vector<Case>{{std::nullopt, 3}, {"", 0}, {"1", 0}}) {
        if (c.disable)
            environment->set("KORVANE_DISABLE_TRIPLE_STAGE", *c.disable);
        else
            environment->unset("KORVANE_DISABLE_TRIPLE_STAGE");
        const std::string name = c.disable ? "\"" + *c.disable + "\"" : "unset";
        Manager manager;
        manager.loadModels(folder);
        manager.process(tone(4 * chunk));
        EXPECT_EQ(manager.prefetchedChunks(), c.prefetched) << name;
        EXPECT_EQ(timingsText(manager.getTokenTimings()), "5@0.080000;6@1.280000;7@2.400000;5@4.000000;") << name;
        // The last chunk had none after it, so the next one runs its own
        // encoder from the caches after the fourth.
        manager.process(tone(chunk));
        EXPECT_EQ(manager.prefetchedChunks(), c.prefetched) << name;
        EXPECT_EQ(manager.absoluteFrameBase(), 70) << name;
        EXPECT_EQ(manager.finish(), "hello world hel") << name;
    }
}

TEST_F(MultilingualPrefetchTest, AChunkComputedAheadKeepsItsProjection) {
    // The projection step finds "hel" and "world"; the argmax step, which
    // a chunk without its projection would fall back to, finds "lo".
    const auto folder = writeFolder({{{0, 1}, 6}, {{15, 2}, 6}}, [](MultilingualModelFolder& f) {
        f.withProjectionStep = true;
        f.encoderProjection = true;
        f.logits = [](std::string_view model, std::int64_t frame, std::int64_t step) -> std::optional<NemotronLogits> {
            if (model != "decoder_joint_noencproj") return std::nullopt;
            if (frame == 0 && step == 1) return chooseToken(5);
            if (frame == 15 && step == 2) return chooseToken(7);
            return std::nullopt;
        };
    });
    for (const bool ahead : {true, false}) {
        if (ahead)
            environment->unset("KORVANE_DISABLE_TRIPLE_STAGE");
        else
            environment->set("KORVANE_DISABLE_TRIPLE_STAGE", "1");
        Manager manager;
        manager.loadModels(folder);
        manager.process(tone(2 * chunk));
        EXPECT_EQ(manager.prefetchedChunks(), ahead ? 1 : 0);
        EXPECT_EQ(manager.finish(), "hel world") << ahead;
    }
}

TEST_F(MultilingualPrefetchTest, QuietNextChunksAndIncompleteOutputsAreNotComputedAhead) {
    environment->unset("KORVANE_DISABLE_TRIPLE_STAGE");
    environment->set("KORVANE_VAD_RMS_THRESHOLD", "0.01");
    Manager::rereadVadSettings();
    // A second chunk at a level of 0.005 is decoded (the first quiet one)
    // but by its own encoder pass; one above the threshold is computed
    // ahead.
    for (const float level : {0.005f, 0.011f}) {
        auto manager = loaded(fourChunks);
        std::vector<float> audio = tone(chunk);
        audio.resize(2 * chunk, 0.0f);
        for (std::size_t i = chunk; i < audio.size(); ++i) audio[i] = i % 2 == 0 ? level : -level;
        manager->process(audio);
        EXPECT_EQ(manager->processedChunks(), 2) << level;
        EXPECT_EQ(manager->prefetchedChunks(), level < 0.01f ? 0 : 1) << level;
        EXPECT_EQ(manager->finish(), "hello") << level;
    }
    environment->unset("KORVANE_VAD_RMS_THRESHOLD");
    Manager::rereadVadSettings();

    // Without "cache_len_out" the next chunk runs the encoder itself.
    auto manager = loaded(fourChunks, [](MultilingualModelFolder& f) { f.omitCacheLenOutput = true; });
    manager->process(tone(2 * chunk));
    EXPECT_EQ(manager->processedChunks(), 2);
    EXPECT_EQ(manager->prefetchedChunks(), 0);

    // Nor does a stateful encoder, whose state only the chunk's own pass
    // may advance: nothing is even tried.
    PlatformSupport::setHasIOS18Runtime([] { return true; });
    const auto stateful = writeFolder(fourChunks, [](MultilingualModelFolder& f) { f.statefulEncoder = true; });
    const LoggedRun run = logged([&] {
        Manager manager;
        manager.loadModels(stateful);
        manager.process(tone(2 * chunk));
        return std::to_string(manager.prefetchedChunks()) + " " + manager.finish();
    });
    EXPECT_EQ(run.outcome, "0 hello");
    if (!run.messages) GTEST_SKIP() << "no private mount namespace for a journal socket";
    EXPECT_EQ(run.of("NemotronMultilingualStreaming").size(), 1u);
}

TEST_F(MultilingualPrefetchTest, AFailedDecodeKeepsNoResultComputedAhead) {
    environment->unset("KORVANE_DISABLE_TRIPLE_STAGE");
    // With prompt 1 every frame lies past the step's table, so the first
    // chunk fails while the second is computed ahead.
    auto manager = loaded(fourChunks, [](MultilingualModelFolder& f) {
        f.promptFrameShift = 100;
        f.streamFrames = 60;
    });
    manager->setPromptId(1);
    EXPECT_NE(failure([&] { manager->process(tone(2 * chunk)); }), "no failure");
    EXPECT_EQ(manager->processedChunks(), 0);
    EXPECT_EQ(manager->prefetchedChunks(), 0);
    // The retry starts from the caches before the first chunk: a result or
    // caches left from the failed attempt would put frames 114.. here.
    manager->setPromptId(0);
    manager->process(std::vector<float>{});
    EXPECT_EQ(manager->prefetchedChunks(), 1);
    EXPECT_EQ(timingsText(manager->getTokenTimings()), "5@0.080000;6@1.280000;");
}

TEST_F(MultilingualPrefetchTest, AFailedPrefetchLeavesTheChunkDoneAndTheNextDecodedOnce) {
    environment->unset("KORVANE_DISABLE_TRIPLE_STAGE");
    // The encoder fails from the third chunk on: first inside the second
    // chunk's prefetch, then in the third chunk's own pass.
    const auto folder = writeFolder(fourChunks, [](MultilingualModelFolder& f) { f.encoderChunkLimit = 2; });
    const LoggedRun run = logged([&] {
        Manager manager;
        manager.loadModels(folder);
        std::vector<std::string> partials;
        manager.setPartialCallback([&](const std::string& text) { partials.push_back(text); });
        std::string seen;
        for (int attempt = 0; attempt < 2; ++attempt) {
            const std::string outcome =
                failure([&] { manager.process(attempt == 0 ? tone(3 * chunk) : std::vector<float>{}); });
            seen += (outcome == "no failure" ? "decoded" : "failed") + std::string(" ") +
                    std::to_string(manager.processedChunks()) + " " + std::to_string(manager.absoluteFrameBase()) +
                    " " + timingsText(manager.getTokenTimings()) + "|";
        }
        for (const std::string& partial : partials) seen += partial + "|";
        return seen;
    });
    EXPECT_EQ(run.outcome, "failed 2 28 5@0.080000;6@1.280000;|failed 2 28 5@0.080000;6@1.280000;|hel|hello|");
    if (!run.messages) GTEST_SKIP() << "no private mount namespace for a journal socket";
    const auto lines = run.of("NemotronMultilingualStreaming");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].rfind("Next-chunk prefetch failed (", 0), 0u) << lines[1];
}

} // namespace
} // namespace korvane::testing
