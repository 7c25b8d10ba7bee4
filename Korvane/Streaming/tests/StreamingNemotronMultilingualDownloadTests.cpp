/*
 * Runs Manager::downloadVariant and downloadAndPreloadShared against a loopback hub that serves
 * one scripted variant, and judges them by the files left in a temporary cache and the requests
 * the hub recorded. Where a test fills the cache first, it clears the request log before the call
 * under test, so fetched() shows that call's traffic alone. Log lines are compared after the other
 * checks, because messages cannot be captured on every host.
 */
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/ModelHub/Repo.h"
#include "MultilingualManagerFixture.h"
#include "platform/foundation/FileContents.h"
#include "platform/testing/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace korvane::testing {
namespace {

namespace fs = std::filesystem;
using platform::testing::readFile;
using platform::foundation::writeFileAtomically;

// The repository on the loopback hub: a scripted variant under
// "latin/560ms", with a model package beside its compiled bundles.
class MultilingualDownloadTest : public MultilingualVariantTest {
protected:
    void SetUp() override {
        RepositoryFiles files;
        // The hub is keyed by repository path, so "metadata.json" in the scripted folder is hosted
        // as "latin/560ms/metadata.json".
        for (const auto& [path, content] : filesBelow(writeFolder())) files["latin/560ms/" + path] = content;
        files["latin/560ms/encoder.mlpackage/Manifest.json"] = "{}";
        // at() throws if the scripted folder has no tokenizer, where operator[] would add an empty
        // one and host it.
        hostedTokenizer = files.at("latin/560ms/tokenizer.json");
        hostFiles(hub, remote, "main", files);
    }

    fs::path models() const { return tmp.path() / "Models"; }
    fs::path variant() const { return models() / "nemotron-multilingual" / "latin" / "560ms"; }

