// The Quillet model store over repository folders of tiny scripted bundles,
// with a loopback hub standing in for the model hub.
#include "Korvane/TTS/Quillet/QuilletError.h"
#include "Korvane/TTS/Quillet/QuilletModelStore.h"
#include "Korvane/TTS/Quillet/testing/QuilletTestModels.h"
#include "Korvane/TTS/RaruraVav/Assets/RaruraVavVocab.h"
#include "Korvane/tests/FailureDescription.h"
#include "Korvane/tests/HubRepositoryFixtures.h"
#include "platform/coreml/MLModel.h"
#include "platform/testing/LoopbackHub.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/TestFiles.h"

#include <gtest/gtest.h>

#include <thread>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::testing::LoopbackHub;
using Store = QuilletModelStore;

// The part after the slash is also the folder name below the store's root: tests that lay files
// out by hand write them to root / "quillet-8m-coreml/...".
const std::string hubRepository = "Brellwick/quillet-8m-coreml";
// The trailing blank counts as a character: the tests expect four entries, with "c", the third
// character, mapped to 3.
const std::string storeVocabulary = "abc ";
const std::string notLoaded = "Quillet backend is not initialized; call initialize() first.";

class QuilletModelStoreTest : public ::testing::Test {
protected:
    // Points HOME at a temporary directory, so that a path derived from it stays out of the real
    // home folder.
    void SetUp() override { settings.environment.set("HOME", home.path().string()); }

    // The repository of the version and variant, served below its sub-path.
    void hostRepository(const std::string& subPath) {
        // The files are written to `staging`, not to `root`, so `root` stays empty and files can
        // reach it only through a download.
        testing::writeQuilletRepository(staging.path(), storeVocabulary);
        testing::hostFiles(hub, hubRepository, "main", testing::filesBelow(staging.path()), subPath);
    }
    // Counts the requests for one file on the "main" revision since the log was last cleared; 0
    // means it was never asked for.
    std::size_t fetches(const std::string& repositoryPath) const {
        return hub.requests(LoopbackHub::resolvePath(hubRepository, "main", repositoryPath)).size();
    }
    // Everything below the root, lock files included.
    std::size_t entriesBelowRoot() const {
        // The distance from a recursive iterator to the end iterator counts directories as well as
        // files at every depth, so 0 means nothing at all was created.
        return static_cast<std::size_t>(
            std::distance(fs::recursive_directory_iterator(root.path()), fs::recursive_directory_iterator()));
    }

    // Must stay above `settings`, which is built from it: members are constructed in order of
    // declaration and destroyed in reverse.
    LoopbackHub hub;
    testing::HubSettings settings{hub};
    platform::testing::TemporaryDirectory home, root, staging;
};

TEST_F(QuilletModelStoreTest, UnitsWithTheGpuAreRefusedBeforeAnythingIsTouched) {
    hostRepository("v1.2/int8");
    struct Case {
        MLComputeUnits units;
        std::optional<std::string> refused;
    };
    // The refused units have to come first. All rows share one hub and one root, and the first
    // accepted row downloads the repository, after which neither the request log nor the root
    // would be empty. The value 9 matches none of the named units and must be reported as
    // "unknown".
    const Case cases[] = {{MLComputeUnits::cpuAndGPU, "cpuAndGPU"},
                          {MLComputeUnits::all, "all"},
                          {static_cast<MLComputeUnits>(9), "unknown"},
                          {MLComputeUnits::cpuOnly, std::nullopt},
                          {MLComputeUnits::cpuAndNeuralEngine, std::nullopt}};
    for (const Case& c : cases) {
        // Built outside the failure check: constructing a store with refused units is allowed, and
        // only loading reports them.
        Store store(QuilletVersion::v12, QuilletVariant::int8, root.path(), c.units);
        if (!c.refused) {
            store.loadIfNeeded();
            // Accepted units must reach both models, not just the first one loaded.
            EXPECT_EQ(store.models().text->configuration().computeUnits, c.units);
            EXPECT_EQ(store.models().acoustic->configuration().computeUnits, c.units);
            continue;
        }
        EXPECT_EQ(testing::failureAs<QuilletError>([&] { store.loadIfNeeded(); }),
                  "Quillet does not support compute units " + *c.refused +
                      ": the LSTMs abort on the GPU. Use .cpuOnly or .cpuAndNeuralEngine.");
        EXPECT_TRUE(hub.requests().empty()) << *c.refused;
        EXPECT_EQ(entriesBelowRoot(), 0u) << *c.refused;
    }
}

