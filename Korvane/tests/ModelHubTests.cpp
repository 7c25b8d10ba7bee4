/*
 * Checks what ModelHub::loadWithRecovery does when the caller's load function throws. Depending on
 * the failure it either passes the error on with the cache untouched, or deletes the cache folder,
 * downloads it again and runs the load a second time; if that fails too, it compares the cached
 * sizes with the hub's listing and logs a diagnosis. The load functions count their own calls, so
 * the tests can tell one attempt from two. Two tests script the hub through FakeHub, and two
 * repeat the main paths with the real client and a loopback server.
 */
#include "Korvane/ModelHub/DownloadError.h"
#include "Korvane/ModelHub/ModelCachePreservingError.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/ModelHub/ModelHubRemote.h"
#include "Korvane/ModelHub/ModelNames.h"
#include "Korvane/Shared/CancellationError.h"
#include "ModelHubTestSupport.h"
#include "StandardStreamCapture.h"
#include "platform/coreml/MLModelError.h"
#include "platform/crypto/Digest.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/TestFiles.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <new>

namespace fs = std::filesystem;
using korvane::DownloadConfig;
using korvane::DownloadError;
using korvane::DownloadProgress;
using korvane::ModelHub;
using korvane::ModelHubRemote;
using korvane::RemoteFile;
using korvane::Repo;
using korvane::testing::FakeHub;
using korvane::testing::ModelHubOnlineTest;
using korvane::testing::StandardStreamCapture;
using korvane::testing::writeText;
using korvane::testing::writeTinyBundle;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModelError;
using platform::testing::TemporaryDirectory;

namespace {

// An error that states for itself whether the cache should survive. The flag also picks the
// message, so the log shows which variant was thrown.
class PreservingFailure : public std::runtime_error, public korvane::ModelCachePreservingError {
public:
    explicit PreservingFailure(bool preserve)
        : std::runtime_error(preserve ? "outside the cache" : "maybe the cache"), preserve_(preserve) {}
    bool shouldPreserveModelCache() const override { return preserve_; }

private:
    bool preserve_;
};

} // namespace

