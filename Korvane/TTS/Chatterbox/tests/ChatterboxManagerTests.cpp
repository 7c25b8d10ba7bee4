/*
 * Checks the timing line and the loading behaviour of the two speech managers against tiny model
 * sets written to disk. The first test feeds hand-made numbers to the formatter. The fixture's
 * tests point HOME at an empty temporary folder, write a model set where the manager looks for it,
 * and then synthesize. Two of them do this inside the child process of the journal capture, so
 * problems there are printed to standard error, and the parent checks that text together with the
 * log lines.
 */
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/TTS/Chatterbox/ChatterboxConstants.h"
#include "Korvane/TTS/Chatterbox/ChatterboxError.h"
#include "Korvane/TTS/Chatterbox/ChatterboxManager.h"
#include "Korvane/TTS/Chatterbox/ChatterboxNanoConstants.h"
#include "Korvane/TTS/Chatterbox/ChatterboxNanoManager.h"
#include "Korvane/TTS/Chatterbox/testing/ChatterboxTestModels.h"
#include "platform/log/testing/JournalCapture.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <iostream>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using C = ChatterboxConstants;
using N = ChatterboxNanoConstants;

// Keeps the journal's order, which the tests rely on when they index the result. The capture is
// const, so the lookup with [] works on a copy of each entry.
std::vector<std::string> managerMessages(const platform::log::testing::JournalCapture& capture,
                                  const std::vector<std::string>& categories) {
    std::vector<std::string> found;
    for (auto entry : capture.entries)
        if (std::find(categories.begin(), categories.end(), entry["LOG_CATEGORY"]) != categories.end())
            found.push_back(entry["MESSAGE"]);
    return found;
}

TEST(ChatterboxManagerTimingTest, TimingLine) {
    ChatterboxSynthesizer::Result result;
    result.samples.resize(60000);
    result.speechTokenCount = 62;
    // Whole milliseconds drop the fraction: 140.5 prints as 140 and 95.5 as 95. The decode time is
    // an average with one decimal: 1.9375 s over 62 steps is 31.25 ms, printed as 31.2. The length
    // comes from 60000 samples at 24000 per second, which is 2.50 s.
    result.prefillSeconds = 0.1405;
    result.decodeSeconds = 62 * 0.03125;
    result.decodeSteps = 62;
    result.flowSeconds = 0.4105;
    result.vocoderSeconds = 0.0955;
    EXPECT_EQ(ChatterboxManager::timingLine(result),
              "Synthesized 2.50s (62 tokens): prefill 140ms, decode 31.2ms/token, flow 410ms, vocoder 95ms");
    struct Case {
        std::int64_t steps;
        std::string decode;
    };
    // Zero steps count as one in the division, so 12.4 ms over 0 or 1 steps stays 12.4, and over 2
    // steps it becomes 6.2.
    for (const auto& c : {Case{0, "decode 12.4ms/token"}, Case{1, "decode 12.4ms/token"},
                          Case{2, "decode 6.2ms/token"}}) {
        result.decodeSeconds = 0.0124;
        result.decodeSteps = c.steps;
        EXPECT_NE(ChatterboxManager::timingLine(result).find(c.decode), std::string::npos) << c.steps;
    }
}

// The default synthesis cache below a private HOME, with a tiny model set
// whose script speaks the tokens 100 and 101, then stops.
class ChatterboxManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        environment.set("HOME", home.path().string());
        environment.set("REGISTRY_URL", "http://127.0.0.1:1");
        ModelHub::setOfflineMode(false);
    }
    fs::path models() const { return home.path() / ".cache" / "korvane" / "Models"; }
    // The 6562 ends the speech, so a request yields two speech tokens. The 2 is the number of
    // conditioning rows in the voice and the 0 its number of prompt tokens.
    static testing::ChatterboxRepositoryOptions options(const ChatterboxDimensions& dimensions) {
        return {dimensions, testing::ChatterboxScript::chain({100, 101, 6562}), 2, 0, {}};
    }

    void TearDown() override { ModelHub::setOfflineMode(false); }

    platform::testing::ScopedEnvironment environment;
    platform::testing::TemporaryDirectory home;
};

