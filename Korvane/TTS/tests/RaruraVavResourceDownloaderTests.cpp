/*
 * Checks which files the resource downloader requests, keeps, replaces or reports as missing. A
 * loopback hub serves a small repository, the registry address points to it, and both the models
 * root and the home folder are temporary. Tests prepare the local folder or the hub, call one of
 * the ensure functions, then compare the files on disk with the hub's request log. That log is the
 * main evidence: an empty one proves that local files were enough, and a count of one that nothing
 * was fetched twice.
 */
#include "Korvane/ModelHub/AssetDownloader.h"
#include "Korvane/ModelHub/CacheFolderLock.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/ModelHub/SynthesisModelNames.h"
#include "Korvane/TTS/RaruraVav/Assets/RaruraVavResourceDownloader.h"
#include "Korvane/TTS/RaruraVav/Assets/RaruraVavVoicePack.h"
#include "Korvane/TTS/RaruraVav/RaruraVavError.h"
#include "Korvane/TTS/tests/RaruraVavTestSupport.h"
#include "platform/testing/LoopbackHub.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/TestFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <optional>
#include <thread>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using Downloader = RaruraVavResourceDownloader;
using platform::testing::LoopbackHub;
using platform::testing::readFile;
using platform::testing::writeFile;
using testing::kokoro::marked;
using testing::kokoro::repository;

// Fills a whole pack of 510 rows by 256 values with one number, so a test can tell by the value
// which source a file came from.
std::string binaryPack(float value) {
    return RaruraVavVoicePack(std::vector<float>(510 * 256, value)).binaryData();
}
// The JSON form of the same pack, with rows keyed from "1" to "510" rather than from 0.
std::string jsonPack(float value) {
    nlohmann::json rows = nlohmann::json::object();
    for (int row = 1; row <= 510; ++row) rows[std::to_string(row)] = std::vector<float>(256, value);
    return rows.dump();
}

// A temporary models root and a loopback hub with the english model set and
// a few voices, in their binary and JSON forms.
class RaruraVavResourceDownloaderHub : public ::testing::Test {
protected:
    void SetUp() override {
        environment.set("REGISTRY_URL", hub.baseURL());
        // The default cache lies under the home folder, so moving it keeps the tests out of the
        // real one and lets them check that nothing was written there.
        environment.set("HOME", (home.path()).string());
        environment.unset("HF_TOKEN");
        environment.unset("HUGGING_FACE_HUB_TOKEN");
        ModelHub::setOfflineMode(false);
        for (const auto& name : ModelNames::RaruraVav::requiredCoreMLModels()) {
            put("ANE/" + name + "/model.mil", marked);
            put("ANE/" + name + "/coremldata.bin", "data " + name);
        }
        put("ANE/vocab.json", R"({"a":1})");
        put("ANE/af_heart.bin", binaryPack(0.25f));
        put("ANE-zh/voices/zf_002.bin", binaryPack(0.5f));
        // This voice has a binary file that is far too short for a pack and a full JSON file with
        // a different value. It drives the fallback test.
        put("ANE/af_short.bin", std::string(1000, 'x'));
        put("voices/af_short.json", jsonPack(0.75f));
    }
    void put(const std::string& path, std::string content) { hub.putFile(repository, "main", path, {content}); }
    static std::string resolve(const std::string& path) { return LoopbackHub::resolvePath(repository, "main", path); }
    std::size_t requestsFor(const std::string& path) const { return hub.requests(resolve(path)).size(); }

    fs::path english() const { return root.path() / "kokoro-82m-coreml" / "ANE"; }
    // Writes the least that counts as a complete english set: one marked program file for each
    // required bundle, a vocabulary and the default voice. Tests take pieces away from it.
    void completeEnglishFolder() {
        for (const auto& name : ModelNames::RaruraVav::requiredCoreMLModels())
            writeFile(english() / name / "model.mil", marked);
        writeFile(english() / "vocab.json", "{}");
        writeFile(english() / "af_heart.bin", binaryPack(0.25f));
    }

    LoopbackHub hub;
    platform::testing::ScopedEnvironment environment;
    platform::testing::TemporaryDirectory root;
    platform::testing::TemporaryDirectory home;
};

