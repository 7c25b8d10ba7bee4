// Small-pack downloads against a loopback hub holding a pack tree with the
// files the runtime never reads beside the ones it does.

#include "Korvane/TTS/PocketTTS/testing/PocketTtsTestFiles.h"
#include "Korvane/TTS/PocketTTS/testing/PocketTtsTestSupport.h"
#include "Korvane/TTS/PocketTTSSmall/PocketTtsSmallDownloader.h"
#include "Korvane/tests/HubRepositoryFixtures.h"
#include "platform/log/testing/JournalCapture.h"
#include "platform/testing/LoopbackHub.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <thread>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using Downloader = PocketTtsSmallDownloader;
using Model = PocketTtsSmallModel;
using platform::testing::LoopbackHub;
using pockettts::testing::repository;

// Checks pack fetching against a loopback hub: the fixture publishes one English pack folder, and
// the tests call the downloader with a temporary root, then look at the disk and at the hub's
// request log. The two file lists below feed both the upload and the assertions, so a name added
// to either is published and checked without touching a test. The order of events matters in the
// cache test, which writes its files before the first call, whereas the fetching tests start from
// an empty root.
const std::string englishFolder = "v4/english_2m_2026-10";

// What the runtime reads, and what it does not.
const std::vector<std::string> keptFiles = {
    "pocket_state.mlmodelc/coremldata.bin", "pocket_state.mlmodelc/model.mil",
    "pocket_state.mlmodelc/weights/weight.bin", "mimi_decoder.mlmodelc/coremldata.bin",
    "mimi_decoder.mlmodelc/model.mil", "arch.json", "pocket_state.json", "constants_bin/tokenizer.model",
    "constants_bin/text_embed_table.bin", "constants_bin/bos_emb.bin", "constants_bin/alba.safetensors",
    "voices/marius.safetensors"};
const std::vector<std::string> skippedFiles = {".DS_Store", "samples/hello.wav", "pocket_state.mlpackage/Manifest.json",
                                               "mimi_encoderv2.mlmodelc/model.mil", "constants/text_embed_table.npy",
                                               "manifest.json"};

class PocketTtsSmallDownloaderTest : public ::testing::Test {
protected:
    LoopbackHub hub;
    // Takes `hub` in its constructor, so it has to stay declared after it: members are initialised
    // in declaration order and destroyed in reverse.
    korvane::testing::HubSettings settings{hub};
    platform::testing::TemporaryDirectory root;
    platform::testing::TemporaryDirectory home;

    void SetUp() override {
        // A cache location derived from HOME lands in this temporary folder, where the cached-pack
        // test looks for ".cache".
        settings.environment.set("HOME", home.path().string());
        for (const auto& file : keptFiles) put(englishFolder + "/" + file);
        for (const auto& file : skippedFiles) put(englishFolder + "/" + file);
    }
    // The bytes name the path, so no two published files have equal content.
    void put(const std::string& path) { hub.putFile(repository, "main", path, {"content of " + path}); }
    // `englishFolder` holds a slash itself and adds two levels:
    // <root>/Models/pocket-tts/v4/english_2m_2026-10.
    fs::path pack() const { return root.path() / "Models" / "pocket-tts" / englishFolder; }
    // A file download is recognised by "/resolve/" in its path; other requests to the hub, such as
    // listings, stay out of the count.
    std::size_t fileRequests() const {
        std::size_t count = 0;
        for (const auto& request : hub.requests())
            if (request.path.find("/resolve/") != std::string::npos) ++count;
        return count;
    }
};

TEST_F(PocketTtsSmallDownloaderTest, EachPackNeedsItsDefaultVoiceAndTheEightPackFiles) {
    const auto vireon = Downloader::requiredFilesFor(Model::vireon31m);
    const auto english = Downloader::requiredFilesFor(Model::english7mRefl);
    // One voice file and eight pack files make nine. The voice comes first, so indices 1 to 8 hold
    // the pack files.
    ASSERT_EQ(vireon.size(), 9u);
    ASSERT_EQ(english.size(), 9u);
    EXPECT_EQ(vireon[0], "constants_bin/default.safetensors");
    EXPECT_EQ(english[0], "constants_bin/alba.safetensors");
    EXPECT_EQ(english[1], "pocket_state.mlmodelc/coremldata.bin");
    EXPECT_EQ(english[8], "constants_bin/text_embed_table.bin");
}

