/*
 * Runs the manager from end to end against a scripted repository in a temporary folder. The
 * scripted models make the sound predictable: speech samples read 144 and inserted silence reads
 * 0, so tests can count or compare samples exactly. The tests follow the life cycle of initialize,
 * synthesize and cleanup, the splitting of text into chunks and the silence between them, and the
 * requests that are refused. The hub is switched offline for the length of a test, so files come
 * from the prepared folder alone.
 */
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/TTS/Supertonic3/Supertonic3Error.h"
#include "Korvane/TTS/Supertonic3/Supertonic3Manager.h"
#include "Korvane/TTS/Supertonic3/Supertonic3ModelStore.h"
#include "Korvane/TTS/Supertonic3/Supertonic3Synthesizer.h"
#include "Korvane/TTS/Supertonic3/Supertonic3UnicodeProcessor.h"
#include "Korvane/TTS/Supertonic3/testing/Supertonic3TestRepository.h"
#include "Korvane/tests/FailureDescription.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/TestFiles.h"
#include "platform/unicode/UnicodeText.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using Estimator = Supertonic3VectorEstimator;
using platform::coreml::MLComputeUnits;

// The exact text expected of a synthesis before initialize and after cleanup.
const std::string notInitialized = "Supertonic3 manager has not been initialized. Call initialize() first.";

// The built-in geometry (44.1 kHz, frames of 3072 samples, 144 channels);
// durations of a hundredth of a second per character, an estimator that
// drops the noise, so every frame of speech reads 144 x (0 + 1) after one
// step and a run repeats exactly.
class Supertonic3ManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Offline mode is a setting of the hub and not of one manager, so TearDown has to switch
        // it back or later tests would inherit it.
        ModelHub::setOfflineMode(true);
        options.config = Supertonic3Config::defaults;
        options.seconds = 0.0f;
        options.secondsPerCharacter = 0.01f;
        options.keepNoise = 0.0f;
        // The options must be set before this call, because they are written into the scripted
        // models and "tts.json".
        testing::writeSupertonic3Repository(repoDir(), options, {Estimator::defaultEstimator()});
    }
    void TearDown() override { ModelHub::setOfflineMode(false); }
    // The manager is given the parent folder and finds the repository below it under this name.
    fs::path repoDir() const { return root / "supertonic-3"; }
    Supertonic3Manager manager() const {
        return Supertonic3Manager(root.path(), MLComputeUnits::cpuAndGPU, Estimator::defaultEstimator());
    }
    // What one chunk lasts: its tagged characters at a hundredth of a second.
    static float chunkSeconds(const std::string& chunk, const std::string& language) {
        // The count is taken after preprocessing, since the language tags and normalisation change
        // the number of characters the predictor sees. It counts Unicode scalars and not bytes,
        // and stops at 128, so a longer chunk lasts no more than 1.28 seconds here.
        const auto tagged = Supertonic3UnicodeProcessor::preprocess(chunk, language);
        return static_cast<float>(std::min<std::size_t>(platform::unicode::unicodeScalars(tagged).size(), 128)) * 0.01f;
    }
    // Speech reads 144 with these models, so a zero sample can only be inserted silence.
    static std::size_t zeros(const std::vector<float>& samples) {
        return static_cast<std::size_t>(std::count(samples.begin(), samples.end(), 0.0f));
    }

    testing::Supertonic3ModelOptions options;
    const Supertonic3VoiceStyle style = testing::supertonic3TestStyle();
    platform::testing::TemporaryDirectory root;
};

