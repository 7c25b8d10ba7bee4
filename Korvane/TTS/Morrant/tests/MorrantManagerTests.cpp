// The Morrant manager over a models folder holding tiny scripted bundles
// (see MorrantTestModels.h), the English G2P model as scripted bundles that
// answer "A" "a" for every word, and a one-word lexicon; downloads would go
// to a loopback hub. The text normalization engine answers nothing, so only
// the normaliser's own rewrites apply. Expected audio comes from a
// synthesizer of its own over the same bundles.
#include "Korvane/TTS/Morrant/MorrantError.h"
#include "Korvane/TTS/Morrant/MorrantManager.h"
#include "Korvane/TTS/Morrant/MorrantModelStore.h"
#include "Korvane/TTS/Morrant/MorrantSymbols.h"
#include "Korvane/TTS/Morrant/MorrantSynthesizer.h"
#include "Korvane/TTS/Morrant/testing/MorrantTestModels.h"
#include "Korvane/TTS/Morrant/tests/MorrantTestSupport.h"
#include "Korvane/TTS/Shared/TextNormalizationEngine.h"
#include "Korvane/TTS/tests/G2PModelBundles.h"
#include "Korvane/tests/FailureDescription.h"
#include "Korvane/tests/StandardStreamCapture.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/TestFiles.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using morrant::testing::expectMorrantError;
using platform::coreml::MLComputeUnits;

constexpr MorrantVariant managedVariant = MorrantVariant::nano;
constexpr float noiseScale = 0.5f;
// Every token of the scripted encoder lasts one frame at this speed.
constexpr float fast = 64.0f;

std::string repeated(std::string_view unit, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += unit;
    return text;
}

std::vector<float> joined(const std::vector<std::vector<float>>& parts) {
    std::vector<float> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

class MorrantManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings.environment.set("HOME", home.path().string());
        settings.environment.unset("CI");
        saved = TextNormalizationEngine::replace({nullptr, nullptr});
        testing::writeMorrantRepository(root.path() / "morrant-v2-coreml" / "nano", managedVariant,
                                        {0.5f, 0.0f, 1e-5f, std::nullopt, "fp32"});
        const fs::path kokoro = root.path() / "kokoro";
        platform::testing::writeFile(kokoro / "g2p_vocab.json", R"({"grapheme_to_id": {"a": 4},
            "id_to_phoneme": {"4": "A", "5": "a"}, "bos_token_id": 1, "eos_token_id": 2, "unk_token_id": 3})");
        testing::writeG2PEncoder(kokoro);
        testing::writeG2PDecoder(kokoro, {{1, 4}, {4, 5}, {5, 2}}, 8);
        platform::testing::writeFile(kokoro / "us_lexicon_cache.json",
                                     R"({"lower": {"hello": ["h", "ə", "l", "O"]}, "caseSensitive": {"I": ["I"]}})");
    }
    void TearDown() override { TextNormalizationEngine::replace(saved); }

    std::unique_ptr<MorrantManager> manager(float speed = fast) const {
        return std::make_unique<MorrantManager>(managedVariant, root.path(), MLComputeUnits::cpuOnly, noiseScale,
                                                speed);
    }
    // One chunk as the synthesizer makes it.
    std::vector<float> chunk(std::string_view ipa, std::uint64_t seed, float speed = fast) {
        if (!direct) {
            auto store = std::make_shared<MorrantModelStore>(managedVariant, root.path(), MLComputeUnits::cpuOnly);
            store->loadIfNeeded();
            direct = std::make_unique<MorrantSynthesizer>(store, managedVariant);
        }
        return direct->synthesize(MorrantSymbols::intersperse(MorrantSymbols::sequence(ipa)), noiseScale, speed, seed);
    }
    static std::vector<float> silence(int samples) { return std::vector<float>(std::size_t(samples), 0.0f); }

    platform::testing::LoopbackHub hub;
    testing::HubSettings settings{hub};
    platform::testing::TemporaryDirectory root, home, scratch;
    TextNormalizationEngine::Functions saved{};
    std::unique_ptr<MorrantSynthesizer> direct;
};