TEST(ModelHubTest, TheFailureDecidesWhetherTheCacheIsDeletedFetchedAgainAndLoadedOnceMore) {
    // One failure of the first load and the reaction expected to it: repaired means purge,
    // download and second load, and warning is a part of the text that must be logged.
    struct Case {
        const char* name;
        bool offline;
        std::function<void()> fail;
        bool repaired;
        std::string warning;
        // What the hub publishes as the content of "vocab.txt"; nothing: the
        // listing is refused.
        std::optional<std::string> publishedContent = std::nullopt;
    };
    // Offline mode, cancellation, network stalls, unsupported operations, lack of memory and
    // errors that ask for preservation all keep the cache. An unreadable program, or an error that
    // declines preservation, leads to a repair. The two last cases differ only in what the hub
    // publishes: "cached" equals the file on disk and blocks the repair, while "published" differs
    // and allows it.
    const std::vector<Case> cases{
        {"offline", true, [] { throw std::runtime_error("broken"); }, false,
         "Offline mode: load failed and re-download blocked. broken"},
        {"cancelled", false, [] { throw korvane::CancellationError(); }, false, ""},
        {"transient", false, [] { throw DownloadError::stalled("a.bin", 120); }, false,
         "Load failed with transient network error; preserving model cache for resume. Download of a.bin stalled"},
        {"unsupported operation", false,
         [] { throw MLModelError(MLModelError::Code::unsupportedOperation, "Unsupported ML program operation: lstm"); },
         false, "Load failed for a reason outside the model cache; preserving it. Unsupported ML program operation"},
        {"out of memory", false, [] { throw std::bad_alloc(); }, false,
         "Load failed for a reason outside the model cache; preserving it. std::bad_alloc"},
        {"preserving", false, [] { throw PreservingFailure(true); }, false,
         "Load failed for a reason outside the model cache; preserving it. outside the cache"},
        {"not preserving", false, [] { throw PreservingFailure(false); }, true, "First load failed: maybe the cache"},
        {"malformed program", false,
         [] { throw MLModelError(MLModelError::Code::invalidModel, "Invalid ML program: truncated"); }, true,
         "First load failed: Invalid ML program: truncated"},
        // The same failure with files that are byte for byte the pinned ones
        // would come back unchanged from a fresh download.
        {"malformed program matching its pinned digests", false,
         [] { throw MLModelError(MLModelError::Code::invalidModel, "Invalid ML program: truncated"); }, false,
         "Load failed although the cached files match their pinned digests", "cached"},
        {"malformed program differing from its pinned digests", false,
         [] { throw MLModelError(MLModelError::Code::invalidModel, "Invalid ML program: truncated"); }, true,
         "First load failed: Invalid ML program: truncated", "published"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        TemporaryDirectory tmp;
        const fs::path cache = tmp / korvane::testing::v2Folder;
        // This is the one file the load asks for, so the cache counts as complete and no download
        // comes before the first load.
        writeText(cache / "vocab.txt", "cached");
        // No download writes this file again, which makes it the witness for whether the folder
        // was purged.
        writeText(cache / "other.bin", "kept unless repaired");
        FakeHub hub(testCase.offline);
        hub.onDownload = [&](const ModelHubRemote::RepositoryDownload&) { writeText(cache / "vocab.txt", "fresh"); };
        // Cases without published content leave the listing unset, so asking for it throws. The
        // plain malformed program must be repaired all the same: without digests to compare, the
        // cache is not taken as matching.
        if (testCase.publishedContent) {
            platform::crypto::Digest digest = platform::crypto::Digest::sha256();
            digest.update(*testCase.publishedContent);
            // Size and digest both come from the published text, so for "cached" the entry
            // describes the file on disk exactly, six bytes long.
            hub.listing = std::vector<RemoteFile>{
                RemoteFile{"vocab.txt", static_cast<std::int64_t>(testCase.publishedContent->size()),
                           RemoteFile::ContentID::lfsSHA256(digest.finishHex())}};
        }

        int loads = 0;
        // Fails on the first call alone. Any second call succeeds, so the outcome depends entirely
        // on whether recovery tries again.
        auto load = [&] {
            if (++loads == 1) testCase.fail();
            return 42;
        };
        StandardStreamCapture standardError(STDERR_FILENO);
        bool failed = false;
        try {
            // The value of the successful second load has to come back through the recovery
            // unchanged.
            EXPECT_EQ(ModelHub::loadWithRecovery(Repo::parakeetV2, tmp.path(), {"vocab.txt"}, std::nullopt,
                                                 DownloadConfig::defaultConfig, {}, load),
                      42);
        } catch (...) {
            failed = true;
        }
        const std::string warnings = standardError.finish();
        EXPECT_EQ(failed, !testCase.repaired);
        // Taken together, these counts tie the second load to exactly one download and to the
        // removal of the old folder.
        EXPECT_EQ(loads, testCase.repaired ? 2 : 1);
        EXPECT_EQ(hub.downloads.size(), testCase.repaired ? 1u : 0u);
        EXPECT_EQ(fs::exists(cache / "other.bin"), !testCase.repaired);
        // Cancellation has no expected text, and searching for an empty string would succeed
        // whatever was logged.
        if (!testCase.warning.empty()) {
            EXPECT_NE(warnings.find(testCase.warning), std::string::npos) << warnings;
        }
        // This message announces a purge, so it must be absent whenever the cache is kept.
        if (!testCase.repaired) {
            EXPECT_EQ(warnings.find("First load failed"), std::string::npos) << warnings;
        }
        // The repair has to repeat the caller's own request: same repository, directory, names and
        // configuration.
        if (testCase.repaired) {
            const auto& request = hub.downloads.front();
            EXPECT_EQ(request.repo, Repo::parakeetV2);
            EXPECT_EQ(request.directory, tmp.path());
            EXPECT_EQ(request.additionalModelNames, std::set<std::string>{"vocab.txt"});
            EXPECT_EQ(request.config, DownloadConfig::defaultConfig);
        }
    }
}

TEST(ModelHubTest, ASecondFailureLogsWhetherTheCacheIsShorterThanTheHubListsIt) {
    // What the hub lists after two failed loads, and the diagnosis expected from comparing it with
    // the files on disk. An unset listing makes the request for it fail.
    struct Case {
        const char* name;
        Repo repo;
        std::optional<std::vector<RemoteFile>> listing;
        bool cancelledTheSecondTime;
        std::string logged;
    };
    // The download writes a/b with 10 bytes and c.bin with 6. Against a listed size of 20, a/b is
    // reported as 10/20 bytes; against 10 and 6 the cache is intact. The entry of size -1 is not
    // on disk, yet it counts as one of the three matching files and not as truncated. In the
    // sub-folder case the listed path carries the folder name, which must be dropped to find a/b
    // in the cache.
    const std::vector<Case> cases{
        {"truncated", Repo::parakeetV2, std::vector<RemoteFile>{{"a/b", 20, {}}, {"c.bin", 6, {}}}, false,
         "Load still failing and 1 parakeet-tdt-0.6b-v2 file(s) are smaller than their published HuggingFace size "
         "\u2014 the cache is truncated; clear it (ModelHub.clearCache) and re-download: a/b (10/20 bytes)"},
        {"intact", Repo::parakeetV2, std::vector<RemoteFile>{{"a/b", 10, {}}, {"a/b/inner", -1, {}}, {"c.bin", 6, {}}},
         false,
         "Load still failing but all 3 required parakeet-tdt-0.6b-v2 files match their published HuggingFace sizes "
         "\u2014 the download is intact and re-downloading cannot fix this. The model likely cannot run on this "
         "hardware/OS; try a different precision or variant."},
        {"sub-folder", Repo::tamsel3, std::vector<RemoteFile>{{"tamsel-3.0/a/b", 30, {}}}, false,
         "Load still failing and 1 tamsel-3.0 file(s) are smaller than their published HuggingFace size"},
        {"unlisted", Repo::parakeetV2, std::nullopt, false, "Load-failure size diagnosis unavailable: listing refused"},
        {"cancelled", Repo::parakeetV2, std::vector<RemoteFile>{}, true, ""},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        TemporaryDirectory tmp;
        const fs::path cache = tmp / fs::path(korvane::folderName(testCase.repo));
        FakeHub hub;
        hub.listing = testCase.listing;
        // The same bytes are written on both downloads, so the second attempt meets the same sizes
        // as the first.
        hub.onDownload = [&](const ModelHubRemote::RepositoryDownload&) {
            writeText(cache / "a" / "b", "0123456789");
            writeText(cache / "c.bin", "abcdef");
        };
        int loads = 0;
        // Both calls throw. The cancelled case differs on the second call alone, after the purge
        // and the new download have already happened.
        auto load = [&] {
            if (++loads == 2 && testCase.cancelledTheSecondTime) throw korvane::CancellationError();
            throw std::runtime_error("still broken");
        };

        StandardStreamCapture standardError(STDERR_FILENO);
        EXPECT_ANY_THROW(ModelHub::loadWithRecovery(testCase.repo, tmp.path(), {"a/b", "c.bin"}, std::nullopt,
                                                    DownloadConfig::defaultConfig, {}, load));
        const std::string logged = standardError.finish();
        EXPECT_EQ(loads, 2);
        // The cache folder was empty at first and again after the purge.
        EXPECT_EQ(hub.downloads.size(), 2u);
        // A cancelled second load must end without a diagnosis, so the hub is not even asked for a
        // listing.
        if (testCase.cancelledTheSecondTime) {
            EXPECT_TRUE(hub.listings.empty());
            continue;
        }
        EXPECT_NE(logged.find(testCase.logged), std::string::npos) << logged;
        // An ASSERT, because front() on an empty vector would be undefined behaviour.
        ASSERT_EQ(hub.listings.size(), 1u);
        const auto& listing = hub.listings.front();
        EXPECT_EQ(listing.repoRemotePath, korvane::remotePath(testCase.repo));
        EXPECT_EQ(listing.revision, "main");
        // For a repository kept in a sub-folder, the listing starts at that folder and the paths
        // offered to the filter begin with it, as in "tamsel-3.0/a/b".
        const std::string prefix = testCase.repo == Repo::tamsel3 ? "tamsel-3.0/" : "";
        EXPECT_EQ(listing.startingAt, testCase.repo == Repo::tamsel3 ? "tamsel-3.0" : "");
        struct Include {
            std::string path;
            bool isFolder;
            bool included;
        };
        // The filter must let through folders on the way to a required name, the names themselves
        // and everything below them. So "a" is entered for the sake of "a/b", while its sibling
        // "a/c" is left out, and "c.binary" fails although it begins with "c.bin", since names
        // match by whole path components. The filter is called here after the load has ended, so
        // it must not refer to anything that lived only during that call.
        for (const Include& include : std::vector<Include>{{prefix + "a", true, true},
                                                           {prefix + "a/b", false, true},
                                                           {prefix + "a/b/inner", false, true},
                                                           {prefix + "a/b/deeper", true, true},
                                                           {prefix + "a/c", false, false},
                                                           {prefix + "c.bin", false, true},
                                                           {prefix + "c.binary", false, false},
                                                           {prefix + "d", true, false}})
            EXPECT_EQ(listing.include(include.path, include.isFolder), include.included) << include.path;
    }
}

TEST_F(ModelHubOnlineTest, AFirstLoadFailureDeletesTheCacheFetchesItAgainAndLoadsOnceMore) {
    hub.putFile(remote, "main", "a.bin", {"model bytes"});
    const auto run = korvane::testing::runLogged(tmp.path(), [&] {
        int loads = 0;
        // The cache folder starts empty, so a first download comes before the first load and the
        // repair adds a second.
        const int value = ModelHub::loadWithRecovery(Repo::sortformer, models(), {"a.bin"}, "a.bin",
                                                     DownloadConfig::defaultConfig, {}, [&] {
                                                         if (++loads == 1) throw std::runtime_error("unreadable model");
                                                         return 42;
                                                     });
        // Puts the value and the number of attempts into one text, so a single comparison checks
        // both.
        return std::to_string(value) + " after " + std::to_string(loads) + " loads";
    });
    EXPECT_EQ(run.outcome, "42 after 2 loads");
    // One fetch fills the empty cache and the other follows the purge; a repair that kept the old
    // file would leave a single entry.
    EXPECT_EQ(fetched(), (std::vector<std::string>{"a.bin", "a.bin"}));
    EXPECT_EQ(platform::testing::readFile(cache() / "a.bin"), "model bytes");
    // The checks above do not depend on the journal and have already run; what follows needs the
    // captured messages.
    if (!run.messages) GTEST_SKIP() << "no private mount namespace for a journal socket";
    const auto lines = run.of("DownloadUtils");
    const std::vector<std::string> inOrder{
        "Models missing or incomplete in cache at " + cache().string() + ": [\"a.bin\"]",
        "First load failed: unreadable model",
        "Deleting cache and re-downloading\u2026",
        "Successfully deleted corrupted cache at " + cache().string(),
        "Downloaded all required models for sortformer",
    };
    // Each search starts where the previous line was found, so the messages must appear in this
    // order, though others may stand between them. Deletion has to be logged before the final
    // download message.
    auto at = lines.begin();
    for (const std::string& line : inOrder) {
        at = std::find(at, lines.end(), line);
        ASSERT_NE(at, lines.end()) << line;
    }
    // That text belongs to the diagnosis after a second failure, and here the second load
    // succeeded.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.rfind("Load still failing", 0) == 0; }),
              0);
}

