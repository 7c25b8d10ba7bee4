#include "Korvane/Audio/AudioWAV.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/TTS/LuxTTS/LuxTtsError.h"
#include "Korvane/TTS/LuxTTS/LuxTtsManager.h"
#include "LuxTtsFixtureModels.h"
#include "platform/log/testing/JournalCapture.h"
#include "platform/testing/LoopbackHub.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/unicode/UnicodeText.h"

#include <gtest/gtest.h>

#include <fstream>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using platform::testing::LoopbackHub;
using Ids = std::vector<std::int64_t>;

// A hub serving the tiny LuxTTS repository, a cache root to fetch it into,
// and generated prompt recordings. The manager's English converter reads the
// shipped resources, which sit beside the test program.
class LuxTtsManagerModels : public ::testing::Test {
protected:
    void SetUp() override {
        environment.set("REGISTRY_URL", hub.baseURL());
        environment.set("HOME", home.path().string());
        environment.unset("KORVANE_LUXTTS_VARIANT");
        ModelHub::setOfflineMode(false);
    }
    // Serves the repository of `fixture`; the cache starts empty.
    void serve(const testing::LuxTtsFixture& fixture = {}) {
        const fs::path source = served.path() / std::to_string(++repositories);
        testing::writeLuxTtsRepository(source, "gpu", fixture);
        testing::serveLuxTtsRepository(hub, source);
    }
    // A 24 kHz prompt file of `samples` samples of a 375 Hz square wave.
    fs::path prompt(std::size_t samples) {
        std::vector<float> wave(samples);
        for (std::size_t i = 0; i < samples; ++i) wave[i] = (i / 32) % 2 == 0 ? 0.2f : -0.2f;
        const fs::path file = home.path() / ("prompt" + std::to_string(samples) + ".wav");
        const auto bytes = AudioWAV::data(wave, 24000, false);
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return file;
    }
    std::size_t fileRequests() const {
        std::size_t count = 0;
        for (const auto& request : hub.requests())
            if (request.path.find("/resolve/") != std::string::npos) ++count;
        return count;
    }
    static LuxTtsError failure(const std::function<void()>& body) {
        try {
            body();
        } catch (const LuxTtsError& error) {
            return error;
        }
        ADD_FAILURE() << "no LuxTtsError";
        return LuxTtsError::downloadFailed("none");
    }

    LoopbackHub hub;
    platform::testing::ScopedEnvironment environment;
    platform::testing::TemporaryDirectory cache;
    platform::testing::TemporaryDirectory served;
    platform::testing::TemporaryDirectory home;
    int repositories = 0;
};

TEST_F(LuxTtsManagerModels, InitializeLoadsOnceAndCleanupForgets) {
    serve();
    LuxTtsManager manager(cache.path(), "gpu");
    EXPECT_FALSE(manager.isAvailable());
    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());

    // Before initialising, nothing runs: not even the converter is made.
    const fs::path file = prompt(48000);
    EXPECT_EQ(failure([&] { manager.synthesizeText("hello", file, "hello", 1.0f, 42, 3); }).kind(),
              LuxTtsError::Kind::notInitialized);
    EXPECT_FALSE(manager.loadedEnglishG2p());
    EXPECT_EQ(failure([&] { manager.synthesizePhonemes("ab", file, "ab", 1.0f, 42, 3, 0); }).kind(),
              LuxTtsError::Kind::notInitialized);
    EXPECT_EQ(failure([&] { manager.synthesizeTokenIds({1}, file, {1}, 1.0f, 42, 3, 0); }).kind(),
              LuxTtsError::Kind::notInitialized);

    manager.initialize();
    EXPECT_TRUE(manager.isAvailable());
    const std::size_t fetched = fileRequests();
    EXPECT_GE(fetched, 6u);
    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(failure([&] { manager.synthesizeTokenIds({1}, file, {1}, 1.0f, 42, 3, 0); }).kind(),
              LuxTtsError::Kind::notInitialized);

    // Loading again finds the files in the cache; a second initialize of a
    // ready manager does nothing at all.
    auto capture = platform::log::testing::captureJournal([&] {
        LuxTtsManager again(cache.path(), "gpu");
        again.initialize();
        again.initialize();
    });
    EXPECT_EQ(fileRequests(), fetched);
    if (!capture) GTEST_SKIP() << "no private mount namespace for a journal socket";
    std::vector<std::string> ready, loading;
    for (auto entry : capture->entries) {
        if (entry["LOG_CATEGORY"] == "LuxTtsManager") ready.push_back(entry["MESSAGE"]);
        if (entry["MESSAGE"].rfind("Loading LuxTTS CoreML models", 0) == 0) loading.push_back(entry["MESSAGE"]);
    }
    EXPECT_EQ(ready, std::vector<std::string>{"LuxTTS ready (variant: gpu)"});
    EXPECT_EQ(loading.size(), 1u);
}