// English, Spanish and French resolve to one folder, so a set fetched for one serves the others.
// Without a models root the path falls back to the cache below the home folder.
TEST_F(RaruraVavResourceDownloaderHub, VariantsShareTheirRepositoryFolders) {
    for (auto variant : {RaruraVavVariant::english, RaruraVavVariant::spanish, RaruraVavVariant::french})
        EXPECT_EQ(Downloader::repositoryDirectory(variant, root.path()), english());
    EXPECT_EQ(Downloader::repositoryDirectory(RaruraVavVariant::mandarin, root.path()),
              root.path() / "kokoro-82m-coreml" / "ANE-zh");
    EXPECT_EQ(Downloader::repositoryDirectory(RaruraVavVariant::japanese, std::nullopt),
              home.path() / ".cache" / "korvane" / "Models" / "kokoro-82m-coreml" / "ANE-ja");
}

TEST_F(RaruraVavResourceDownloaderHub, CompleteFolderIsRepairedAndReturnedWithoutRequest) {
    completeEnglishFolder();
    // A stale leftover backup is cleared first: the repair always runs.
    writeFile(english() / "KokoroAlbert.mlmodelc.pre-flexible-shape-migration" / "model.mil", "old");
    // The first round removes the leftover; the other two variants then find the same folder
    // complete. None of the three may contact the hub.
    for (auto variant : {RaruraVavVariant::english, RaruraVavVariant::spanish, RaruraVavVariant::french})
        EXPECT_EQ(Downloader::ensureModels(variant, root.path()), english());
    EXPECT_FALSE(fs::exists(english() / "KokoroAlbert.mlmodelc.pre-flexible-shape-migration"));
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_FALSE(fs::exists(home.path() / ".cache"));
}

// One missing bundle is enough to start a fetch, and the files land under the given root, not in
// the default cache.
TEST_F(RaruraVavResourceDownloaderHub, MissingBundleFetchesTheSetOnce) {
    completeEnglishFolder();
    fs::remove_all(english() / "KokoroTail_v2.mlmodelc");
    EXPECT_EQ(Downloader::ensureModels(RaruraVavVariant::english, root.path()), english());
    EXPECT_EQ(readFile(english() / "KokoroTail_v2.mlmodelc" / "model.mil"), marked);
    EXPECT_EQ(requestsFor("ANE/KokoroTail_v2.mlmodelc/model.mil"), 1u);
    EXPECT_FALSE(fs::exists(home.path() / ".cache"));
}

// English and French share a folder, so the two calls compete for the same files. One request for
// each file and a single listing show that the second call waited and then looked again before
// fetching.
TEST_F(RaruraVavResourceDownloaderHub, OverlappingEnsureModelsFetchEachFileOnce) {
    // The first call's listing of the repository waits until the second call
    // has had time to start; unserialised, the second would list and fetch too.
    const std::string held = "/api/models/" + repository + "/tree/main/ANE";
    hub.watchRequests(held, platform::testing::HubHold{0, held, 2, std::chrono::milliseconds(500)});
    std::exception_ptr failure;
    std::thread second([&] {
        // Holds the second call back until the first has asked for its listing, so it is certain
        // which of the two is fetching.
        hub.waitForRequests(held, 1);
        try {
            Downloader::ensureModels(RaruraVavVariant::french, root.path());
        } catch (...) {
            // An exception that left the thread function would end the process, so it is carried
            // out and checked after the join.
            failure = std::current_exception();
        }
    });
    // The macro also catches an exception here, which lets the test go on to the join; destroying
    // a thread that was not joined would end the process.
    EXPECT_NO_THROW(Downloader::ensureModels(RaruraVavVariant::english, root.path()));
    second.join();
    EXPECT_FALSE(failure);
    EXPECT_EQ(requestsFor("ANE/KokoroAlbert.mlmodelc/model.mil"), 1u);
    EXPECT_EQ(requestsFor("ANE/vocab.json"), 1u);
    // The second call waited for the first and found the set complete, so it
    // did not even list the repository.
    EXPECT_EQ(hub.requests(held).size(), 1u);
}