    // Files fetched from the repository, sorted.
    std::vector<std::string> fetched() const {
        std::vector<std::string> paths;
        // Only file requests start with this prefix; others are dropped. Stripping it turns
        // "/<remote>/resolve/main/latin/560ms/metadata.json" into "latin/560ms/metadata.json". A
        // file requested twice is listed twice.
        const std::string prefix = "/" + remote + "/resolve/main/";
        for (const auto& request : hub.requests())
            if (request.path.rfind(prefix, 0) == 0) paths.push_back(request.path.substr(prefix.size()));
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    // A complete cached variant whose tokenizer then reads `tokenizer`.
    void cacheWithTokenizer(const std::string& tokenizer) {
        // The full download comes first so that the tokenizer is the one file that differs from
        // the hub; clearing the log afterwards keeps these fetches out of fetched().
        Manager::downloadVariant("fr", 560, models());
        writeFileAtomically(tokenizer, variant() / "tokenizer.json");
        hub.clearRequests();
    }

    platform::testing::LoopbackHub hub;
    // Built from the hub, so it has to be declared after it: members are constructed in
    // declaration order and destroyed in reverse.
    HubSettings settings{hub};
    const std::string remote{remotePath(Repo::nemotronMultilingual)};
    std::string hostedTokenizer;
};

TEST_F(MultilingualDownloadTest, LanguageCodesPickTheirGroup) {
    for (const char* code : {"EN-us", "english", "pt-BR", "de", "ES", "it"})
        EXPECT_EQ(Manager::languageDirectory(code), "latin") << code;
    // A code outside the latin group, even an empty one, gets a directory instead of an error.
    for (const char* code : {"zh", "eu", "ja", ""}) EXPECT_EQ(Manager::languageDirectory(code), "multilingual") << code;
}

TEST_F(MultilingualDownloadTest, AVariantIsFetchedWithoutPackagesAndThenServedFromTheCache) {
    std::vector<DownloadProgress> reports;
    const auto report = [&](const DownloadProgress& progress) { reports.push_back(progress); };
    EXPECT_EQ(Manager::downloadVariant("fr", 560, models(), report), variant());
    const std::vector<std::string> paths = fetched();
    EXPECT_NE(std::find(paths.begin(), paths.end(), "latin/560ms/metadata.json"), paths.end());
    EXPECT_NE(std::find(paths.begin(), paths.end(), "latin/560ms/encoder.mlmodelc/model.mil"), paths.end());
    // The hub does offer encoder.mlpackage, so its absence from both the requests and the disk
    // shows that packages are filtered out before fetching.
    for (const std::string& path : paths) EXPECT_EQ(path.find(".mlpackage"), std::string::npos) << path;
    EXPECT_FALSE(fs::exists(variant() / "encoder.mlpackage"));
    EXPECT_FALSE(reports.empty());

    hub.clearRequests();
    reports.clear();
    // "pt-BR" shares the latin folder that "fr" filled, so another language must still hit the
    // cache. The outcome carries the number of progress reports: "loaded 0" means that both models
    // were there and the callback never ran.
    const LoggedRun run = logged([&] {
        const SharedNemotronMultilingualModels set =
            Manager::downloadAndPreloadShared("pt-BR", 560, models(), std::nullopt, report);
        return std::string(set.encoder && set.decoderJointArgmax ? "loaded" : "missing models") + " " +
               std::to_string(reports.size());
    });
    EXPECT_EQ(run.outcome, "loaded 0");
    EXPECT_TRUE(hub.requests().empty());
    if (!run.messages) GTEST_SKIP() << "no private mount namespace for a journal socket";
    EXPECT_TRUE(run.logged(category, "Using cached multilingual variant at " + variant().string()));
}

TEST_F(MultilingualDownloadTest, AnInterruptedFirstDownloadIsFetchedAgain) {
    // The first file of a download that was then cut off.
    fs::create_directories(variant());
    // With the folder and its metadata present but the rest absent, the cache must not pass for
    // complete.
    writeFileAtomically(readFile(writeFolder() / "metadata.json"), variant() / "metadata.json");
    Manager::downloadVariant("fr", 560, models());
    const std::vector<std::string> paths = fetched();
    EXPECT_NE(std::find(paths.begin(), paths.end(), "latin/560ms/tokenizer.json"), paths.end());
    EXPECT_EQ(readFile(variant() / "tokenizer.json"), hostedTokenizer);
    EXPECT_TRUE(fs::exists(variant() / "encoder.mlmodelc" / "model.mil"));

    // The second call proves that the refetch left a variant which counts as cached.
    hub.clearRequests();
    Manager::downloadVariant("fr", 560, models());
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(MultilingualDownloadTest, OnlyAStrayBlankUnderAnotherIdRepairsTheTokenizer) {
    struct Case {
        const char* name;
        std::string tokenizer;
        bool corrupt;
        std::optional<std::string> metadata = std::nullopt;
    };
    // Here 1024 is the blank's own id. A repair needs readable metadata, a map whose values are
    // all text, and "<blank>" under a different number: in the last case 7 differs from 1024, so
    // the file is replaced. "+-7" and "x7" are not numbers and are passed over, while the value 3
    // rules out a repair even though "7" holds a blank.
    const std::vector<Case> cases{
        {"blank under its own id", R"({"1024": "<blank>", "5": "a"})", false},
        {"blank under a signed key", R"({"+1024": "<blank>"})", false},
        {"blank under a key of two signs", R"({"+-7": "<blank>", "1024": "<blank>"})", false},
        {"blank under a key that is no number", R"({"x7": "<blank>", "1024": "<blank>"})", false},
        {"values that are not all text", R"({"7": "<blank>", "8": 3})", false},
        {"unreadable metadata", R"({"7": "<blank>"})", false, "{"},
        {"blank under another id", R"({"1024": "<blank>", "7": "<blank>"})", true},
    };
    for (const Case& c : cases) {
        // Starting from nothing keeps cases apart; otherwise the "{" written as metadata by one
        // case could still be there for the next.
        fs::remove_all(models());
        cacheWithTokenizer(c.tokenizer);
        // Written after the cache is filled, so that the call under test is the first to meet the
        // bad metadata.
        if (c.metadata) writeFileAtomically(*c.metadata, variant() / "metadata.json");
        const LoggedRun run = logged([&] { return Manager::downloadVariant("fr", 560, models()).string(); });
        EXPECT_EQ(run.outcome, variant().string()) << c.name;
        // An unrepaired tokenizer must keep its exact text, not merely remain present.
        EXPECT_EQ(readFile(variant() / "tokenizer.json"), c.corrupt ? hostedTokenizer : c.tokenizer) << c.name;
        EXPECT_FALSE(fs::exists(variant() / "tokenizer.json.corrupt")) << c.name;
        const std::vector<std::string> paths = fetched();
        EXPECT_EQ(std::find(paths.begin(), paths.end(), "latin/560ms/tokenizer.json") != paths.end(), c.corrupt)
            << c.name;
        // Moves on instead of skipping, so the remaining cases still get their file and request
        // checks.
        if (!run.messages) continue;
        EXPECT_EQ(run.logged(category, "Repaired tokenizer.json for latin/560ms"), c.corrupt) << c.name;
        EXPECT_EQ(run.logged(category, "Cached tokenizer.json at " + (variant() / "tokenizer.json").string() +
                                           " has a corrupt duplicate '<blank>' entry — re-downloading the fixed file"),
                  c.corrupt)
            << c.name;
    }
}

TEST_F(MultilingualDownloadTest, AFailedRepairPutsTheCachedTokenizerBack) {
    const std::string corrupt = R"({"1024": "<blank>", "7": "<blank>"})";
    const std::string tokenizerPath =
        platform::testing::LoopbackHub::resolvePath(remote, "main", "latin/560ms/tokenizer.json");
    // The file refused, then missing from the repository altogether.
    for (int round = 0; round < 2; ++round) {
        fs::remove_all(models());
        cacheWithTokenizer(corrupt);
        // The fault is set up only now because filling the cache downloads the tokenizer too. For
        // the same reason the round that removes the file from the hub comes last.
        if (round == 0)
            hub.scriptFaults(tokenizerPath, {platform::testing::HubFault::status(404)});
        else
            hub.removeResource(tokenizerPath);
        const LoggedRun run = logged([&] { return Manager::downloadVariant("fr", 560, models()).string(); });
        // A failed repair is not a failed download: the call still returns the variant's path.
        EXPECT_EQ(run.outcome, variant().string()) << round;
        EXPECT_EQ(readFile(variant() / "tokenizer.json"), corrupt) << round;
        EXPECT_FALSE(fs::exists(variant() / "tokenizer.json.corrupt")) << round;
        if (!run.messages) continue;
        const auto lines = run.of(category);
        // Stops here when nothing was logged, since back() on an empty vector is undefined. The
        // text between the parentheses is left unchecked, as it depends on the error.
        ASSERT_FALSE(lines.empty()) << round;
        EXPECT_EQ(lines.back().rfind("Could not re-download tokenizer.json (", 0), 0u) << lines.back();
        EXPECT_TRUE(lines.back().ends_with("); keeping the cached copy")) << lines.back();
    }
}

TEST_F(MultilingualDownloadTest, AHostThatCannotRunTheModelsGetsTheVariantAndThenTheRefusal) {
    PlatformSupport::setCanRunModelsOnThisHost([] { return false; });
    // The refusal comes after the download, so the variant is on disk although the call throws.
    EXPECT_EQ(failure([&] { Manager::downloadAndPreloadShared("de", 560, models()); }),
              "Nemotron multilingual int8 streaming models require Apple Silicon (ANE).");
    EXPECT_TRUE(fs::exists(variant() / "metadata.json"));
}

} // namespace
} // namespace korvane::testing