TEST_F(LuxTtsManagerModels, AFailedInitializeLeavesTheManagerAsItWas) {
    ModelHub::setOfflineMode(true);
    LuxTtsManager manager(cache.path(), "gpu");
    EXPECT_EQ(failure([&] { manager.initialize(); }).kind(), LuxTtsError::Kind::downloadFailed);
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(failure([&] { LuxTtsManager::downloadAndCreate(cache.path(), "gpu"); }).kind(),
              LuxTtsError::Kind::downloadFailed);
    ModelHub::setOfflineMode(false);
    serve();
    EXPECT_TRUE(LuxTtsManager::downloadAndCreate(cache.path(), "gpu")->isAvailable());
}

TEST_F(LuxTtsManagerModels, TheConverterIsMadeOnceAndKept) {
    LuxTtsManager manager(cache.path(), "gpu");
    const LuxTtsG2p first = manager.englishG2p();
    const LuxTtsG2p second = manager.englishG2p();
    EXPECT_EQ(&first.entries(), &second.entries());
    EXPECT_EQ(&manager.loadedEnglishG2p()->entries(), &first.entries());
    manager.cleanup();
    EXPECT_EQ(&manager.englishG2p().entries(), &first.entries());
}

TEST_F(LuxTtsManagerModels, ExtraPausesAreSpreadEvenly) {
    EXPECT_EQ(LuxTtsManager::extraPausePositions(2), (std::vector<double>{0.25, 0.75}));
    EXPECT_EQ(LuxTtsManager::extraPausePositions(1), (std::vector<double>{0.5}));
    EXPECT_TRUE(LuxTtsManager::extraPausePositions(0).empty());
    EXPECT_TRUE(LuxTtsManager::extraPausePositions(-3).empty());
}

// "hush up": the silent "ʃ" between loud sounds is a pause no punctuation
// asks for, so the pass is drawn again; pauses allowed by the caller or by
// marks of the text that leave no token let it stand.
TEST_F(LuxTtsManagerModels, PausesTheTextDoesNotShowMayBeAllowed) {
    LuxTtsManager manager(cache.path(), "gpu");
    const LuxTtsG2p converter = manager.englishG2p();
    const std::string phonemes = converter.phonemize("hush up");
    ASSERT_NE(phonemes.find("ʃ"), std::string::npos) << phonemes;
    testing::LuxTtsFixture fixture;
    fixture.tokens = {{"_", 0}};
    fixture.levels = {{0, 0.0}};
    for (char32_t scalar : platform::unicode::unicodeScalars(phonemes)) {
        const std::string symbol = platform::unicode::fromScalars(std::u32string_view(&scalar, 1));
        fixture.tokens.emplace(symbol, std::int64_t(fixture.tokens.size()));
    }
    fixture.levels[fixture.tokens.at("ʃ")] = 0.0;
    serve(fixture);
    manager.initialize();
    // 188 prompt frames over 17 tokens: 11 frames, 117 ms, per token.
    const fs::path file = prompt(48000);
    const std::string transcript = "hush up hush up";

    struct Case {
        std::string text;
        std::int64_t maxRedraws, redraws, residual;
    };
    const Case cases[] = {
        {"hush up", 0, 0, 1},
        {"hush up", 2, 2, 1},
        {"(hush » up", 2, 0, 0},
        {"hush... up", 2, 0, 0},
    };
    for (const auto& c : cases) {
        const auto result = manager.synthesizeText(c.text, file, transcript, 1.0f, 42, c.maxRedraws);
        EXPECT_EQ(result.redraws, c.redraws) << c.text;
        EXPECT_EQ(result.residualPauses, c.residual) << c.text;
        EXPECT_EQ(result.promptFrames, 188);
    }
    const auto allowed = manager.synthesizePhonemes(phonemes, file, converter.phonemize(transcript), 1.0f, 42, 2, 1);
    EXPECT_EQ(allowed.redraws, 0);
    EXPECT_EQ(allowed.residualPauses, 0);

    // An empty text is one empty span, which the synthesizer refuses.
    EXPECT_EQ(std::string(failure([&] { manager.synthesizeText("", file, transcript, 1.0f, 42, 2); }).what()),
              "LuxTTS tokenizer failure: text produced no tokens");
}

TEST_F(LuxTtsManagerModels, LongTextsBecomeOneSignalOfJoinedSpans) {
    serve();
    LuxTtsManager manager(cache.path(), "gpu");
    manager.initialize();
    // 240 prompt frames over 24 tokens; 60 text tokens would need 600
    // frames, so two spans of 30, each of 300 frames without a pad frame.
    const fs::path file = prompt(240 * 256 - 128);
    const auto result = manager.synthesizeTokenIds(Ids(60, 1), file, Ids(24, 2), 1.0f, 42, 3, 0);
    const std::size_t span = 299 * 512;
    EXPECT_EQ(result.sampleRate, 48000);
    EXPECT_EQ(result.samples.size(), 2 * span - 1440);
    EXPECT_EQ(result.promptFrames, 240);
    EXPECT_EQ(result.generatedFrames, 600);
    EXPECT_EQ(result.featuresLength, 840);
    EXPECT_EQ(result.redraws, 0);
    // Every generated frame holds a text token, heard through the 555
    // vocoder at 0.25.
    for (std::size_t i = 0; i < result.samples.size(); i += 4999) EXPECT_NEAR(result.samples[i], 0.25f, 1e-5f) << i;
}

} // namespace
} // namespace korvane
