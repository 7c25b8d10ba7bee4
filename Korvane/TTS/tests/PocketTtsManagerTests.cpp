// The public PocketTTS manager on a fixture repository served by a loopback
// hub.

#include "Korvane/ModelHub/AssetDownloader.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/TTS/PocketTTS/PocketTTSError.h"
#include "Korvane/TTS/PocketTTS/PocketTtsManager.h"
#include "Korvane/TTS/PocketTTS/PocketTtsSession.h"
#include "Korvane/TTS/PocketTTS/testing/PocketTtsTestSupport.h"
#include "Korvane/TTS/PocketTTS/testing/PocketTtsTestFiles.h"
#include "Korvane/TTS/PocketTTS/testing/PocketTtsTestModels.h"
#include "platform/testing/LoopbackHub.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/TestFiles.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace pockettts::testing;
using platform::testing::LoopbackHub;


class PocketTtsManagerTest : public ::testing::Test {
protected:
    LoopbackHub hub;
    platform::testing::ScopedEnvironment environment;
    // Every manager made in one test gets this same directory, so a later manager can find files
    // that an earlier one downloaded.
    platform::testing::TemporaryDirectory root;
    platform::testing::TemporaryDirectory fixtures;
    platform::testing::TemporaryDirectory output;

    void SetUp() override {
        // The address must be set before a manager downloads anything, so that requests go to the
        // loopback hub. The token variables are cleared so that the surroundings of the test run
        // do not influence the requests.
        environment.set("REGISTRY_URL", hub.baseURL());
        environment.unset("HF_TOKEN");
        environment.unset("HUGGING_FACE_HUB_TOKEN");
        environment.unset("HUGGINGFACEHUB_API_TOKEN");
        // The offline setting belongs to the whole process, so an earlier test could have left it
        // on, and the downloads here would then fail.
        ModelHub::setOfflineMode(false);
        FixturePack pack;
        pack.eosByPosition = {0.0f};
        // Only these two language packs are published. Other languages fail on initialize(), which
        // the first test uses with Italian.
        for (const char* language : {"english_2026-10", "german"}) {
            pack.write(fixtures.path() / language);
            publishFolder(hub, repository, fixtures.path() / language, std::string("v2.1/") + language + "/");
        }
        // The encoder goes to the root of the repository, outside the language folders, so one
        // copy serves both packs.
        FixturePack::writeMimiEncoder(fixtures.path() / "shared", "mimi_encoderv2");
        publishFolder(hub, repository, fixtures.path() / "shared", "");
    }

    std::unique_ptr<PocketTtsManager> manager(PocketTtsLanguage language = PocketTtsLanguage::english) {
        return std::make_unique<PocketTtsManager>("alba", language, root.path());
    }
};

TEST_F(PocketTtsManagerTest, SynthesisWaitsForASuccessfulInitialization) {
    // The local variable hides the fixture's method of the same name, so the call needs this->.
    auto manager = this->manager();
    EXPECT_FALSE(manager->isAvailable());
    EXPECT_EQ(failureText([&] { manager->synthesize("Hi."); }), "Model PocketTTS model not initialized not found");
    EXPECT_EQ(failureText([&] { manager->makeSession(); }), "Model PocketTTS model not initialized not found");
    EXPECT_FALSE(manager->isVoiceCloningAvailable());

    // A pack the hub does not have: the manager stays unavailable.
    auto italian = this->manager(PocketTtsLanguage::italian);
    EXPECT_THROW(italian->initialize(), std::exception);
    EXPECT_FALSE(italian->isAvailable());

    manager->initialize();
    EXPECT_TRUE(manager->isAvailable());
    const auto wav = manager->synthesize("Hi.");
    // A WAV header of 44 bytes is followed by 5 frames of 1920 samples at 2 bytes each, 19244
    // bytes in total.
    EXPECT_EQ(wav.size(), 44u + 2 * 5 * 1920);
    const auto detailed = manager->synthesizeDetailed("Hi.", std::nullopt, std::nullopt, true);
    EXPECT_EQ(detailed.frameCount, 5);
    EXPECT_EQ(detailed.eosStep, std::nullopt);

    std::size_t frames = 0;
    auto stream = manager->synthesizeStreaming("Hi.");
    while (stream.next()) ++frames;
    EXPECT_EQ(frames, 5u);

    // cleanup() refuses synthesis until initialize(), which loads nothing again.
    manager->cleanup();
    EXPECT_FALSE(manager->isAvailable());
    EXPECT_EQ(failureText([&] { manager->synthesizeStreaming("Hi."); }), "Model PocketTTS model not initialized not found");
    // Forgets the requests of the first initialization, so an empty list afterwards proves that
    // the second one did not contact the hub.
    hub.clearRequests();
    manager->initialize();
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_EQ(manager->synthesize("Hi.").size(), wav.size());
}

