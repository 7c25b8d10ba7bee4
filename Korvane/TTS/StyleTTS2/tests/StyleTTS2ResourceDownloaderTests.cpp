// The StyleTTS2 downloads against a loopback hub that serves the StyleTTS2
// repository (default and bucket bundles) and the Kokoro repository (G2P
// models, lexicon and files the family never needs).
#include "Korvane/ModelHub/CacheFolderLock.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/ModelHub/SynthesisModelNames.h"
#include "Korvane/TTS/StyleTTS2/StyleTTS2Error.h"
#include "Korvane/TTS/StyleTTS2/StyleTTS2ResourceDownloader.h"
#include "Korvane/tests/HubRepositoryFixtures.h"
#include "platform/testing/LoopbackHub.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/TestFiles.h"

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <thread>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using Downloader = StyleTTS2ResourceDownloader;
using platform::testing::LoopbackHub;
using testing::RepositoryFiles;

const std::string styleRepository = "Brellwick/StyleTTS-2-coreml";
const std::string kokoroRepository = "Brellwick/kokoro-82m-coreml";
// The folder inside the hub repository. It is part of the request paths but not of the cache,
// where the bundles lie directly in styletts2.
const std::string styleFolder = "iteration_3/compiled";
// The log category by which the downloader's own messages are told apart from those of the code it
// calls.
const std::string downloaderCategory = "StyleTTS2ResourceDownloader";
const std::string lexiconJson = R"({"lower": {"hello": ["h", "ə", "l", "o"]}, "caseSensitive": {}})";

// The downloader's messages, when the journal could be captured here.
void expectMessages(const testing::LoggedRun& run, const std::vector<std::string>& lines) {
    if (!run.messages) return;
    // Compares the whole list, so an extra message fails as well as a missing one.
    EXPECT_EQ(run.of(downloaderCategory), lines);
}

// Each test starts with a hub that has everything and an empty cache root. Tests place files in
// the cache to show that they are not fetched, remove some to force a download, and then count the
// requests for single paths to see what was asked for.
class StyleTTS2DownloaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Calls without a directory derive their folder from HOME, so this keeps them inside a
        // temporary directory.
        environment.set("HOME", home.path().string());
        // The contents are kept in a map so that the files on the hub and those placed in the
        // cache are the same, and a test can compare a downloaded bundle with its source.
        for (const auto& name : ModelNames::StyleTTS2::allModels()) bundles[name] = bundleFiles(name);
        for (const auto& [name, files] : bundles) testing::hostFiles(hub, styleRepository, "main", files, styleFolder);
        for (const auto& name : {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc"})
            testing::hostFiles(hub, kokoroRepository, "main", bundleFiles(name));
        // The G2P bundles above lie at the top of the repository and this one under ANE. It is
        // there to be left alone: the G2P test checks that it is never requested.
        testing::hostFiles(hub, kokoroRepository, "main", bundleFiles("KokoroAlbert.mlmodelc"), "ANE");
        testing::hostFiles(hub, kokoroRepository, "main",
                           {{"g2p_vocab.json", R"({"grapheme_to_id": {}})"}, {"us_lexicon_cache.json", lexiconJson}});
    }

    // Returns the files of a small bundle as relative paths with their contents, the form that
    // both hostFiles and place() take.
    RepositoryFiles bundleFiles(const std::string& name) const {
        return testing::tinyBundleFiles(staging.path(), name);
    }
    static void place(const fs::path& folder, const RepositoryFiles& files) {
        for (const auto& [path, content] : files) platform::testing::writeFile(folder / path, content);
    }
    // Names must come from allModels(): at() throws for one that SetUp did not build instead of
    // adding an empty bundle.
    void placeBundles(const fs::path& folder, const std::set<std::string>& names) const {
        for (const auto& name : names) place(folder, bundles.at(name));
    }
    // The full set that ensureG2PAssets looks for: encoder, decoder and vocabulary. An empty JSON
    // object will do for the vocabulary, as the check does not turn on its entries.
    void placeG2P(const fs::path& kokoro) const {
        place(kokoro, bundleFiles("G2PEncoder.mlmodelc"));
        place(kokoro, bundleFiles("G2PDecoder.mlmodelc"));
        platform::testing::writeFile(kokoro / "g2p_vocab.json", "{}");
    }
    // Takes a path below styleFolder and counts the requests since the test began, so a later
    // check in the same test includes the earlier ones.
    std::size_t styleRequests(const std::string& path) const {
        return hub.requests(LoopbackHub::resolvePath(styleRepository, "main", styleFolder + "/" + path)).size();
    }
    // Here the path starts at the top of the repository, so a file in a subfolder needs its folder
    // named, as in ANE/KokoroAlbert.mlmodelc/model.mil.
    std::size_t kokoroRequests(const std::string& path) const {
        return hub.requests(LoopbackHub::resolvePath(kokoroRepository, "main", path)).size();
    }
    std::vector<std::string> requestedPaths() const {
        std::vector<std::string> paths;
        for (const auto& request : hub.requests()) paths.push_back(request.path);
        return paths;
    }
    // The body returns a string that comes back as the outcome of the run, next to the messages
    // logged meanwhile. Calls without a result return "ok" to show that they got to their end.
    testing::LoggedRun logged(const std::function<std::string()>& body) const {
        return testing::runLogged(scratch.path(), body);
    }

    LoopbackHub hub;
    // Built from the hub, so the hub has to be declared first.
    testing::HubSettings settings{hub};
    platform::testing::ScopedEnvironment environment;
    platform::testing::TemporaryDirectory root, home, staging, scratch;
    std::map<std::string, RepositoryFiles> bundles;
};