TEST_F(Supertonic3ManagerTest, SynthesizesOnlyBetweenInitializeAndCleanup) {
    auto voice = manager();
    EXPECT_FALSE(voice.isAvailable());
    EXPECT_EQ(testing::failureAs<Supertonic3Error>([&] { voice.synthesize("Hi", "en", style, 1, 1.0f, 0.05f); }),
              notInitialized);
    voice.initialize();
    EXPECT_TRUE(voice.isAvailable());
    // A ready manager loads nothing again: a text encoder broken since would
    // fail a load.
    const fs::path program = repoDir() / "TextEncoder_v2.mlmodelc" / "model.mil";
    // The intact program is kept so that it can be put back for the last part of the test.
    const std::string encoder = platform::testing::readFile(program);
    platform::testing::writeFile(program, "not a program");
    voice.initialize();
    EXPECT_FALSE(voice.synthesize("Hi", "en", style, 1, 1.0f, 0.05f).samples.empty());
    voice.cleanup();
    EXPECT_FALSE(voice.isAvailable());
    EXPECT_EQ(testing::failureAs<Supertonic3Error>([&] { voice.synthesize("Hi", "en", style, 1, 1.0f, 0.05f); }),
              notInitialized);
    // A later initialize loads a new store.
    EXPECT_EQ(testing::failureAs<Supertonic3Error>([&] {
                  voice.initialize();
              }).rfind("Supertonic3 model appears corrupted: TextEncoder_v2.mlmodelc (", 0),
              0u);
    EXPECT_FALSE(voice.isAvailable());
    platform::testing::writeFile(program, encoder);
    voice.initialize();
    EXPECT_TRUE(voice.isAvailable());
}

TEST_F(Supertonic3ManagerTest, ABadIndexerLeavesTheManagerNotReady) {
    // An object in place of a list, a number that is not whole, and a list that breaks off. A new
    // manager is made for each, so no earlier state can hide the failure.
    for (const std::string indexer : {"{\"a\": 1}", "[1, 2.5]", "[1, 2"}) {
        platform::testing::writeFile(repoDir() / "unicode_indexer.json", indexer);
        auto voice = manager();
        EXPECT_EQ(testing::failureAs<Supertonic3Error>([&] {
                      voice.initialize();
                  }).rfind("Supertonic3 unicode_indexer.json load failed: ", 0),
                  0u)
            << indexer;
        EXPECT_FALSE(voice.isAvailable());
    }
    fs::remove(repoDir() / "unicode_indexer.json");
    EXPECT_THROW(Supertonic3Manager::downloadAndCreate(root.path(), MLComputeUnits::all, Estimator::defaultEstimator()),
                 Supertonic3Error)
        << "offline, the missing indexer cannot be fetched";
}

// The scripted vocoder gives one sample for a latent frame, so a chunk contributes a handful of
// samples, while the gap is counted at the real sample rate.
TEST_F(Supertonic3ManagerTest, ChunksAreJoinedWithSilence) {
    auto voice =
        Supertonic3Manager::downloadAndCreate(root.path(), MLComputeUnits::cpuOnly, Estimator::defaultEstimator());
    const std::string first = "First one.";
    const std::string second = "And the second chunk.";
    const float d1 = chunkSeconds(first, "en");
    const float d2 = chunkSeconds(second, "en");
    // Rounds the sample count up to whole frames of 3072: 0.1 seconds is 4410 samples, and (4410 +
    // 3071) / 3072 gives 2 frames.
    const auto frames = [](float seconds) {
        return static_cast<std::size_t>((static_cast<std::int64_t>(seconds * 44100.0f) + 3071) / 3072);
    };
    struct Case {
        float silence;
        std::size_t gap;
    };
    // The gap is the silence times 44100, cut to a whole number: 0.05 seconds is 2205 samples and
    // 0.00001 seconds is 0.441, so none. A negative silence adds no samples either.
    for (const auto& c : {Case{0.05f, 2205}, Case{0.0f, 0}, Case{-0.5f, 0}, Case{0.00001f, 0}}) {
        // The blank line separates two paragraphs, which makes two chunks although both would fit
        // into one.
        const auto result = voice->synthesize(first + "\n\n" + second, "en", style, 1, 1.0f, c.silence);
        std::vector<float> expected(frames(d1), 144.0f);
        expected.insert(expected.end(), c.gap, 0.0f);
        expected.insert(expected.end(), frames(d2), 144.0f);
        EXPECT_EQ(result.samples, expected) << c.silence;
        // The brackets matter: float addition depends on its order, and the comparison is exact,
        // so the expectation has to add in the same order as the manager.
        EXPECT_EQ(result.duration, d1 + (c.silence + d2)) << c.silence;
    }
}

