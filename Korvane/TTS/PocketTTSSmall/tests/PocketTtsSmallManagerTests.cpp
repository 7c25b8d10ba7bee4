// The small-pack manager over a pack folder written by the test, with the
// scripted fused bundle.

#include "Korvane/Audio/AudioWAV.h"
#include "Korvane/TTS/PocketTTS/PocketTTSError.h"
#include "Korvane/TTS/PocketTTS/PocketTtsConstantsLoader.h"
#include "Korvane/TTS/PocketTTS/testing/PocketTtsTestFiles.h"
#include "Korvane/TTS/PocketTTS/testing/PocketTtsTestSupport.h"
#include "Korvane/TTS/PocketTTSSmall/PocketTtsSmallManager.h"
#include "Korvane/TTS/PocketTTSSmall/testing/PocketTtsSmallTestPack.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/TestFiles.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace pocketttssmall::testing;
using pockettts::testing::collect;
using pockettts::testing::failureText;
using Manager = PocketTtsSmallManager;
using Model = PocketTtsSmallModel;

// Runs the small-pack manager from loading to finished audio, over a pack written to a temporary
// folder. `loaded` gives a test a ready manager, and the results of sample synthesis, streaming
// and file output are compared with one another, not with stored audio. That works because
// repeated calls with equal arguments give equal samples. The voice test depends on the manager's
// memory of snapshots: it deletes voice files between sessions, then loads again to clear that
// memory.
class PocketTtsSmallManagerTest : public ::testing::Test {
protected:
    platform::testing::TemporaryDirectory folder;
    fs::path pack = folder.path() / "pack";

    void SetUp() override {
        SmallPack files;
        files.conditioningVoices = {"alba", "marius"};
        files.write(pack);
        SmallStateBundle().write(pack);
    }
    // The same pack files serve for either model, so differences between two managers come from
    // the model passed in.
    std::unique_ptr<Manager> loaded(Model model = Model::english2m) const {
        auto manager = std::make_unique<Manager>(model);
        manager->load(pack);
        return manager;
    }
    static std::vector<std::uint8_t> fileBytes(const fs::path& path) {
        const std::string bytes = platform::testing::readFile(path);
        return {bytes.begin(), bytes.end()};
    }
};

TEST_F(PocketTtsSmallManagerTest, TheDefaultVoiceIsThePacksOwnUnlessGiven) {
    EXPECT_EQ(Manager(Model::vireon31m).defaultVoice(), "default");
    EXPECT_EQ(Manager(Model::english2m).defaultVoice(), "alba");
    // A voice given to the constructor takes precedence over the model's own "alba".
    Manager manager(Model::english2m, "marius");
    EXPECT_EQ(manager.defaultVoice(), "marius");
    // No pack is loaded at this point, so the name is stored without a look at which voices exist.
    manager.setDefaultVoice("cosette");
    EXPECT_EQ(manager.defaultVoice(), "cosette");
}

TEST_F(PocketTtsSmallManagerTest, NothingWorksBeforeAPackIsLoaded) {
    Manager manager(Model::english2m);
    EXPECT_FALSE(manager.isInitialized());
    EXPECT_EQ(manager.arch(), std::nullopt);
    // The error's own text is "PocketTTS small model not initialized"; the "Model ... not found"
    // around it comes from the error kind.
    EXPECT_EQ(failureText([&] { manager.makeSession(); }), "Model PocketTTS small model not initialized not found");
    EXPECT_EQ(failureText([&] { manager.availableVoices(); }), "Model PocketTTS small model not initialized not found");
    EXPECT_EQ(failureText([&] { manager.synthesizeSamples("read the text."); }),
              "Model PocketTTS small model not initialized not found");

    // A failed load changes nothing.
    EXPECT_THROW(manager.load(folder.path() / "nowhere"), PocketTTSError);
    EXPECT_FALSE(manager.isInitialized());
    // The same manager can still load a good pack after the failed attempt.
    manager.load(pack);
    EXPECT_TRUE(manager.isInitialized());
    EXPECT_EQ(manager.arch()->dModel, 8);
    EXPECT_EQ(manager.availableVoices(), (std::vector<std::string>{"alba", "marius"}));
}

TEST_F(PocketTtsSmallManagerTest, AVoiceSnapshotIsBuiltOnceAndPreferredOverConditioning) {
    const auto manager = loaded();
    // "alba" is in both folders: its three snapshot positions win over its
    // five conditioning rows.
    EXPECT_EQ(manager->makeSession("alba", std::nullopt, 1)->voicePosition(), 3);
    EXPECT_EQ(manager->makeSession("marius", std::nullopt, 1)->voicePosition(), 5);

    // The second session reads no voice file.
    fs::remove(pack / "constants_bin" / "alba.safetensors");
    // With both files gone, the two sessions below can get their voices from the manager's memory
    // alone.
    fs::remove(pack / "voices" / "marius.safetensors");
    EXPECT_EQ(manager->makeSession("alba", std::nullopt, 1)->voicePosition(), 3);
    EXPECT_EQ(manager->makeSession("marius", std::nullopt, 1)->voicePosition(), 5);

    // Loading again forgets them: now "alba" is a conditioning voice only.
    manager->load(pack);
    // The snapshot file is gone, so the voice falls back to its conditioning file, and the
    // position changes from 3 to 5.
    EXPECT_EQ(manager->makeSession("alba", std::nullopt, 1)->voicePosition(), 5);
    try {
        manager->makeSession("marius");
        ADD_FAILURE() << "made";
    } catch (const PocketTtsConstantsLoader::LoadError& error) {
        // "marius" had no snapshot file to fall back on, so the load fails and names the path
        // relative to the pack.
        EXPECT_EQ(error.text(), "voices/marius.safetensors");
    }
}