TEST_F(ChatterboxManagerTest, LoadsOnceAndLogsOneLinePerRequest) {
    const auto dimensions = testing::smallMultilingualDimensions();
    testing::writeMultilingualRepository(models() / "chatterbox-multilingual", options(dimensions));
    auto capture = platform::log::testing::captureJournal([&] {
        ChatterboxManager manager(dimensions);
        // Nothing initializes the manager beforehand: the first request loads the models, and the
        // second request and the later initialize() reuse them. Hence the log holds a single pair
        // of load lines.
        for (int i = 0; i < 2; ++i) {
            const auto audio = manager.synthesize("a", "en", C::cfgWeight, C::temperature, C::repetitionPenalty,
                                                  C::minP, C::topP, 7);
            // A failed EXPECT in the child would not reach the parent's test result, so a mismatch
            // goes to standard error, which the parent requires to be empty. Two tokens of two
            // frames with 480 samples each make 1920 samples.
            if (audio.sampleRate != 24000 || audio.samples.size() != 4 * 480) std::cerr << "unexpected audio\n";
        }
        manager.initialize();
        try {
            // The refused language must leave no timing line, or the count of four below would not
            // hold.
            manager.synthesize("a", "zh", C::cfgWeight, C::temperature, C::repetitionPenalty, C::minP, C::topP, 7);
            std::cerr << "no error\n";
        } catch (const ChatterboxError& error) {
            if (error.kind() != ChatterboxError::Kind::unsupportedLanguage) std::cerr << error.what() << "\n";
        }
    });
    if (!capture) GTEST_SKIP() << "no private mount namespace for a journal socket";
    EXPECT_EQ(capture->standardError, "");
    const auto lines = managerMessages(*capture, {"ChatterboxModels", "ChatterboxManager"});
    ASSERT_EQ(lines.size(), 4u) << capture->standardError;
    EXPECT_EQ(lines[0], "Chatterbox assets found in cache at " + (models() / "chatterbox-multilingual").string());
    EXPECT_EQ(lines[1], "Chatterbox Multilingual models ready");
    for (int i : {2, 3}) {
        EXPECT_EQ(lines[i].rfind("Synthesized 0.08s (2 tokens): prefill ", 0), 0u) << lines[i];
        EXPECT_NE(lines[i].find("ms/token, flow "), std::string::npos) << lines[i];
    }
}

TEST_F(ChatterboxManagerTest, NanoManagerNamesItsCapacity) {
    const auto dimensions = testing::smallNanoDimensions();
    auto nanoOptions = options(dimensions);
    testing::writeNanoRepository(models() / "chatterbox-nano", nanoOptions, true);
    auto capture = platform::log::testing::captureJournal([&] {
        ChatterboxNanoManager manager(ChatterboxNanoOutputCapacity::extended, dimensions);
        const auto audio = manager.synthesize("a", N::temperature, N::topK, N::topP, N::repetitionPenalty, 3);
        // Two speech tokens and three silence codes, two frames each.
        if (audio.sampleRate != 24000 || audio.samples.size() != 10 * 480) std::cerr << "unexpected audio\n";
        manager.synthesize("a", N::temperature, N::topK, N::topP, N::repetitionPenalty, 3);
    });
    if (!capture) GTEST_SKIP() << "no private mount namespace for a journal socket";
    EXPECT_EQ(capture->standardError, "");
    const auto lines = managerMessages(*capture, {"ChatterboxNanoManager"});
    ASSERT_EQ(lines.size(), 3u) << capture->standardError;
    EXPECT_EQ(lines[0], "Chatterbox Nano models ready (extended capacity)");
    // Five tokens of two frames with 480 samples each are 4800 samples, or 0.20 s. The silence
    // codes therefore count in the logged tokens as well as in the audio.
    EXPECT_EQ(lines[1].rfind("Synthesized 0.20s (5 tokens): prefill ", 0), 0u) << lines[1];
}

// After the captured runs: once this process has run models itself, a
// forked child's kernel threads would not start.
TEST_F(ChatterboxManagerTest, AFailedLoadIsTriedAgain) {
    const auto dimensions = testing::smallMultilingualDimensions();
    ChatterboxManager manager(dimensions);
    // Nothing cached, and offline the download is refused.
    ModelHub::setOfflineMode(true);
    EXPECT_ANY_THROW(manager.initialize());
    ModelHub::setOfflineMode(false);
    testing::writeMultilingualRepository(models() / "chatterbox-multilingual", options(dimensions));
    // No second initialize() is needed: synthesize() loads the models itself, which shows that the
    // earlier failure was not kept. The language code is also accepted in upper case.
    const auto audio =
        manager.synthesize("a", "EN", C::cfgWeight, C::temperature, C::repetitionPenalty, C::minP, C::topP, 1);
    EXPECT_EQ(audio.sampleRate, 24000);
    EXPECT_EQ(audio.samples.size(), 4u * 480u);
}

} // namespace
} // namespace korvane