TEST_F(Supertonic3ManagerTest, TheChunkLimitFollowsTheLanguage) {
    auto voice = manager();
    voice.initialize();
    const std::string text = "This is the first sentence here. And then a second one ends.";
    // Guards the premise of the test: at 60 characters the text fits one English chunk but exceeds
    // the limit for Japanese and Korean, where it splits between its two sentences. One split
    // means one gap of 0.05 x 44100 = 2205 zeros.
    ASSERT_EQ(text.size(), 60u);
    EXPECT_EQ(zeros(voice.synthesize(text, "en", style, 1, 1.0f, 0.05f).samples), 0u) << "one chunk";
    EXPECT_EQ(zeros(voice.synthesize(text, "ja", style, 1, 1.0f, 0.05f).samples), 2205u) << "two chunks";
    EXPECT_EQ(zeros(voice.synthesize(text, "ko", style, 1, 1.0f, 0.05f).samples), 2205u);
}

TEST_F(Supertonic3ManagerTest, OneChunkIsTheSynthesizersResult) {
    auto voice = manager();
    voice.initialize();
    // A second store with the same settings, loaded separately, so the direct result does not
    // depend on the manager's state.
    auto store =
        std::make_shared<Supertonic3ModelStore>(root.path(), MLComputeUnits::cpuAndGPU, Estimator::defaultEstimator());
    store->loadIfNeeded();
    const Supertonic3Synthesizer synthesizer(store, Supertonic3UnicodeProcessor(testing::supertonic3TestIndexer()));
    const auto direct = synthesizer.infer("Only one chunk.", "de", style, 2, 1.3f);
    // The surrounding blanks must be trimmed away, and a single chunk gets no silence, so the
    // samples match exactly. Random noise does not disturb this, because the scripted estimator
    // drops it.
    const auto managed = voice.synthesize("  Only one chunk.\n", "de", style, 2, 1.3f, 0.05f);
    EXPECT_EQ(managed.samples, direct.samples);
    EXPECT_EQ(managed.duration, direct.duration);
}

TEST_F(Supertonic3ManagerTest, RefusesBeforeAnyModelRuns) {
    auto voice = manager();
    voice.initialize();
    // Expected texts are prefixes: the language error goes on with the list of available codes.
    // The silence rows use one short word, which needs no gap, and are refused all the same. The
    // limit is what can be counted in samples and not the sign, as -0.5 is accepted above and
    // -1e30 is not.
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { voice.synthesize(" \n\t ", "en", style, 1, 1.0f, 0.05f); },
         "Supertonic3 received empty text after normalization."},
        {[&] { voice.synthesize("", "en", style, 1, 1.0f, 0.05f); },
         "Supertonic3 received empty text after normalization."},
        {[&] { voice.synthesize("Hello", "xx", style, 1, 1.0f, 0.05f); }, "Supertonic3 unsupported language 'xx'."},
        {[&] { voice.synthesize("Hello", "en", style, -1, 1.0f, 0.05f); },
         "Supertonic3 vector_estimator inference failed: totalSteps must be 0 or more, got -1"},
        {[&] { voice.synthesize("Hello", "en", style, 1, 1.0f, INFINITY); },
         "Supertonic3 silence inference failed: silenceDuration inf s gives no representable number of samples"},
        {[&] { voice.synthesize("Hello", "en", style, 1, 1.0f, NAN); },
         "Supertonic3 silence inference failed: silenceDuration nan s gives no representable number of samples"},
        {[&] { voice.synthesize("Hello", "en", style, 1, 1.0f, -1.0e30f); },
         "Supertonic3 silence inference failed: silenceDuration -1e+30 s gives no representable number of samples"},
    };
    for (const auto& [call, start] : cases)
        EXPECT_EQ(testing::failureAs<Supertonic3Error>(call).rfind(start, 0), 0u)
            << testing::failureAs<Supertonic3Error>(call);
    // After a failed request the manager still serves.
    EXPECT_TRUE(voice.isAvailable());
    EXPECT_FALSE(voice.synthesize("Hello", "en", style, 1, 1.0f, 0.05f).samples.empty());
}

} // namespace
} // namespace korvane