TEST_F(QuilletModelStoreTest, AFolderHoldingTheThreeFilesIsUsedWithoutTheHub) {
    // Version v12 adds a "v1.2" folder above the variant's folder; compare v10 below, whose
    // variant folder sits directly under the repository folder.
    const fs::path folder = root / "quillet-8m-coreml/v1.2/fp32";
    testing::writeQuilletRepository(folder, storeVocabulary);
    EXPECT_EQ(Store::repositoryFolder(root.path(), QuilletVersion::v12, QuilletVariant::fp32), folder);
    Store store(QuilletVersion::v12, QuilletVariant::fp32, root.path(), MLComputeUnits::cpuOnly);
    store.loadIfNeeded();
    // Nothing is hosted in this test, so the load can succeed only from the files already on disk.
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_TRUE(store.hasModels());
    EXPECT_EQ(store.vocabulary()->map().size(), 4u);
    EXPECT_EQ(store.vocabulary()->map().at("c"), 3);
}

TEST_F(QuilletModelStoreTest, AFolderLackingOnlyTheVocabularyIsFetchedFirst) {
    hostRepository("int8");
    const fs::path folder = root / "quillet-8m-coreml/int8";
    // Both model bundles are in place and only vocab.json is absent, which shows that the
    // vocabulary counts towards a complete folder just as the models do.
    testing::writeQuilletTextModel(folder);
    testing::writeQuilletAcousticModel(folder);
    Store store(QuilletVersion::v10, QuilletVariant::int8, root.path(), MLComputeUnits::cpuAndNeuralEngine);
    store.loadIfNeeded();
    EXPECT_EQ(fetches("int8/vocab.json"), 1u);
    EXPECT_TRUE(fs::is_regular_file(folder / "vocab.json"));
    EXPECT_EQ(store.vocabulary()->map().size(), 4u);

    // Loaded: a second call asks nothing of the hub.
    hub.clearRequests();
    // The log was cleared just before, so any request seen now belongs to this second call.
    store.loadIfNeeded();
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(QuilletModelStoreTest, AFailedDownloadIsReportedAsSuch) {
    // The hub hosts no files here, so the empty root leads to a download that has to fail.
    Store store(QuilletVersion::v12, QuilletVariant::fp32, root.path(), MLComputeUnits::cpuOnly);
    const std::string failure = testing::failureAs<QuilletError>([&] { store.loadIfNeeded(); });
    // rfind with position 0 matches only at the start, so this is a prefix test; the rest of the
    // message depends on the underlying error and is printed if the test fails.
    EXPECT_EQ(failure.rfind("Quillet model download failed: ", 0), 0u) << failure;
    EXPECT_THROW(store.models(), QuilletError);
}

TEST_F(QuilletModelStoreTest, ModelsAndVocabularyExistOnlyBetweenLoadAndUnload) {
    testing::writeQuilletRepository(root / "quillet-8m-coreml/v1.2/int8", storeVocabulary);
    Store store(QuilletVersion::v12, QuilletVariant::int8, root.path(), MLComputeUnits::cpuOnly);
    // The same two accesses are tried before the first load and again after unload(), and must
    // give the same message both times.
    const std::function<void()> accesses[] = {[&] { store.models(); }, [&] { store.vocabulary(); }};
    for (const auto& access : accesses) EXPECT_EQ(testing::failureAs<QuilletError>(access), notLoaded);
    EXPECT_FALSE(store.hasModels());

    store.loadIfNeeded();
    // `auto` makes a copy, so the pointers of the first load are still there to compare with after
    // unload().
    const auto first = store.models();
    store.loadIfNeeded();
    EXPECT_EQ(store.models().text, first.text) << "a loaded store loads nothing again";

    store.unload();
    EXPECT_FALSE(store.hasModels());
    for (const auto& access : accesses) EXPECT_EQ(testing::failureAs<QuilletError>(access), notLoaded);
    store.loadIfNeeded();
    // A different pointer proves that unload() dropped the models and that this load built new
    // ones.
    EXPECT_NE(store.models().text, first.text);
    EXPECT_TRUE(hub.requests().empty()) << "the files were on disk";
}

TEST_F(QuilletModelStoreTest, AFailedLoadKeepsWhatLoadedAndTheNextLoadsEverything) {
    const fs::path folder = root / "quillet-8m-coreml/v1.2/int8";
    testing::writeQuilletRepository(folder, storeVocabulary);
    Store store(QuilletVersion::v12, QuilletVariant::int8, root.path(), MLComputeUnits::cpuOnly);

    struct Case {
        std::string label;
        std::function<void()> spoil;
        std::string expectedPrefix;
        bool modelsKept;
    };
    // The prefixes show how far each load got. A bad vocabulary fails after both models have
    // loaded, so they are kept; a broken or missing acoustic model leaves none. With nothing
    // hosted, the missing bundle ends in a failed download.
    const Case cases[] = {
        {"vocabulary not an object", [&] { platform::testing::writeFile(folder / "vocab.json", "[1, 2]"); },
         "Quillet model file not found: vocab.json: ", true},
        {"vocabulary unreadable",
         [&] {
             fs::remove(folder / "vocab.json");
             // A directory now has the file's name. The expected message is about the vocabulary
             // and not about a download, so the folder still passes as complete and the failure
             // comes from reading it.
             fs::create_directories(folder / "vocab.json");
         },
         "Quillet model file not found: vocab.json: ", true},
        {"acoustic model broken",
         [&] { platform::testing::writeFile(folder / "QuilletAcoustic.mlmodelc/model.mil", "not a program"); },
         "Quillet model QuilletAcoustic.mlmodelc failed to load: ", false},
        {"acoustic model missing", [&] { fs::remove_all(folder / "QuilletAcoustic.mlmodelc"); },
         "Quillet model download failed: ", false},
    };
    for (const Case& c : cases) {
        fs::remove_all(folder);
        testing::writeQuilletRepository(folder, storeVocabulary);
        // The previous round ended with a loaded store, for which loadIfNeeded() would return
        // without reading the spoiled files.
        store.unload();
        c.spoil();
        const std::string failure = testing::failureAs<QuilletError>([&] { store.loadIfNeeded(); });
        EXPECT_EQ(failure.rfind(c.expectedPrefix, 0), 0u) << c.label << ": " << failure;
        EXPECT_EQ(store.hasModels(), c.modelsKept) << c.label;
        EXPECT_THROW(store.vocabulary(), QuilletError) << c.label;

        fs::remove_all(folder);
        testing::writeQuilletRepository(folder, storeVocabulary);
        // There is no unload() before this call: the store must recover from the state the failure
        // left, including the rows where the models were kept but the vocabulary was not.
        store.loadIfNeeded();
        EXPECT_TRUE(store.hasModels()) << c.label;
        EXPECT_EQ(store.vocabulary()->map().size(), 4u) << c.label;
    }
}

// Two stores of one folder loading at once: the second waits for the first
// one's download and then finds the files, so the hub lists the repository
// once.
TEST_F(QuilletModelStoreTest, OverlappingLoadsOfOneFolderDownloadOnce) {
    hostRepository("v1.2/int8");
    const std::string listing = "/api/models/" + hubRepository + "/tree/main/v1.2/int8";
    const std::string vocabulary = LoopbackHub::resolvePath(hubRepository, "main", "v1.2/int8/vocab.json");
    // The first download pauses in the middle of its fetches; a second
    // listing (which the folder's lock prevents) would end the pause early.
    hub.watchRequests(vocabulary, platform::testing::HubHold{0, listing, 2, std::chrono::milliseconds(800)});

    // Two separate stores share no members, so only something tied to the folder can make one wait
    // for the other.
    Store first(QuilletVersion::v12, QuilletVariant::int8, root.path(), MLComputeUnits::cpuOnly);
    Store second(QuilletVersion::v12, QuilletVariant::int8, root.path(), MLComputeUnits::cpuOnly);
    std::string firstOutcome = "no failure";
    // An exception leaving a thread's function would end the process, so the failure is turned
    // into text inside the thread.
    std::thread loading([&] { firstOutcome = testing::failureAs<QuilletError>([&] { first.loadIfNeeded(); }); });
    // Waits until the first store is in the middle of its download; otherwise the second could
    // start before it and the loads might not overlap.
    ASSERT_TRUE(hub.waitForRequests(vocabulary, 1));
    EXPECT_EQ(testing::failureAs<QuilletError>([&] { second.loadIfNeeded(); }), "no failure");
    // The thread writes `firstOutcome`, so it may be read only after the join.
    loading.join();
    EXPECT_EQ(firstOutcome, "no failure");
    EXPECT_EQ(hub.requests(listing).size(), 1u);
    EXPECT_EQ(hub.requests(vocabulary).size(), 1u);
    EXPECT_TRUE(first.hasModels());
    EXPECT_TRUE(second.hasModels());
}

} // namespace
} // namespace korvane