TEST_F(MorrantManagerTest, NothingWorksBeforeInitializeOrAfterCleanup) {
    auto morrant = manager();
    EXPECT_EQ(morrant->sampleRate, 24000);
    EXPECT_FALSE(morrant->isAvailable());
    const auto expectRefused = [&] {
        expectMorrantError([&] { morrant->synthesizeText("hello", 1); }, MorrantError::notInitialized());
        expectMorrantError([&] { morrant->synthesizeIpa("həloʊ", 1); }, MorrantError::notInitialized());
    };
    expectRefused();
    EXPECT_EQ(std::string(MorrantError::notInitialized().what()),
              "Morrant backend is not initialized; call initialize() first.");
    morrant->initialize();
    EXPECT_TRUE(morrant->isAvailable());
    morrant->cleanup();
    EXPECT_FALSE(morrant->isAvailable());
    expectRefused();
    morrant->cleanup();
    morrant->initialize();
    EXPECT_EQ(morrant->synthesizeIpa("həloʊ", 3), chunk("həloʊ", 3));
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(MorrantManagerTest, InitializeLoadsAndLogsOnce) {
    // The logged run forks, so it loads but predicts nothing: the kernels'
    // thread pool does not survive a fork.
    const auto run = testing::runLogged(scratch.path(), [&] {
        auto morrant = manager();
        morrant->initialize();
        // A second load would miss the encoder and ask the hub for it.
        fs::remove_all(root.path() / "morrant-v2-coreml" / "nano" / "encoder.mlmodelc");
        morrant->initialize();
        return std::string(morrant->isAvailable() ? "available" : "unavailable");
    });
    EXPECT_EQ(run.outcome, "available");
    if (run.messages) {
        EXPECT_EQ(run.of("MorrantManager"),
                  std::vector<std::string>{"Morrant nano ready \u2014 lexicon 1 entries, compute cpuOnly"});
        EXPECT_EQ(run.of("MorrantModelStore"),
                  std::vector<std::string>{"Morrant nano encoder loaded from " +
                                           (root.path() / "morrant-v2-coreml" / "nano").string()});
        EXPECT_EQ(run.of("MorrantResourceDownloader").size(), 1u);
    }
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(MorrantManagerTest, DownloadAndCreateGivesAReadyManagerWithTheDefaults) {
    const auto morrant = MorrantManager::downloadAndCreate(managedVariant, root.path(), MLComputeUnits::all);
    EXPECT_TRUE(morrant->isAvailable());
    EXPECT_EQ(morrant->noiseScale(), 0.667f);
    EXPECT_EQ(morrant->speed(), 1.0f);
    EXPECT_EQ(morrant->computeUnits(), MLComputeUnits::all);

    fs::remove_all(root.path() / "morrant-v2-coreml");
    const std::string text = testing::failureAs<MorrantError>(
        [&] { MorrantManager::downloadAndCreate(managedVariant, root.path(), MLComputeUnits::all); });
    EXPECT_EQ(text.rfind("Morrant model download failed: ", 0), 0u) << text;
}

TEST_F(MorrantManagerTest, TextGoesThroughTheEnglishFrontEnd) {
    auto morrant = manager();
    morrant->initialize();
    EXPECT_EQ(morrant->synthesizeText("hello", 9), chunk("həloʊ", 9));
    EXPECT_EQ(morrant->synthesizeText("hello", 9), morrant->synthesizeIpa("həloʊ", 9));
    // A word no lexicon knows goes to the G2P model.
    EXPECT_EQ(morrant->synthesizeText("zzz", 2), chunk("eɪa", 2));
}

TEST_F(MorrantManagerTest, InputsWithoutSpeakablePhonemes) {
    auto morrant = manager();
    morrant->initialize();
    const auto noPhonemes = MorrantError::inputProcessingFailed("no speakable phonemes in input");
    expectMorrantError([&] { morrant->synthesizeIpa("", 1); }, noPhonemes);
    expectMorrantError([&] { morrant->synthesizeIpa(" \n\t ", 1); }, noPhonemes);
    expectMorrantError([&] { morrant->synthesizeText("", 1); }, noPhonemes);
    const auto noAudio = MorrantError::inputProcessingFailed("synthesis produced no audio");
    // The blank is a symbol; digits are not.
    expectMorrantError([&] { morrant->synthesizeIpa("123456", 1); }, noAudio);
    expectMorrantError([&] { morrant->synthesizeIpa(repeated("1234567890", 30), 1); }, noAudio);
}

TEST_F(MorrantManagerTest, ChunksArePausedAfterTheirPunctuationAndSeededOneAfterAnother) {
    auto morrant = manager();
    morrant->initialize();
    // 302 characters: cut after the blank that follows the comma.
    const std::string first = repeated("a", 200) + ",", second = repeated("b", 100);
    EXPECT_EQ(morrant->synthesizeIpa(first + " " + second, 40),
              joined({chunk(first, 40), silence(2160), chunk(second, 41)}));

    // The seeds wrap around: the largest, then 0 (which draws as
    // 0x9E3779B97F4A7C15 does), then 1.
    const std::string one = repeated("a", 230) + ".", two = repeated("b", 236) + "?", three = "ccc";
    const std::uint64_t largest = 0xFFFFFFFFFFFFFFFFull;
    EXPECT_EQ(morrant->synthesizeIpa(one + " " + two + " " + three, largest),
              joined({chunk(one, largest), silence(5280), chunk(two, 0x9E3779B97F4A7C15ull), silence(6720),
                      chunk(three, 1)}));

    // A chunk with no symbol says nothing, but its pause still comes.
    const std::string digits = repeated("1", 239);
    EXPECT_EQ(morrant->synthesizeIpa(digits + " abc", 7), joined({silence(1920), chunk("abc", 8)}));
}

TEST_F(MorrantManagerTest, PausesFollowTheLastCharacter) {
    const struct {
        std::string chunk;
        int samples;
    } cases[] = {
        {"a?", 6720},
        {"a!", 5760},
        {"a.", 5280},
        {"a;", 3840},
        {"a:", 3120},
        {"a,", 2160},
        {"ab", 1920},
        {"", 1920},
        {" \t", 1920},
        {"a. \t ", 5280},
        // Only spaces and tabs are trimmed.
        {"a.\n", 1920},
        {"a\u2026", 1920},
    };
    for (const auto& c : cases) EXPECT_EQ(MorrantManager::pauseSamples(c.chunk), c.samples) << c.chunk;
}

TEST_F(MorrantManagerTest, AChunkBeyondTheLargestBucketFailsTheWholeCall) {
    auto morrant = manager(1.0f);
    morrant->initialize();
    // The blanks take one frame each; sixty "a" take 44 frames each.
    const std::string first = repeated("_", 230) + ",";
    EXPECT_EQ(morrant->synthesizeIpa(first, 1).size(), chunk(first, 1, 1.0f).size());
    expectMorrantError([&] { morrant->synthesizeIpa(first + " " + repeated("a", 60), 1); },
                       MorrantError::durationOverflow(2701, 2048));
}

TEST_F(MorrantManagerTest, AFrontEndThatFailsOnlyDisablesText) {
    fs::remove(root.path() / "kokoro" / "us_lexicon_cache.json");
    auto morrant = manager();
    testing::StandardStreamCapture capture(STDERR_FILENO);
    morrant->initialize();
    const std::string logged = capture.finish();
    const std::string cause = "StyleTTS2 download failed: us_lexicon_cache.json: ";
    EXPECT_NE(logged.find("English frontend load failed (StyleTTS2Error(\"" + cause), std::string::npos) << logged;
    EXPECT_NE(logged.find("); text synthesis unavailable, use synthesize(ipa:). Detail: " + cause), std::string::npos)
        << logged;
    EXPECT_TRUE(morrant->isAvailable());
    EXPECT_EQ(morrant->synthesizeIpa("həloʊ", 3), chunk("həloʊ", 3));
    // The stand-in front end knows no word, and no G2P model is in the home
    // folder.
    const std::string text = testing::failureAs<MorrantError>([&] { morrant->synthesizeText("hello", 3); });
    EXPECT_EQ(text.rfind("Morrant phonemization failed: StyleTTS2Error(\"StyleTTS2 phonemization failed: ", 0), 0u)
        << text;
}

} // namespace
} // namespace korvane