TEST_F(PocketTtsSmallManagerTest, DeEssingIsTheSharedFilterOnRequestAndAlwaysForFiles) {
    std::vector<float> two = {0.25f, -0.5f};
    PocketTtsSynthesizer::deEss(two);
    EXPECT_EQ(two[0], 0.25f);
    // The first sample passes unchanged, and the second becomes its scaled difference from the
    // first: 0.97948569 x -0.75, about -0.7346.
    EXPECT_FLOAT_EQ(two[1], 0.97948569f * (-0.5f - 0.25f));

    const auto manager = loaded();
    auto plain = manager->synthesizeSamples("read the text.", std::nullopt, std::nullopt, 5);
    const auto deEssed = manager->synthesizeSamples("read the text.", std::nullopt, std::nullopt, 5, true);
    ASSERT_FALSE(plain.empty());
    // The comparisons that follow need this: without repeatable samples, filtered and unfiltered
    // runs could not be matched.
    EXPECT_EQ(manager->synthesizeSamples("read the text.", std::nullopt, std::nullopt, 5), plain);
    // Filters in place, so from here on `plain` holds the de-essed samples and must equal the
    // manager's own filtered run.
    PocketTtsSynthesizer::deEss(plain);
    EXPECT_EQ(deEssed, plain);
    EXPECT_EQ(manager->synthesize("read the text.", std::nullopt, std::nullopt, 5, true),
              AudioWAV::data(deEssed, 24000, true));

    const fs::path file = folder.path() / "out.wav";
    // The call has no de-essing argument, yet the file must match the de-essed audio byte for
    // byte.
    manager->synthesizeToFile("read the text.", file, std::nullopt, std::nullopt, 5);
    EXPECT_EQ(fileBytes(file), AudioWAV::data(deEssed, 24000, true));
}

TEST_F(PocketTtsSmallManagerTest, AFailedWriteLeavesNoPartOfTheFile) {
    const auto manager = loaded();
    // A folder stands where the file should go: the rename fails, and
    // neither the folder nor a temporary file is left changed behind.
    const fs::path target = folder.path() / "out.wav";
    // The folder is made non-empty, so a file cannot be renamed over it, and "inside" shows
    // afterwards that it was left alone.
    fs::create_directories(target / "inside");
    EXPECT_THROW(manager->synthesizeToFile("read the text.", target, std::nullopt, std::nullopt, 5), fs::filesystem_error);
    EXPECT_TRUE(fs::is_directory(target / "inside"));
    std::size_t entries = 0;
    // A temporary file left beside the target would be counted as a third entry.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder.path())) ++entries;
    EXPECT_EQ(entries, 2u);  // the pack and the folder
}

TEST_F(PocketTtsSmallManagerTest, StreamingHandsOutTheFramesOfOneText) {
    const auto manager = loaded();
    const auto result = collect(manager->synthesizeStreaming("read the text.", "marius", std::nullopt, 5));
    // The streamed message is evaluated only when the assertion fails, so an empty error is not
    // dereferenced.
    ASSERT_FALSE(result.error) << *result.error;
    ASSERT_FALSE(result.frames.empty());
    EXPECT_EQ(result.frames.front().utteranceIndex, 0);
    std::vector<float> joined;
    for (const auto& frame : result.frames) joined.insert(joined.end(), frame.samples.begin(), frame.samples.end());
    // Joined in order, the frames equal the one-call result, so streaming neither loses, repeats
    // nor reorders samples.
    EXPECT_EQ(joined, manager->synthesizeSamples("read the text.", "marius", std::nullopt, 5));
}

TEST_F(PocketTtsSmallManagerTest, OnlyTheVireonPackRunsTheVireonNormalizer) {
    // "$5" is one word as it stands and "five dollars" once normalised; with
    // no end of speech each chunk runs to (words + 2) x 12.5 frames.
    const auto english = collect(loaded(Model::english2m)->synthesizeStreaming("$5", std::nullopt, std::nullopt, 5));
    // The voice is named because this model's default voice, "default", is not in the pack the
    // fixture writes.
    const auto vireon = collect(loaded(Model::vireon31m)->synthesizeStreaming("$5", "alba", std::nullopt, 5));
    // One word gives (1 + 2) x 12.5 = 37.5, cut to 37 frames; two words give (2 + 2) x 12.5 = 50.
    EXPECT_EQ(english.frames.size(), 37u);
    EXPECT_EQ(vireon.frames.size(), 50u);
}

TEST_F(PocketTtsSmallManagerTest, TheStatisticsLineGivesAudioTimeWorkTimeAndSpeed) {
    // 48000 samples at 24000 per second are 2.00s, and 2.00 / 1.5 is 1.33, printed as 1.3.
    EXPECT_EQ(Manager::statisticsLine("english_2m_2026-10", 25, 48000, 1.5),
              "english_2m_2026-10: 25 frames, 2.00s audio in 1500ms (RTFx 1.3)");
    // With no work time the speed is given as 0.0 instead of the result of a division by zero.
    EXPECT_EQ(Manager::statisticsLine("vireon-31m-en", 0, 0, 0), "vireon-31m-en: 0 frames, 0.00s audio in 0ms (RTFx 0.0)");
}

} // namespace
} // namespace korvane
