#include "Korvane/ASR/TranscribeLite/NemotronTranscribeLiteModels.h"

#include "Korvane/ASR/TranscribeLite/NemotronTranscribeLiteManager.h"
#include "Korvane/Audio/AudioWAV.h"
#include "Korvane/ModelHub/Repo.h"
#include "Korvane/Shared/PlatformSupport.h"
#include "Korvane/tests/FailureDescription.h"
#include "Korvane/tests/HubRepositoryFixtures.h"
#include "NemotronTranscribeLiteStandIns.h"
#include "platform/log/testing/JournalCapture.h"
#include "platform/testing/LoopbackHub.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using platform::testing::TemporaryDirectory;
using testing::describe;

// One past the last vocabulary id, 23861, and the same id the scripted head pads its answers with,
// so both must change together.
constexpr std::int32_t blank = 23862;

// Pieces 1 to 4 spell "hello world"; the head emits them at CTC frames 3, 5,
// 6 and 10.
std::string helloVocabulary() {
    return testing::transcribeLiteVocabularyJson({{1, "\u2581"}, {2, "hel"}, {3, "lo"}, {4, "\u2581world"}});
}

// An index here is a CTC frame of 0.04 s, two for each of the encoder's 600 frames, so index 10
// becomes a start of 0.4 s. The head ignores the audio and gives these ids for every window.
std::vector<std::int64_t> helloIds() {
    std::vector<std::int64_t> ids(1200, blank);
    ids[3] = 1;
    ids[5] = 2;
    ids[6] = 3;
    ids[10] = 4;
    return ids;
}

// A complete model folder.
void writeModelFolder(const fs::path& folder) {
    testing::TranscribeLiteEncoderStandIn{}.write(folder / "coreml");
    testing::writeTranscribeLiteScriptedHead(folder / "coreml", helloIds());
    testing::writeTranscribeLiteAssets(folder, helloVocabulary());
}

// Fixes the runtime check's answer while the object lives, then hands back an empty function. The
// setting is static and would otherwise reach later tests. Keep the object in a named variable: a
// temporary would undo it at the end of its statement.
class RuntimeGate {
public:
    explicit RuntimeGate(bool available) {
        PlatformSupport::setHasIOS18Runtime([available] { return available; });
    }
    ~RuntimeGate() { PlatformSupport::setHasIOS18Runtime({}); }
};

TEST(NemotronTranscribeLiteModelsTest, LoadsAFolderAndCompilesAPackageWithoutABundle) {
    TemporaryDirectory tmp;
    testing::TranscribeLiteEncoderStandIn{.asPackage = true}.write(tmp / "coreml");
    testing::writeTranscribeLiteScriptedHead(tmp / "coreml", helloIds());
    testing::writeTranscribeLiteAssets(tmp.path(), helloVocabulary());

    const auto models = NemotronTranscribeLiteModels::load(tmp.path());
    EXPECT_TRUE(models.encoder->modelDescription().outputDescriptionsByName.contains("states"));
    EXPECT_TRUE(models.ctcHead->modelDescription().outputDescriptionsByName.contains("token_ids"));
    EXPECT_FALSE(fs::exists(tmp / "coreml" / "lite_encoder_w48.mlmodelc"));
    ASSERT_EQ(models.vocabulary.size(), 23862u);
    EXPECT_EQ(models.vocabulary[2], "hel");
    EXPECT_EQ(models.vocabulary[23861], "\u2581t23861");
    EXPECT_EQ(models.melWindow, testing::transcribeLiteWindow());
    EXPECT_EQ(models.melFilterbank, testing::transcribeLiteFilterbank());

    fs::remove_all(tmp / "coreml" / "lite_encoder_w48.mlpackage");
    EXPECT_EQ(describe([&] { NemotronTranscribeLiteModels::load(tmp.path()); }),
              "ASR processing failed: Nemotron 3.5 Transcribe Lite model not found: "
              "coreml/lite_encoder_w48.mlmodelc");
}

// The steps share one folder and build on each other: the window is restored before the later
// vocabulary cases, or its size error would hide theirs.
TEST(NemotronTranscribeLiteModelsTest, MalformedTablesAndVocabulariesAreRefused) {
    TemporaryDirectory tmp;
    writeModelFolder(tmp.path());
    const fs::path window = tmp / "assets" / "mel_window.bin";
    const fs::path vocabulary = tmp / "assets" / "vocab.json";
    const std::string table = testing::transcribeLiteFloatTable(testing::transcribeLiteWindow());
    const auto load = [&] { return describe([&] { NemotronTranscribeLiteModels::load(tmp.path()); }); };

    // 400 floats take 1600 bytes; one more makes 1601, which is no multiple of four.
    testing::writeTranscribeLiteFile(window, table + "x");
    EXPECT_EQ(load(), "ASR processing failed: mel_window.bin is not a float32 table");
    // Table sizes are checked before the vocabulary.
    testing::writeTranscribeLiteFile(window, table.substr(0, 1596));
    // The 1596 bytes are 399 whole floats, so the table parses and only its count is wrong. The
    // vocabulary is now bad as well, yet the table error is the one reported.
    testing::writeTranscribeLiteFile(vocabulary, R"(["a"])");
    EXPECT_EQ(load(), "ASR processing failed: Unexpected mel table sizes: window 399, filterbank 32896");
    // An empty file counts as a table of zero values and fails on size, not on format.
    testing::writeTranscribeLiteFile(window, "");
    EXPECT_EQ(load(), "ASR processing failed: Unexpected mel table sizes: window 0, filterbank 32896");

    testing::writeTranscribeLiteFile(window, table);
    testing::writeTranscribeLiteFile(vocabulary, R"({"0": "a"})");
    EXPECT_EQ(load(), "ASR processing failed: Failed to parse vocab.json (expected a JSON array)");
    testing::writeTranscribeLiteFile(vocabulary, R"(["a", 1])");
    EXPECT_EQ(load(), "ASR processing failed: Failed to parse vocab.json (expected a JSON array)");
    testing::writeTranscribeLiteFile(vocabulary, testing::transcribeLiteVocabularyJson({}, 23861));
    EXPECT_EQ(load(), "ASR processing failed: Unexpected vocabulary size 23861, expected 23862");
    testing::writeTranscribeLiteFile(vocabulary, "[\"a\",");
    EXPECT_THROW(NemotronTranscribeLiteModels::load(tmp.path()), std::exception);
}