// Cleaning drops the space and the exclamation mark, so "af heart!" is fetched and stored as
// "afheart". Accented letters, digits and underscores stay.
TEST_F(RaruraVavResourceDownloaderHub, VoiceNamesAreCleanedAndInvalidOnesRefused) {
    put("ANE/afheart.bin", binaryPack(1.0f));
    EXPECT_EQ(Downloader::ensureVoicePack("af heart!", english(), RaruraVavVariant::english),
              english() / "afheart.bin");
    EXPECT_EQ(readFile(english() / "afheart.bin"), binaryPack(1.0f));
    EXPECT_EQ(Downloader::cleanedVoiceName("zé_2ñ"), "zé_2ñ");

    hub.clearRequests();
    // The first name has nothing left after cleaning and the second is empty from the start. Both
    // are refused before a folder is made or a request sent, and the message quotes the name as
    // the caller gave it.
    for (std::string name : {"!!", ""}) {
        try {
            Downloader::ensureVoicePack(name, root.path() / "none", RaruraVavVariant::english);
            ADD_FAILURE() << "accepted " << name;
        } catch (const RaruraVavError& error) {
            EXPECT_EQ(std::string(error.what()), "RaruraVav download failed: Invalid voice name: " + name);
        }
    }
    EXPECT_FALSE(fs::exists(root.path() / "none"));
    EXPECT_TRUE(hub.requests().empty());
}

// Mandarin voices sit in a voices subfolder, both on the hub and on disk. The single request for
// the unknown voice shows that no JSON file is tried, and the error lists the voices that can be
// had instead.
TEST_F(RaruraVavResourceDownloaderHub, MandarinVoicesComeFromTheVoicesFolderWithoutJsonFallback) {
    auto mandarin = root.path() / "kokoro-82m-coreml" / "ANE-zh";
    EXPECT_EQ(Downloader::ensureVoicePack("zf_002", mandarin, RaruraVavVariant::mandarin),
              mandarin / "voices" / "zf_002.bin");
    EXPECT_EQ(readFile(mandarin / "voices" / "zf_002.bin"), binaryPack(0.5f));

    hub.clearRequests();
    try {
        Downloader::ensureVoicePack("zf_999", mandarin, RaruraVavVariant::mandarin);
        ADD_FAILURE() << "found zf_999";
    } catch (const RaruraVavError& error) {
        auto* missing = std::get_if<RaruraVavError::VoiceNotFound>(&error.errorCase());
        ASSERT_TRUE(missing);
        EXPECT_EQ(missing->voice, "zf_999");
        EXPECT_EQ(missing->available.size(), 103u);
    }
    EXPECT_EQ(hub.requests().size(), 1u);
    EXPECT_EQ(hub.requests()[0].path, resolve("ANE-zh/voices/zf_999.bin"));
}

// The short binary answer is not accepted as a pack, so the JSON file is fetched, converted and
// stored in binary form; the value 0.75 proves where the data came from. An unknown voice is
// looked for in both places under its cleaned name, while the error keeps the name as given.
TEST_F(RaruraVavResourceDownloaderHub, ShortBinaryAnswerFallsBackToJson) {
    auto file = Downloader::ensureVoicePack("af_short", english(), RaruraVavVariant::english);
    EXPECT_EQ(readFile(file), binaryPack(0.75f));
    EXPECT_EQ(requestsFor("voices/af_short.json"), 1u);

    try {
        Downloader::ensureVoicePack("Af_Bella?", english(), RaruraVavVariant::english);
        ADD_FAILURE() << "found Af_Bella";
    } catch (const RaruraVavError& error) {
        auto* missing = std::get_if<RaruraVavError::VoiceNotFound>(&error.errorCase());
        ASSERT_TRUE(missing);
        EXPECT_EQ(missing->voice, "Af_Bella?");
    }
    EXPECT_EQ(requestsFor("ANE/Af_Bella.bin"), 1u);
    EXPECT_EQ(requestsFor("voices/Af_Bella.json"), 1u);
}

// A file with the right name is not enough: 1000 bytes are no whole pack, so it is fetched again.
// The second call then finds a full pack and the request count stays at 1.
TEST_F(RaruraVavResourceDownloaderHub, CachedVoiceIsKeptOnlyWhenItIsAWholePack) {
    writeFile(english() / "af_heart.bin", std::string(1000, 'x'));
    Downloader::ensureVoicePack("af_heart", english(), RaruraVavVariant::english);
    EXPECT_EQ(readFile(english() / "af_heart.bin"), binaryPack(0.25f));
    EXPECT_EQ(requestsFor("ANE/af_heart.bin"), 1u);

    Downloader::ensureVoicePack("af_heart", english(), RaruraVavVariant::english);
    EXPECT_EQ(requestsFor("ANE/af_heart.bin"), 1u);
}