// A complete set costs neither a message nor a request. Once a single bundle is missing the
// variant is downloaded, but the files already in the cache are not fetched again.
TEST_F(StyleTTS2DownloaderTest, G2PAssetsAreFetchedAsTheG2POnlyVariantWhenOneIsMissing) {
    const fs::path kokoro = root.path() / "kokoro";
    placeG2P(kokoro);
    auto run = logged([&] {
        Downloader::ensureG2PAssets(root.path());
        return std::string("ok");
    });
    EXPECT_EQ(run.outcome, "ok");
    EXPECT_TRUE(run.of(downloaderCategory).empty());
    // Checked before the decoder is removed, since the hub keeps counting through the whole test.
    EXPECT_TRUE(hub.requests().empty());

    fs::remove_all(kokoro / "G2PDecoder.mlmodelc");
    std::vector<DownloadProgress> progress;
    run = logged([&] {
        Downloader::ensureG2PAssets(root.path(), [&](const DownloadProgress& p) { progress.push_back(p); });
        return std::string("ok");
    });
    EXPECT_EQ(run.outcome, "ok");
    expectMessages(run, {"Downloading kokoro G2P CoreML assets "
                         "(g2p-only variant) from HuggingFace\u2026"});
    // Equal file counts show that the entire bundle arrived, not just its model.mil.
    EXPECT_EQ(testing::filesBelow(kokoro / "G2PDecoder.mlmodelc").size(), bundleFiles("G2PDecoder.mlmodelc").size());
    EXPECT_EQ(kokoroRequests("G2PDecoder.mlmodelc/model.mil"), 1u);
    // Only the G2P set is asked for: neither the present files, nor the
    // lexicon, nor the Kokoro models.
    EXPECT_EQ(kokoroRequests("G2PEncoder.mlmodelc/model.mil"), 0u);
    EXPECT_EQ(kokoroRequests("us_lexicon_cache.json"), 0u);
    EXPECT_EQ(kokoroRequests("ANE/KokoroAlbert.mlmodelc/model.mil"), 0u);
    EXPECT_FALSE(fs::exists(kokoro / "ANE"));
}