// Keeps the data directory inside the temporary folder and serves a staged model set from the
// loopback hub. SetUp writes nothing under data, so a test can check that the directory was never
// created.
class NemotronTranscribeLiteDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings.environment.set("XDG_DATA_HOME", (tmp / "data").string());
        writeModelFolder(tmp / "staging");
        testing::hostFiles(hub, remotePath(Repo::nemotron35TranscribeLite), revision(Repo::nemotron35TranscribeLite),
                           testing::filesBelow(tmp / "staging"));
    }
    // Counts file downloads only: requests for other paths lack the resolve prefix.
    std::size_t fetches() const {
        std::size_t count = 0;
        const std::string prefix = "/" + std::string(remotePath(Repo::nemotron35TranscribeLite)) + "/resolve/";
        for (const auto& request : hub.requests())
            if (request.path.rfind(prefix, 0) == 0) ++count;
        return count;
    }
    fs::path folder() const { return tmp / "data" / "Korvane" / "Models" / "nemotron-3.5-transcribe-lite"; }

    platform::testing::LoopbackHub hub;
    testing::HubSettings settings{hub};
    TemporaryDirectory tmp;
};

TEST(NemotronTranscribeLiteModelsTest, ASuccessfulLoadIsLoggedUnderItsCategory) {
    TemporaryDirectory tmp;
    writeModelFolder(tmp.path());
    const auto capture =
        platform::log::testing::captureJournal([&] { NemotronTranscribeLiteModels::load(tmp.path()); });
    // The capture is empty where a private mount namespace cannot be had; the test is then
    // skipped, not failed.
    if (!capture) GTEST_SKIP() << "no private mount namespace for a journal socket";
    std::vector<std::string> messages;
    for (auto entry : capture->entries)
        if (entry["LOG_CATEGORY"] == "NemotronTranscribeLiteModels") messages.push_back(entry["MESSAGE"]);
    EXPECT_EQ(messages, std::vector<std::string>{"Loaded Nemotron 3.5 Transcribe Lite (vocab 23862)"});
}

TEST_F(NemotronTranscribeLiteDownloadTest, WithoutTheRuntimeNothingIsTouched) {
    const RuntimeGate gate(false);
    const std::string refusal = "Nemotron 3.5 Transcribe Lite needs macOS 15 / iOS 18 or newer";
    // The folder does not exist, so getting the refusal and not a missing-model error shows that
    // the runtime is checked first.
    EXPECT_EQ(describe([&] { NemotronTranscribeLiteModels::load(tmp / "nowhere"); }), refusal);
    EXPECT_EQ(describe([&] { NemotronTranscribeLiteManager::load(); }), refusal);
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_FALSE(fs::exists(tmp / "data"));
}

TEST_F(NemotronTranscribeLiteDownloadTest, LoadsFromTheHubTranscribesAFileAndRepairsACutTable) {
    const auto manager = NemotronTranscribeLiteManager::load();
    EXPECT_TRUE(fs::exists(folder() / "assets" / "mel_filterbank.bin"));
    EXPECT_NO_THROW(manager->warmup());

    // One second of a tone, as a file.
    std::vector<float> samples(16000);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.3f * static_cast<float>(std::sin(0.1 * static_cast<double>(i)));
    const auto wav = AudioWAV::data(samples, 16000, false);
    const fs::path file = tmp / "speech.wav";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
    const auto result = manager->transcribe(file);
    ASSERT_EQ(result.words.size(), 2u);
    EXPECT_EQ(result.words[0].text, "hello");
    // The word starts at the bare word-start mark in frame 3, not at "hel" in frame 5: 3 * 0.04 =
    // 0.12 s.
    EXPECT_DOUBLE_EQ(result.words[0].start, 3 * 0.04);
    EXPECT_EQ(result.words[1].text, "world");
    EXPECT_DOUBLE_EQ(result.words[1].start, 10 * 0.04);
    EXPECT_EQ(result.text(), "hello world");
    EXPECT_DOUBLE_EQ(result.durationSeconds, 1.0);
    EXPECT_FALSE(result.timings.diarizerSeconds.has_value());
    EXPECT_GT(result.timings.totalSeconds, 0);

    // A cached table cut short is fetched again and the set loads.
    const std::size_t fetched = fetches();
    // 1000 bytes still make 250 whole floats, so the cut shows only in the table's size, 250
    // values where 32896 are expected.
    fs::resize_file(folder() / "assets" / "mel_filterbank.bin", 1000);
    const auto models = NemotronTranscribeLiteModels::downloadAndLoad();
    EXPECT_EQ(models.melFilterbank.size(), 32896u);
    EXPECT_GT(fetches(), fetched);
}

} // namespace
} // namespace korvane