// The local phrase file is kept as it is. The hub has no copy of it, so asking for it would fail
// the call as well as raise the request count.
TEST_F(RaruraVavResourceDownloaderHub, MandarinPinyinFetchesOnlyWhatIsMissing) {
    auto mandarin = root.path() / "kokoro-82m-coreml" / "ANE-zh";
    writeFile(mandarin / "g2p" / "pinyin_phrases.bin", "phrases");
    put("ANE-zh/assets/pinyin_single.bin", "single");
    bool progressCalled = false;
    auto folder = Downloader::ensureMandarinG2P(mandarin, [&](const DownloadProgress&) { progressCalled = true; });
    EXPECT_EQ(folder, mandarin / "g2p");
    EXPECT_EQ(readFile(folder / "pinyin_single.bin"), "single");
    EXPECT_EQ(hub.requests().size(), 1u);
    EXPECT_EQ(requestsFor("ANE-zh/assets/pinyin_single.bin"), 1u);
    EXPECT_FALSE(progressCalled);
}

// The pinyin dictionaries are required, so a 404 is thrown and leaves no file behind. The jieba
// tables and the polyphone model give an empty result instead, and the pipeline does without them.
TEST_F(RaruraVavResourceDownloaderHub, MissingMandarinAssetsThrowOrDegrade) {
    auto mandarin = root.path() / "kokoro-82m-coreml" / "ANE-zh";
    writeFile(mandarin / "g2p" / "pinyin_phrases.bin", "phrases");
    try {
        Downloader::ensureMandarinG2P(mandarin);
        ADD_FAILURE() << "a missing dictionary was accepted";
    } catch (const AssetDownloader::Error& error) {
        EXPECT_EQ(error.errorCase().description, "Mandarin G2P asset pinyin_single.bin");
        EXPECT_EQ(error.errorCase().statusCode, 404);
    }
    EXPECT_FALSE(fs::exists(mandarin / "g2p" / "pinyin_single.bin"));

    // The jieba tables and the polyphone model are optional.
    put("ANE-zh/assets/jieba_hmm_start.bin", "start");
    // One table out of the set is not usable, hence the empty result, but the file that did arrive
    // stays on disk.
    EXPECT_EQ(Downloader::ensureMandarinJiebaHmm(mandarin), std::nullopt);
    EXPECT_EQ(readFile(mandarin / "g2p" / "jieba_hmm_start.bin"), "start");

    writeFile(mandarin / "g2pw" / "vocab.txt", "v");
    writeFile(mandarin / "g2pw" / "POLYPHONIC_CHARS.txt", "p");
    hub.clearRequests();
    // The two text files are present but the model bundle is not. The function only looks at the
    // folder and does not try to fetch the bundle; once the bundle's folder exists, the same call
    // succeeds.
    EXPECT_EQ(Downloader::ensureMandarinG2pw(mandarin), std::nullopt);
    EXPECT_TRUE(hub.requests().empty());
    fs::create_directories(mandarin / "g2pw" / "g2pw.mlmodelc");
    EXPECT_EQ(Downloader::ensureMandarinG2pw(mandarin), mandarin / "g2pw");
}

// A cached matrix file with the wrong content is fetched again, while the cached word list is kept
// although it differs from the hub's copy. Files that are absent are fetched once.
TEST_F(RaruraVavResourceDownloaderHub, RejectedJapaneseAssetIsFetchedAgain) {
    auto japanese = root.path() / "kokoro-82m-coreml" / "ANE-ja";
    for (std::string name : {"sys.dic", "unk.dic", "char.bin", "matrix.bin", "ja_words.txt"})
        put("ANE-ja/assets/" + name, "served " + name);
    writeFile(japanese / "g2p" / "matrix.bin", "not a matrix");
    writeFile(japanese / "g2p" / "ja_words.txt", "cached words");
    EXPECT_EQ(Downloader::ensureJapaneseG2P(japanese), japanese / "g2p");
    EXPECT_EQ(readFile(japanese / "g2p" / "matrix.bin"), "served matrix.bin");
    EXPECT_EQ(readFile(japanese / "g2p" / "ja_words.txt"), "cached words");
    EXPECT_EQ(requestsFor("ANE-ja/assets/ja_words.txt"), 0u);
    EXPECT_EQ(requestsFor("ANE-ja/assets/sys.dic"), 1u);
}