TEST_F(StyleTTS2DownloaderTest, LexiconFolderIsCreatedAndReturnedWhetherOrNotTheFileIsFetched) {
    const fs::path kokoro = root.path() / "kokoro";
    EXPECT_EQ(Downloader::ensureLexiconCache(root.path()), kokoro);
    EXPECT_EQ(platform::testing::readFile(kokoro / "us_lexicon_cache.json"), lexiconJson);
    EXPECT_EQ(kokoroRequests("us_lexicon_cache.json"), 1u);

    // Present: returned without a request, its folder made anew when gone.
    EXPECT_EQ(Downloader::ensureLexiconCache(root.path()), kokoro);
    EXPECT_EQ(kokoroRequests("us_lexicon_cache.json"), 1u);
    // A second root with its own lexicon. Its content differs from the hub's, and its mere
    // presence is enough to avoid a request.
    const fs::path other = root.path() / "other";
    platform::testing::writeFile(other / "kokoro" / "us_lexicon_cache.json", "{}");
    EXPECT_EQ(Downloader::ensureLexiconCache(other), other / "kokoro");
    EXPECT_EQ(kokoroRequests("us_lexicon_cache.json"), 1u);

    // From here the hub answers 404 for the lexicon, and a fresh root makes sure that no cached
    // copy hides this.
    hub.removeResource(LoopbackHub::resolvePath(kokoroRepository, "main", "us_lexicon_cache.json"));
    const fs::path empty = root.path() / "empty";
    try {
        Downloader::ensureLexiconCache(empty);
        ADD_FAILURE() << "fetched a file the hub does not have";
    } catch (const StyleTTS2Error& error) {
        EXPECT_EQ(error.kind(), StyleTTS2Error::Kind::downloadFailed);
        // The file name appears twice because the wrapper puts it before a message that already
        // ends with it.
        EXPECT_EQ(error.localizedDescription(), "StyleTTS2 download failed: us_lexicon_cache.json: Unexpected response "
                                                "(status 404) while downloading us_lexicon_cache.json");
    }
    // The folder is made before the fetch, so it remains after a failure, but no file may be left
    // in it: a partial or empty lexicon would count as present on the next call.
    EXPECT_TRUE(fs::is_directory(empty / "kokoro"));
    EXPECT_FALSE(fs::exists(empty / "kokoro" / "us_lexicon_cache.json"));
}

// The folder is returned in both cases; the log message and the requests tell a cache hit from a
// download.
TEST_F(StyleTTS2DownloaderTest, DefaultModelsInTheCacheAreFoundWithoutARequest) {
    const fs::path folder = root.path() / "styletts2";
    // Places the required models without the buckets, which shows that missing buckets do not
    // count against the default set.
    placeBundles(folder, ModelNames::StyleTTS2::requiredModels());
    auto run = logged([&] { return Downloader::ensureDefaultModels(root.path()).string(); });
    EXPECT_EQ(run.outcome, folder.string());
    expectMessages(run, {"StyleTTS2 default models found in cache at " + folder.string()});
    EXPECT_TRUE(hub.requests().empty());

    // One missing bundle is enough to start the download, yet the bundles still in place are not
    // requested again, as the count of 0 for bert_fp16 shows.
    fs::remove_all(folder / "decoder_pre_fp16.mlmodelc");
    run = logged([&] { return Downloader::ensureDefaultModels(root.path()).string(); });
    EXPECT_EQ(run.outcome, folder.string());
    expectMessages(run, {"Downloading StyleTTS2 LibriTTS models (iteration_3) from HuggingFace\u2026"});
    EXPECT_EQ(styleRequests("decoder_pre_fp16.mlmodelc/model.mil"), 1u);
    EXPECT_EQ(styleRequests("bert_fp16.mlmodelc/model.mil"), 0u);
    // The default set leaves the buckets on the hub.
    EXPECT_FALSE(fs::exists(folder / "bert_fp16_t64.mlmodelc"));
}

// ensureBucket takes exact bucket lengths and does not round up: 100 is refused although T=128
// would hold it. Choosing the bucket for a token count is the work of
// StyleTTS2ModelStore::resolveBucket. The default length 57 is no bucket either.
TEST_F(StyleTTS2DownloaderTest, BucketOfAnUnknownLengthIsRefusedBeforeAnyFileAccess) {
    const fs::path folder = root.path() / "styletts2";
    for (int length : {100, 57, 0, 512}) {
        try {
            Downloader::ensureBucket(length, folder);
            ADD_FAILURE() << "accepted bucket " << length;
        } catch (const StyleTTS2Error& error) {
            EXPECT_EQ(error.localizedDescription(), StyleTTS2Error::noBucketAvailable(length).localizedDescription());
        }
    }
    EXPECT_FALSE(fs::exists(folder));
    // No lock file either, so the length is checked before the folder is locked.
    EXPECT_FALSE(fs::exists(CacheFolderLock::lockFileFor(folder)));
    EXPECT_TRUE(hub.requests().empty());
}