TEST_F(PocketTtsManagerTest, TemperatureAndVoiceDefaultsApplyToEachCall) {
    auto german = this->manager(PocketTtsLanguage::german);
    german->initialize();
    // The default temperature depends on the language, 0.7 for German and 0.3 for English, and an
    // explicit argument takes precedence.
    EXPECT_EQ(german->makeSession()->temperature(), 0.7f);
    EXPECT_EQ(german->makeSession(std::nullopt, 0.5f)->temperature(), 0.5f);
    auto english = this->manager();
    english->initialize();
    EXPECT_EQ(english->makeSession()->temperature(), 0.3f);

    // Setting a default voice does not check that it exists. The missing prompt is reported only
    // when a session needs it, and the manager stays usable: naming alba explicitly still works.
    english->setDefaultVoice("marius");
    EXPECT_EQ(english->defaultVoice(), "marius");
    try {
        english->makeSession();
        ADD_FAILURE() << "no error";
    } catch (const AssetDownloader::Error& error) {
        EXPECT_EQ(error.errorCase().description, "marius voice prompt (english)");
    }
    EXPECT_NO_THROW(english->makeSession("alba"));
}

TEST_F(PocketTtsManagerTest, FilesAreReplacedWholeOrLeftAlone) {
    auto manager = this->manager();
    manager->initialize();
    const fs::path file = output.path() / "speech.wav";
    // Old content must vanish completely. The exact size and the RIFF mark show that the file was
    // replaced and not appended to.
    writeBytes(file, "old content");
    manager->synthesizeToFile("Hi.", file);
    const std::string written = platform::testing::readFile(file);
    EXPECT_EQ(written.size(), 44u + 2 * 5 * 1920);
    EXPECT_EQ(written.substr(0, 4), "RIFF");

    manager->cleanup();
    // Two failures are tried, one before synthesis can start and one from an unknown voice.
    // Afterwards the file must hold the same bytes, and the directory must contain nothing else,
    // such as a partly written file.
    EXPECT_THROW(manager->synthesizeToFile("Hi.", file), PocketTTSError);
    manager->initialize();
    EXPECT_THROW(manager->synthesizeToFile("Hi.", file, "nobody"), std::exception);
    EXPECT_EQ(platform::testing::readFile(file), written);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(output.path())) ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST_F(PocketTtsManagerTest, VoicesCanBeClonedBeforeInitializationAndKeptInFiles) {
    auto manager = this->manager();
    // 48000 samples at 1920 per frame make 25 frames, which is the prompt length expected below.
    std::vector<float> samples(48000, 0.125f);
    const auto voice = manager->cloneVoice(samples);
    EXPECT_EQ(voice.promptLength, 25);
    // Cloning works without initialize() and does not make the manager available for synthesis.
    EXPECT_FALSE(manager->isAvailable());
    const fs::path file = output.path() / "voice.bin";
    manager->saveClonedVoice(voice, file);
    EXPECT_EQ(manager->loadClonedVoice(file).audioPrompt, voice.audioPrompt);

    manager->initialize();
    EXPECT_TRUE(manager->isVoiceCloningAvailable());
    auto session = manager->makeSession(voice, std::nullopt, 1);
    // The cache stands one position beyond the 25 of the prompt.
    EXPECT_EQ(session->voiceCachePosition(), 26);
    session->enqueue("Hi.");
    // Ends the input before the frames are read, so the stream has a definite end and the loop
    // below can finish. Frames remain available although frames() is called only after finish().
    session->finish();
    std::size_t frames = 0;
    const auto stream = session->frames();
    while (stream.next()) ++frames;
    EXPECT_EQ(frames, 5u);
}

} // namespace
} // namespace korvane