TEST_F(ModelHubOnlineTest, ASecondFailureComparesTheCachedSizesWithTheHubsListing) {
    struct Case {
        const char* name;
        bool truncate;
        std::string diagnosis;
    };
    // Both cases use the same hosted files, a/b with 20 bytes and c.bin with 6. The first cuts the
    // cached a/b to 10 bytes, which gives the 10/20 in the message.
    const std::vector<Case> cases{
        {"truncated", true,
         "Load still failing and 1 sortformer file(s) are smaller than their published HuggingFace size \u2014 the "
         "cache is truncated; clear it (ModelHub.clearCache) and re-download: a/b (10/20 bytes)"},
        {"intact", false,
         "Load still failing but all 2 required sortformer files match their published HuggingFace sizes \u2014 the "
         "download is intact and re-downloading cannot fix this. The model likely cannot run on this hardware/OS; "
         "try a different precision or variant."},
    };
    hub.putFile(remote, "main", "a/b", {std::string(20, 'b')});
    hub.putFile(remote, "main", "c.bin", {"cccccc"});
    // Hosted but not required: the intact message must still count two files, not three.
    hub.putFile(remote, "main", "unrelated.bin", {"never listed by the diagnosis"});
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Removes what the previous case left behind, so each one starts with an empty cache,
        // while the hosted files stay.
        fs::remove_all(models());
        const auto run = korvane::testing::runLogged(tmp.path(), [&] {
            int loads = 0;
            ModelHub::loadWithRecovery(Repo::sortformer, models(), {"a/b", "c.bin"}, "a/b",
                                       DownloadConfig::defaultConfig, {}, [&] {
                                           // The file is cut during the second load, after the new
                                           // download. Cutting it on the first call would be
                                           // undone by the purge, and the diagnosis would find
                                           // full sizes.
                                           if (++loads == 2 && testCase.truncate)
                                               fs::resize_file(cache() / "a" / "b", 10);
                                           throw std::runtime_error("still broken");
                                       });
            // Reached only if recovery wrongly reported success, and the outcome check below would
            // then fail.
            return std::string("loaded");
        });
        // The diagnosis is extra logging; the caller must still receive the load's own error.
        EXPECT_EQ(run.outcome, "failed: still broken");
        if (!run.messages) GTEST_SKIP() << "no private mount namespace for a journal socket";
        EXPECT_TRUE(run.logged("DownloadUtils", testCase.diagnosis)) << testCase.name;
    }
}