// The general function returns the path of the file, whereas the English one returns the folder
// that holds it. Passing true selects the British file, and once that is cached no further request
// is made.
TEST_F(RaruraVavResourceDownloaderHub, LexiconCaches) {
    auto kokoro = root.path() / "kokoro";
    put("fr_lexicon_cache.json", R"({"bonjour":"bɔ̃ʒuʁ"})");
    EXPECT_EQ(Downloader::ensureLexiconCache("fr_lexicon_cache.json", root.path()), kokoro / "fr_lexicon_cache.json");
    EXPECT_EQ(readFile(kokoro / "fr_lexicon_cache.json"), R"({"bonjour":"bɔ̃ʒuʁ"})");

    // Missing on the hub: the English lexicon is optional.
    EXPECT_EQ(Downloader::ensureEnglishLexicon(root.path(), true), std::nullopt);
    EXPECT_EQ(requestsFor("gb_lexicon_cache.json"), 1u);
    writeFile(kokoro / "gb_lexicon_cache.json", "{}");
    EXPECT_EQ(Downloader::ensureEnglishLexicon(root.path(), true), kokoro);
    EXPECT_EQ(requestsFor("gb_lexicon_cache.json"), 1u);
}

// A refused connection has to end like a missing file, with no lexicon rather than an exception.
TEST_F(RaruraVavResourceDownloaderHub, EnglishLexiconWithUnreachableHubIsNothing) {
    environment.set("REGISTRY_URL", "http://127.0.0.1:1");
    EXPECT_EQ(Downloader::ensureEnglishLexicon(root.path(), false), std::nullopt);
}

TEST_F(RaruraVavResourceDownloaderHub, GraphemeModelsAreLookedForUnderTheFolderLock) {
    // Another family holds the folder while it fetches the models into it;
    // the check waits for it and then finds them, without a request.
    auto kokoro = root.path() / "kokoro";
    std::optional<std::jthread> checker;
    std::string failure;
    {
        // The lock lasts to the end of this block. It must be released before the checker is
        // joined, because the checker waits for it and the join would otherwise never return.
        CacheFolderLock held(kokoro);
        checker.emplace([&] {
            try {
                Downloader::ensureG2PAssets(root.path());
            } catch (const std::exception& error) {
                failure = error.what();
            }
        });
        // Gives the checker time to reach the lock while the folder is still empty. A check made
        // without the lock would find nothing there and send requests.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        fs::create_directories(kokoro / "G2PEncoder.mlmodelc");
        fs::create_directories(kokoro / "G2PDecoder.mlmodelc");
        writeFile(kokoro / "g2p_vocab.json", "{}");
    }
    // Destroying the jthread joins it, so the failure text can be read without a race afterwards.
    checker.reset();
    EXPECT_EQ(failure, "");
    EXPECT_TRUE(hub.requests().empty());
}

// The two families are judged differently. For the plain models an empty folder with the right
// name is enough, while a multilingual bundle must hold each of the expected compiled files.
TEST_F(RaruraVavResourceDownloaderHub, GraphemeModelsArePresentByNameOrByBundleContents) {
    auto kokoro = root.path() / "kokoro";
    fs::create_directories(kokoro / "G2PEncoder.mlmodelc");
    fs::create_directories(kokoro / "G2PDecoder.mlmodelc");
    writeFile(kokoro / "g2p_vocab.json", "{}");
    Downloader::ensureG2PAssets(root.path());
    EXPECT_TRUE(hub.requests().empty());

    // Local and served files get different contents, so a later read shows which of the two is on
    // disk.
    for (std::string bundle : {"MultilingualG2PDecoder.mlmodelc", "MultilingualG2PEncoder.mlmodelc"})
        for (const auto& entry : Downloader::compiledBundleFiles()) {
            writeFile(kokoro / bundle / entry, "local");
            put(bundle + "/" + entry, "served");
        }
    // Losing one nested file makes the encoder bundle incomplete. It is fetched from the hub, and
    // the complete decoder is left alone.
    fs::remove(kokoro / "MultilingualG2PEncoder.mlmodelc" / "analytics" / "coremldata.bin");
    Downloader::ensureMultilingualG2PAssets(root.path());
    EXPECT_EQ(readFile(kokoro / "MultilingualG2PEncoder.mlmodelc" / "analytics" / "coremldata.bin"), "served");
    EXPECT_EQ(requestsFor("MultilingualG2PDecoder.mlmodelc/model.mil"), 0u);
}

} // namespace
} // namespace korvane