// Starts with both bundles of the bucket in place, which must be silent, and then removes one of
// the two.
TEST_F(StyleTTS2DownloaderTest, BucketFetchesItsVariantWhenAFileIsMissing) {
    const fs::path folder = root.path() / "styletts2";
    placeBundles(folder, ModelNames::StyleTTS2::bucketModels(128));
    auto run = logged([&] {
        Downloader::ensureBucket(128, folder);
        return std::string("ok");
    });
    EXPECT_EQ(run.outcome, "ok");
    EXPECT_TRUE(run.of(downloaderCategory).empty());
    EXPECT_TRUE(hub.requests().empty());

    fs::remove_all(folder / "bert_fp16_t128.mlmodelc");
    run = logged([&] {
        Downloader::ensureBucket(128, folder);
        return std::string("ok");
    });
    EXPECT_EQ(run.outcome, "ok");
    // The number counts the missing bundles, not those of the variant: the sampler for T=128 is
    // still there.
    expectMessages(run, {"Fetching StyleTTS2 bucket T=128 (1 bundles)"});
    EXPECT_EQ(styleRequests("bert_fp16_t128.mlmodelc/model.mil"), 1u);
    // The t128 variant names its two files and nothing else.
    for (const std::string other : {"bert_fp16_t64.mlmodelc", "bert_fp16.mlmodelc", "text_encoder_fp16.mlmodelc"}) {
        EXPECT_EQ(styleRequests(other + "/model.mil"), 0u) << other;
        EXPECT_FALSE(fs::exists(folder / other)) << other;
    }
    EXPECT_EQ(testing::filesBelow(folder / "bert_fp16_t128.mlmodelc").size(),
              bundles.at("bert_fp16_t128.mlmodelc").size());
}

// Runs the four steps with no directory given and checks that their files meet under one root, as
// a later step has to find what an earlier one stored.
TEST_F(StyleTTS2DownloaderTest, WithoutADirectoryEverythingLiesUnderTheModelsFolderOfTheSynthesisCache) {
    const fs::path models = home.path() / ".cache" / "korvane" / "Models";
    EXPECT_EQ(Downloader::defaultCacheRoot(), models);
    // Asking for the root also creates it.
    EXPECT_TRUE(fs::is_directory(models));
    // Removed again so that the calls below have to build the whole path themselves.
    fs::remove_all(home.path() / ".cache");

    EXPECT_EQ(Downloader::ensureLexiconCache(std::nullopt), models / "kokoro");
    EXPECT_TRUE(fs::exists(models / "kokoro" / "us_lexicon_cache.json"));
    Downloader::ensureG2PAssets(std::nullopt);
    EXPECT_TRUE(fs::exists(models / "kokoro" / "G2PEncoder.mlmodelc" / "model.mil"));
    EXPECT_TRUE(fs::exists(models / "kokoro" / "g2p_vocab.json"));
    EXPECT_EQ(Downloader::ensureDefaultModels(std::nullopt), models / "styletts2");
    for (const auto& name : ModelNames::StyleTTS2::requiredModels())
        EXPECT_TRUE(fs::exists(models / "styletts2" / name / "model.mil")) << name;
    // Unlike the other calls, this one takes the styletts2 folder itself and not the root above
    // it. It has no default, so the path is spelled out.
    Downloader::ensureBucket(64, models / "styletts2");
    EXPECT_TRUE(fs::exists(models / "styletts2" / "fused_diffusion_sampler_fp16_t64.mlmodelc" / "model.mil"));
}