TEST_F(PocketTtsSmallDownloaderTest, TheSkipRuleLeavesOutWhatTheRuntimeNeverReads) {
    const std::pair<std::string, bool> cases[] = {
        {"P/.DS_Store", true},
        {"P/samples/hello.wav", true},
        {"P/pocket_state.mlpackage/Manifest.json", true},
        {"P/mimi_encoderv2.mlmodelc/model.mil", true},
        {"P/pocket_state.mlmodelc/model.mil", false},
        {"P/mimi_decoder.mlmodelc/weights/weight.bin", false},
        {"P/constants/text_embed_table.npy", true},
        {"P/constants_bin/bos_emb.bin", false},
        {"P/manifest.json", true},
        {"P/voices/alba.safetensors", false},
        // Only the first compiled model on a path decides.
        {"P/pocket_state.mlmodelc/nested.mlmodelc/model.mil", false},
    };
    for (const auto& [path, skipped] : cases) {
        // The leading "P" stands for the pack folder, and substr(1) keeps the slash:
        // "P/manifest.json" becomes "v4/english_2m_2026-10/manifest.json".
        const std::string full = path.substr(0, 1) == "P" ? englishFolder + path.substr(1) : path;
        EXPECT_EQ(Downloader::shouldSkipAsset(full), skipped) << full;
    }
}

TEST_F(PocketTtsSmallDownloaderTest, ACachedPackIsFoundWithoutAskingTheHub) {
    // Each file holds just the word "cached", so finding the pack cannot depend on readable models
    // or tensors.
    for (const auto& file : Downloader::requiredFilesFor(Model::english2m))
        pockettts::testing::writeBytes(pack() / file, "cached");
    // Other files of the pack may be missing: only the required ones count.
    const auto capture = platform::log::testing::captureJournal([&] {
        // A wrong path ends the process at once with status 3, without unwinding or exit handlers.
        if (Downloader::ensurePack(Model::english2m, root.path()) != pack()) std::_Exit(3);
    });
    // The capture may come back empty, and then the message goes unchecked; the plain call below
    // tests the path either way.
    if (capture) {
        const auto messages = pockettts::testing::journalMessages(*capture, "PocketTtsSmallDownloader");
        EXPECT_EQ(messages, (std::vector<std::string>{"PocketTTS english_2m_2026-10 pack found in cache"}));
    }
    EXPECT_EQ(Downloader::ensurePack(Model::english2m, root.path()), pack());
    EXPECT_EQ(fileRequests(), 0u);
    // Stronger than the line above: not even a listing was requested.
    EXPECT_TRUE(hub.requests().empty());
    // The caller's directory was used: nothing under the synthesis cache root.
    EXPECT_FALSE(fs::exists(home.path() / ".cache"));
}

TEST_F(PocketTtsSmallDownloaderTest, AMissingFileFetchesThePackFolderWithoutTheSkippedFiles) {
    EXPECT_EQ(Downloader::ensurePack(Model::english2m, root.path()), pack());
    // `keptFiles` has twelve names while a pack requires nine, so files beyond the required ones
    // must arrive too.
    for (const auto& file : keptFiles) EXPECT_TRUE(fs::exists(pack() / file)) << file;
    for (const auto& file : skippedFiles) EXPECT_FALSE(fs::exists(pack() / file)) << file;
}

TEST_F(PocketTtsSmallDownloaderTest, OverlappingCallsFetchEachFileOnce) {
    std::vector<std::thread> callers;
    std::atomic<int> found = 0;
    // Each caller adds 1 when it gets the right path, which makes 3 the full score.
    for (int i = 0; i < 3; ++i)
        callers.emplace_back([&] { found += Downloader::ensurePack(Model::english2m, root.path()) == pack(); });
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(found, 3);
    for (const auto& file : keptFiles)
        EXPECT_EQ(hub.requests(LoopbackHub::resolvePath(repository, "main", englishFolder + "/" + file)).size(), 1u)
            << file;
    // The total rules out downloads of files not in the list: twelve requests for three callers,
    // where separate fetches would make 36.
    EXPECT_EQ(fileRequests(), keptFiles.size());
}

} // namespace
} // namespace korvane
