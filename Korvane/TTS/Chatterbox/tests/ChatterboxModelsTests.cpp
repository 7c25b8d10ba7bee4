/*
 * Checks how the two model loaders fill, reuse and repair a cache folder, using a loopback hub
 * that counts requests. Each fixture writes a tiny repository into a served folder, publishes it
 * to the hub, and lets a test copy it to the cache and damage or remove single files. A load then
 * runs directly, on threads, or in the journal's child when its log lines matter. The results are
 * judged by the files left in the cache, the error thrown and the number of requests the hub saw.
 */
#include "Korvane/ModelHub/AssetDownloader.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/ModelHub/SynthesisModelNames.h"
#include "Korvane/Shared/CancellationError.h"
#include "Korvane/TTS/Chatterbox/ChatterboxError.h"
#include "Korvane/TTS/Chatterbox/ChatterboxModels.h"
#include "Korvane/TTS/Chatterbox/ChatterboxNanoModels.h"
#include "Korvane/TTS/Chatterbox/ChatterboxNanoTokenizer.h"
#include "Korvane/TTS/Chatterbox/ChatterboxTokenizer.h"
#include "Korvane/TTS/Chatterbox/testing/ChatterboxTestModels.h"
#include "Korvane/TTS/Chatterbox/testing/SafetensorsWriter.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelError.h"
#include "platform/log/testing/JournalCapture.h"
#include "platform/testing/LoopbackHub.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/Waiting.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <thread>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using platform::testing::LoopbackHub;

// Reads the bytes unchanged, so two files can be compared as strings. A file that cannot be opened
// gives an empty string.
std::string readFile(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
}

// The category's messages above debug level (the single fetches log at
// debug level).
std::vector<std::string> messages(const platform::log::testing::JournalCapture& capture, const std::string& category) {
    // The order of the journal is kept, since the tests look at the second message by its index.
    std::vector<std::string> found;
    for (auto entry : capture.entries)
        if (entry["LOG_CATEGORY"] == category && entry["PRIORITY"] != "7") found.push_back(entry["MESSAGE"]);
    return found;
}

// Runs `load` in the journal's child; what it throws goes to standard error.
std::optional<platform::log::testing::JournalCapture> captured(const std::function<void()>& load) {
    // An exception cannot cross from the child to the test, so its text is all that remains of it.
    // Tests search standard error for "failed: " to learn whether the load threw.
    return platform::log::testing::captureJournal([&] {
        try {
            load();
        } catch (const std::exception& error) {
            std::cerr << "failed: " << error.what() << "\n";
        }
    });
}

// A loopback hub serving a complete tiny repository, and an empty cache root.
class ChatterboxHubTest : public ::testing::Test {
protected:
    // The parameters hide the fields of the same name, so each move takes from the parameter.
    ChatterboxHubTest(std::string repository, std::string folder)
        : repository(std::move(repository)), folder(std::move(folder)) {}

    void SetUp() override {
        // The variables must be set before a load starts, as the loopback hub's address is known
        // only once the hub exists. Access tokens from the surrounding environment are removed so
        // that the requests do not depend on who runs the tests.
        environment.set("REGISTRY_URL", hub.baseURL());
        environment.set("HOME", home.path().string());
        for (const char* name : {"HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", "HUGGINGFACEHUB_API_TOKEN"})
            environment.unset(name);
        ModelHub::setOfflineMode(false);
    }
    // Offline mode is a static setting that outlives the fixture, so a test that turns it on must
    // not pass it to the next one.
    void TearDown() override { ModelHub::setOfflineMode(false); }