// Compares the downloader's messages with those of ModelHub for the same repository, so the test
// fixes the prefixes and leaves the wording of the offline error to the hub code.
TEST_F(StyleTTS2DownloaderTest, DownloadFailuresAreWrappedWithTheirPrefixes) {
    ModelHub::setOfflineMode(true);
    // Fetches the reference text by making the plain download fail. If it did not throw, the
    // returned "downloaded" would match no error message and the cases would fail.
    const auto offline = [&](Repo repo) {
        try {
            ModelHub::download(repo, root.path());
        } catch (const std::exception& error) {
            return std::string(error.what());
        }
        return std::string("downloaded");
    };

    const fs::path folder = root.path() / "styletts2";
    // The texts are worked out while this table is built, so offline mode has to be on before it.
    // Each step has its own prefix, except the default models, which pass the message on with
    // none.
    const struct {
        std::function<void()> call;
        std::string text;
    } cases[] = {
        {[&] { Downloader::ensureG2PAssets(root.path()); }, "kokoro G2P assets: " + offline(Repo::kokoro)},
        {[&] { Downloader::ensureDefaultModels(root.path()); }, offline(Repo::styletts2)},
        {[&] { Downloader::ensureBucket(64, folder); }, "bucket T=64 \u2014 " + offline(Repo::styletts2)},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << "downloaded offline: " << c.text;
        } catch (const StyleTTS2Error& error) {
            EXPECT_EQ(error.localizedDescription(), "StyleTTS2 download failed: " + c.text);
        }
    }
    // Kept out of the table because there is no reference text for a single file here; the prefix
    // alone is compared.
    try {
        Downloader::ensureLexiconCache(root.path());
        ADD_FAILURE() << "fetched the lexicon offline";
    } catch (const StyleTTS2Error& error) {
        EXPECT_EQ(error.kind(), StyleTTS2Error::Kind::downloadFailed);
        EXPECT_EQ(error.localizedDescription().rfind("StyleTTS2 download failed: us_lexicon_cache.json: ", 0), 0u)
            << error.what();
    }
    // Offline mode stops the calls before they reach the network.
    EXPECT_TRUE(hub.requests().empty());
}

// The first call's fetch of one file waits until a second call for the
// same folder has had time to start; unserialised, the second would list
// the repository (or fetch the lexicon) too.
TEST_F(StyleTTS2DownloaderTest, OverlappingCallsForOneFolderFetchEveryFileOnce) {
    const std::string listing = "/api/models/" + styleRepository + "/tree/main/" + styleFolder;
    const std::string encoder =
        LoopbackHub::resolvePath(styleRepository, "main", styleFolder + "/text_encoder_fp16.mlmodelc/model.mil");
    const std::string lexicon = LoopbackHub::resolvePath(kokoroRepository, "main", "us_lexicon_cache.json");
    // One held file for each of the two operations, set up before a thread starts so that the
    // first request already meets the hold.
    for (const auto& held : {encoder, lexicon})
        hub.watchRequests(held, platform::testing::HubHold{0, held, 2, std::chrono::milliseconds(500)});

    std::vector<std::string> failures;
    std::mutex failuresMutex;
    // An exception that left a thread function would end the whole test program, so it is turned
    // into a text and reported after the joins. The mutex is needed because four threads may add
    // to the list.
    auto guarded = [&](const std::function<void()>& call) {
        try {
            call();
        } catch (const std::exception& error) {
            std::lock_guard lock(failuresMutex);
            failures.push_back(error.what());
        }
    };
    std::vector<std::thread> threads;
    // Two threads for each operation, all on the same root. The lambdas refer to locals of this
    // test, which is sound because the joins come before the end of the scope.
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&] { guarded([&] { Downloader::ensureDefaultModels(root.path()); }); });
        threads.emplace_back([&] { guarded([&] { Downloader::ensureLexiconCache(root.path()); }); });
    }
    // After the joins the failures can be read without the mutex and the request counts are final.
    for (auto& thread : threads) thread.join();
    // The message is evaluated just when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(failures.empty()) << failures.front();
    // A single listing shows that the second call waited for the first and then found the files in
    // the cache, rather than starting a download of its own.
    EXPECT_EQ(hub.requests(listing).size(), 1u);
    EXPECT_EQ(styleRequests("text_encoder_fp16.mlmodelc/model.mil"), 1u);
    EXPECT_EQ(hub.requests(lexicon).size(), 1u);
}

} // namespace
} // namespace korvane