    // Sends the served folder as it is now. A test that changes a served file has to call this
    // again, because the hub is given the file's contents and not its path.
    void publish() {
        for (const auto& entry : fs::recursive_directory_iterator(served.path()))
            if (entry.is_regular_file())
                hub.putFile(repository, "main", fs::relative(entry.path(), served.path()).generic_string(),
                            {readFile(entry.path())});
    }
    // The served repository as the local cache.
    void copyToCache() {
        // The root starts without the model folder. Files already in the cache are overwritten,
        // while others in the folder stay.
        fs::create_directories(repoDir());
        fs::copy(served.path(), repoDir(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
    fs::path repoDir() const { return root.path() / folder; }
    // Counts requests for the file and not successful answers, so a request that ends in 404
    // counts too.
    std::size_t fetches(const std::string& path) const {
        return hub.requests(LoopbackHub::resolvePath(repository, "main", path)).size();
    }
    // Only the repository download asks for a listing; the fetch of a single auxiliary file does
    // not. A count of zero therefore shows that the repository download was skipped.
    std::size_t listings() const {
        std::size_t count = 0;
        for (const auto& request : hub.requests())
            if (request.path.rfind("/api/models/", 0) == 0) ++count;
        return count;
    }

    const std::string repository;
    const std::string folder;
    LoopbackHub hub;
    platform::testing::ScopedEnvironment environment;
    platform::testing::TemporaryDirectory served;
    platform::testing::TemporaryDirectory root;
    platform::testing::TemporaryDirectory home;
};

class ChatterboxModelsTest : public ChatterboxHubTest {
protected:
    ChatterboxModelsTest() : ChatterboxHubTest("Brellwick/chatterbox-multilingual-coreml", "chatterbox-multilingual") {}

    void SetUp() override {
        ChatterboxHubTest::SetUp();
        // The voice gets 34 conditioning rows and 3 prompt tokens, which the loading tests look
        // for again in the loaded models.
        testing::writeMultilingualRepository(served.path(), {dimensions, {}, 34, 3, {}});
        publish();
    }
    ChatterboxModels load() { return ChatterboxModels::load(root.path(), {}, dimensions); }
    // A tables file whose text table is one row short.
    void shortTables(const fs::path& path) {
        // The file is well formed and fails only the comparison with the expected dimensions, so
        // the tests reach the check of the sizes and not a parsing error.
        testing::writeMultilingualTables(path, dimensions, {}, dimensions.textVocabSize - 1);
    }

    const ChatterboxDimensions dimensions = testing::smallMultilingualDimensions();
    // The tests use these by position: 0 is the tables, 1 the voice and 2 the tokenizer.
    const std::vector<std::string> aux = {"tables/tables.safetensors", "tables/voice-default.safetensors",
                                          "tokenizer/grapheme_mtl_merged_expanded_v1.json"};
};

TEST_F(ChatterboxModelsTest, CompleteCacheLoadsWithoutTheNetwork) {
    copyToCache();
    // The log is taken from a load in the child, and the objects are examined after a second load
    // in this process, since the child's models cannot be handed back.
    auto capture = captured([&] { load(); });
    if (!capture) GTEST_SKIP() << "no private mount namespace for a journal socket";
    EXPECT_EQ(messages(*capture, "ChatterboxModels"),
              (std::vector<std::string>{"Chatterbox assets found in cache at " + repoDir().string()}))
        << capture->standardError;
    EXPECT_TRUE(hub.requests().empty());

    const auto models = load();
    EXPECT_EQ(models.repoDir, repoDir());
    EXPECT_EQ(models.voice.promptTokens.size(), 3u);
    EXPECT_EQ(models.voice.condEmb.rows, 34);
    EXPECT_EQ(models.tables.speechEmb.rows, 8194);
    EXPECT_EQ(models.tokenizer->unkId(), 1);
    EXPECT_EQ(models.decode->makeState()->bufferNames().size(), 4u);
    // A given root is used as it stands: the synthesis cache is never made.
    EXPECT_FALSE(fs::exists(home.path() / ".cache"));
}

TEST_F(ChatterboxModelsTest, AMissingVoiceIsFetchedAloneAfterTheHubDownload) {
    copyToCache();
    // The missing voice makes the cache incomplete, which starts the repository download. That
    // download does not bring the voice; a separate fetch does, and it leaves the two auxiliary
    // files already present alone.
    fs::remove(repoDir() / aux[1]);
    const auto models = load();
    EXPECT_EQ(readFile(repoDir() / aux[1]), readFile(served.path() / aux[1]));
    EXPECT_GE(listings(), 1u) << "the hub download ran";
    EXPECT_EQ(fetches(aux[0]), 0u);
    EXPECT_EQ(fetches(aux[1]), 1u);
    EXPECT_EQ(fetches(aux[2]), 0u);
    EXPECT_EQ(models.voice.promptTokens.size(), 3u);
}

TEST_F(ChatterboxModelsTest, AnAuxiliary404WritesNothing) {
    copyToCache();
    fs::remove(repoDir() / aux[1]);
    // The rest of the repository is still served, so the download before it succeeds and the error
    // comes from the single fetch. Its description carries the path of the file that failed.
    hub.removeResource(LoopbackHub::resolvePath(repository, "main", aux[1]));
    try {
        load();
        ADD_FAILURE() << "no error";
    } catch (const AssetDownloader::Error& error) {
        EXPECT_EQ(error.errorCase().description, "chatterbox tables/voice-default.safetensors");
        EXPECT_EQ(error.errorCase().statusCode, 404);
    }
    EXPECT_FALSE(fs::exists(repoDir() / aux[1]));
    // A partly written or temporary file beside the tables would show up here as well, not only
    // one under the final name.
    for (const auto& entry : fs::directory_iterator(repoDir() / "tables"))
        EXPECT_EQ(entry.path().filename(), "tables.safetensors") << "left behind: " << entry.path();
}

TEST_F(ChatterboxModelsTest, TablesThatFailAreFetchedAgainOnceWithTheirCompanions) {
    copyToCache();
    shortTables(repoDir() / aux[0]);
    // The hub serves good tables: the second read succeeds.
    auto capture = captured([&] { load(); });
    if (!capture) GTEST_SKIP() << "no private mount namespace for a journal socket";
    // The first line reports the cache as found, because that check looks for the files and not at
    // their contents. The damage appears only when the tables are read.
    const auto lines = messages(*capture, "ChatterboxModels");
    ASSERT_EQ(lines.size(), 2u) << capture->standardError;
    EXPECT_EQ(lines[1],
              "Aux assets failed to load (Chatterbox asset is malformed: tables dimensions mismatch); re-fetching");
    EXPECT_EQ(capture->standardError.find("failed: "), std::string::npos) << capture->standardError;
    // The load ran in the child, but its requests reached the hub in this process, so the counts
    // can be read here. All three files are fetched although only the tables were bad, and without
    // a listing.
    for (const auto& path : aux) EXPECT_EQ(fetches(path), 1u) << path;
    EXPECT_EQ(listings(), 0u);
    EXPECT_EQ(readFile(repoDir() / aux[0]), readFile(served.path() / aux[0]));
}

TEST_F(ChatterboxModelsTest, ASecondFailureAfterTheRefetchIsFinal) {
    copyToCache();
    shortTables(repoDir() / aux[0]);
    // With the hub's copy just as short, the second read must fail too. One fetch per file then
    // proves that the loader gives up after a single repair and does not loop.
    shortTables(served.path() / aux[0]);
    publish();
    try {
        load();
        ADD_FAILURE() << "no error";
    } catch (const ChatterboxError& error) {
        EXPECT_EQ(error.text(), "tables dimensions mismatch");
    }
    for (const auto& path : aux) EXPECT_EQ(fetches(path), 1u) << path;
}

TEST_F(ChatterboxModelsTest, OfflineNothingIsDeletedAndTheFirstErrorSurfaces) {
    copyToCache();
    shortTables(repoDir() / aux[0]);
    // Set before the capture, so the child inherits it. Deleting the files first would leave the
    // cache without a way to restore them, which is why they must all still exist afterwards.
    ModelHub::setOfflineMode(true);
    auto capture = captured([&] { load(); });
    if (!capture) GTEST_SKIP() << "no private mount namespace for a journal socket";
    const auto lines = messages(*capture, "ChatterboxModels");
    ASSERT_EQ(lines.size(), 2u) << capture->standardError;
    EXPECT_EQ(lines[1], "Offline mode: aux assets failed to load and re-fetch blocked. Chatterbox asset is "
                        "malformed: tables dimensions mismatch");
    EXPECT_NE(capture->standardError.find("failed: Chatterbox asset is malformed: tables dimensions mismatch"),
              std::string::npos);
    for (const auto& path : aux) EXPECT_TRUE(fs::exists(repoDir() / path)) << path;
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(ChatterboxModelsTest, ACancellationDuringTheAuxiliaryReadSurfacesAtOnce) {
    copyToCache();
    // The bad tables are there on purpose: a loader that carried on after the stop, or took it for
    // a damaged file, would fetch again. The checks at the end rule out both.
    shortTables(repoDir() / aux[0]);
    // The tokenizer is read first. The kernel holds the load's opening of it
    // until this test answers, so the stop arrives in the middle of the read
    // (a pipe in its place is no longer opened at all).
    const fs::path tokenizer = repoDir() / aux[2];
    // Permission events need this content class and a privileged process. Where the kernel
    // refuses, the test is skipped.
    const int watch = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY);
    if (watch < 0) GTEST_SKIP() << "no fanotify permission events here: " << std::strerror(errno);
    ASSERT_EQ(::fanotify_mark(watch, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, tokenizer.c_str()), 0);
    std::stop_source stop;
    // Written by the loader thread and read only after the join, so it needs no lock. An exception
    // leaving the thread function would end the process.
    std::exception_ptr failure;
    std::thread loader([&] {
        try {
            ChatterboxModels::load(root.path(), {}, dimensions, stop.get_token());
        } catch (...) {
            failure = std::current_exception();
        }
    });
    pollfd pending{watch, POLLIN, 0};
    // A result of 1 means the load has reached the tokenizer and is blocked in its open call. A
    // timeout gives 0; the stop is still requested then, so that the thread can finish before the
    // test reports it.
    const bool opened =
        ::poll(&pending, 1, static_cast<int>(platform::testing::waitLimit(std::chrono::seconds(30)).count())) == 1;
    fanotify_event_metadata event{};
    if (opened) ASSERT_EQ(::read(watch, &event, sizeof event), static_cast<ssize_t>(sizeof event));
    // The stop has to come before the answer. The other way round, the load could finish the read
    // before it was cancelled.
    stop.request_stop();
    if (opened) {
        // The answer names the event by its descriptor, which the kernel opened for this process
        // and which has to be closed here.
        const fanotify_response allow{event.fd, FAN_ALLOW};
        EXPECT_EQ(::write(watch, &allow, sizeof allow), static_cast<ssize_t>(sizeof allow));
        ::close(event.fd);
    }
    ::close(watch); // lets any other opening through
    // The fatal checks come after this, when no thread is running any more that uses the fixture.
    loader.join();
    ASSERT_TRUE(opened) << "the load never read the tokenizer";
    ASSERT_TRUE(failure);
    EXPECT_THROW(std::rethrow_exception(failure), CancellationError);
    EXPECT_TRUE(fs::exists(repoDir() / aux[0]));
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(ChatterboxModelsTest, ADecodeBundleThatFailsToLoadEndsTheLoadBeforeTheAuxiliaryFiles) {
    copyToCache();
    // Both files are broken so that the type of the error tells which was read first. A bundle
    // that does not parse is no reason to fetch anything, unlike a bad auxiliary file.
    std::ofstream(repoDir() / std::string(ModelNames::Chatterbox::decodeFile) / "model.mil") << "program(";
    std::ofstream(repoDir() / aux[2]) << "not json";
    EXPECT_THROW(load(), platform::coreml::MLModelError);
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(ChatterboxModelsTest, OverlappingLoadsOfOneFolderFetchOnce) {
    copyToCache();
    fs::remove(repoDir() / aux[1]);
    // Without the folder's lock both loads would be waiting here together.
    const std::string voicePath = LoopbackHub::resolvePath(repository, "main", aux[1]);
    hub.watchRequests(voicePath, platform::testing::HubHold{0, voicePath, 2, std::chrono::milliseconds(800)});
    std::vector<std::thread> loads;
    std::atomic<int> loaded{0};
    // One load fetches the voice while the other waits for the folder. The second then finds the
    // file in place, which leaves one request for the two loads.
    for (int i = 0; i < 2; ++i)
        loads.emplace_back([&] {
            load();
            // Reached only when the load returned without an exception. The counter is atomic
            // because both threads raise it.
            ++loaded;
        });
    for (auto& thread : loads) thread.join();
    EXPECT_EQ(loaded.load(), 2);
    EXPECT_EQ(fetches(aux[1]), 1u);
}

class ChatterboxNanoModelsTest : public ChatterboxHubTest {
protected:
    ChatterboxNanoModelsTest() : ChatterboxHubTest("Brellwick/chatterbox-nano-coreml", "chatterbox-nano") {}

    void SetUp() override {
        ChatterboxHubTest::SetUp();
        const testing::ChatterboxRepositoryOptions options{dimensions, {}, 2, 4, {}};
        testing::writeNanoRepository(served.path(), options, false);
        // The extended bundles beside the standard ones, as on the hub.
        platform::testing::TemporaryDirectory extended;
        // Written to a folder of its own, from which just the flow and vocoder bundles are taken.
        // The copy must come before publish(), which sends what the served folder holds at that
        // moment.
        testing::writeNanoRepository(extended.path(), options, true);
        for (const auto& name : {ModelNames::ChatterboxNano::flowFileExtended, ModelNames::ChatterboxNano::vocoderFileExtended})
            fs::copy(extended.path() / std::string(name), served.path() / std::string(name), fs::copy_options::recursive);
        publish();
    }
    ChatterboxNanoModels load(ChatterboxNanoOutputCapacity capacity = ChatterboxNanoOutputCapacity::standard) {
        return ChatterboxNanoModels::load(root.path(), capacity, {}, dimensions);
    }
    // Leaves a cache that is complete for the standard capacity and lacks two bundles for the
    // extended one.
    void copyStandardToCache() {
        copyToCache();
        fs::remove_all(repoDir() / std::string(ModelNames::ChatterboxNano::flowFileExtended));
        fs::remove_all(repoDir() / std::string(ModelNames::ChatterboxNano::vocoderFileExtended));
    }

    const ChatterboxDimensions dimensions = testing::smallNanoDimensions();
    const std::vector<std::string> aux = {"tables/tables.safetensors", "tables/voice-default.safetensors",
                                          "tokenizer/vocab.json", "tokenizer/merges.txt",
                                          "tokenizer/added_tokens.json"};
};

TEST_F(ChatterboxNanoModelsTest, AStandardSetNeedsNoExtendedBundles) {
    copyStandardToCache();
    auto capture = captured([&] { load(); });
    if (!capture) GTEST_SKIP() << "no private mount namespace for a journal socket";
    EXPECT_EQ(messages(*capture, "ChatterboxNanoModels"),
              (std::vector<std::string>{"Chatterbox Nano assets found in cache at " + repoDir().string()}))
        << capture->standardError;
    EXPECT_TRUE(hub.requests().empty());
    const auto models = load();
    EXPECT_EQ(models.capacity, ChatterboxNanoOutputCapacity::standard);
    // The input shape shows which bundle was really loaded: the standard flow takes 500 tokens,
    // the extended one 1000.
    EXPECT_EQ(models.flow->modelDescription().inputDescriptionsByName.at("tokens").multiArrayConstraint.shape,
              (std::vector<std::int64_t>{1, 500}));
    EXPECT_EQ(models.voice.promptTokens.size(), 4u);
}

TEST_F(ChatterboxNanoModelsTest, AnExtendedLoadDownloadsTheExtendedBundles) {
    copyStandardToCache();
    const auto models = load(ChatterboxNanoOutputCapacity::extended);
    // The same cache that satisfies a standard load is incomplete here, so the repository download
    // runs. The auxiliary files are shared by both capacities and are not fetched again.
    EXPECT_GE(listings(), 1u);
    EXPECT_GE(fetches(std::string(ModelNames::ChatterboxNano::flowFileExtended) + "/model.mil"), 1u);
    EXPECT_GE(fetches(std::string(ModelNames::ChatterboxNano::vocoderFileExtended) + "/model.mil"), 1u);
    EXPECT_EQ(models.capacity, ChatterboxNanoOutputCapacity::extended);
    EXPECT_EQ(models.flow->modelDescription().inputDescriptionsByName.at("tokens").multiArrayConstraint.shape,
              (std::vector<std::int64_t>{1, 1000}));
    // Two mel frames belong to each token, so 1000 tokens need room for 2000 frames.
    EXPECT_EQ(models.vocoder->modelDescription().inputDescriptionsByName.at("mel").multiArrayConstraint.shape,
              (std::vector<std::int64_t>{1, 80, 2000}));
    for (const auto& path : aux) EXPECT_EQ(fetches(path), 0u) << path;
}

TEST_F(ChatterboxNanoModelsTest, AMultilingualWidthTableIsRefusedAndFetchedAgainOnce) {
    copyStandardToCache();
    testing::SafetensorsWriter wide;
    wide.addFloat32("text_emb", {8, 1024}, std::vector<float>(8 * 1024, 0.0f))
        .addFloat32("speech_emb", {8, 1024}, std::vector<float>(8 * 1024, 0.0f));
    wide.write(repoDir() / aux[0]);
    // The hub offers the same table, so the repair cannot help, and the error of the second read
    // reaches the caller. All five auxiliary files are fetched once in between.
    wide.write(served.path() / aux[0]);
    publish();
    try {
        load();
        ADD_FAILURE() << "no error";
    } catch (const ChatterboxError& error) {
        EXPECT_EQ(error.text(), "tables dimensions mismatch");
    }
    for (const auto& path : aux) EXPECT_EQ(fetches(path), 1u) << path;
}

TEST_F(ChatterboxNanoModelsTest, AMissingMergesFileAloneIsFetchedAfterTheDownload) {
    copyStandardToCache();
    fs::remove(repoDir() / aux[3]);
    const auto models = load();
    EXPECT_GE(listings(), 1u);
    // Position 3 is the merges file. The other four are present and must not be requested.
    for (const auto& path : aux) EXPECT_EQ(fetches(path), path == aux[3] ? 1u : 0u) << path;
    EXPECT_EQ(models.tokenizer->encode("ab"), (std::vector<std::int64_t>{10, 11}));
}

TEST_F(ChatterboxNanoModelsTest, AVoiceOfTheMultilingualWidthIsNoNanoVoice) {
    copyStandardToCache();
    // The 2 and the 4 repeat the values in the options of SetUp, which leaves the width of 1024 as
    // the difference. The hub gets the same voice, so a repair ends in the same error.
    testing::writeVoice(repoDir() / aux[1], 1024, 2, 4);
    testing::writeVoice(served.path() / aux[1], 1024, 2, 4);
    publish();
    try {
        load();
        ADD_FAILURE() << "no error";
    } catch (const ChatterboxError& error) {
        EXPECT_EQ(error.text(), "voice dimensions mismatch");
    }
}

} // namespace
} // namespace korvane
