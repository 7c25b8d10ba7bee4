/*
 * Checks the upkeep of model folders on disk: finding missing or unfinished entries, removing
 * damaged ones, and deciding by a revision marker whether a folder may be kept for a download. A
 * folder from before the marker can be adopted, which means comparing its files with the
 * repository listing by size and digest, deleting what is not proven, and writing the marker.
 * Small text files stand for models, as only names, sizes and digests count here. Tests of failing
 * permissions run in an unprivileged child, and those that clear all caches first point the
 * environment at a temporary folder.
 */
#include "Korvane/ModelHub/ModelCache.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "StandardStreamCapture.h"
#include "platform/foundation/DomainError.h"
#include "platform/foundation/PosixError.h"
#include "platform/log/testing/JournalCapture.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/TestFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using korvane::ModelCache;
using korvane::RemoteFile;
using korvane::testing::StandardStreamCapture;
using platform::foundation::DomainError;
using platform::testing::readFile;
using platform::testing::TemporaryDirectory;
using platform::testing::writeFile;

namespace {

// Well-known digests of the six bytes "hello\n".
constexpr const char* helloText = "hello\n";
// Git hashes a short header holding the word blob and the length before the contents, so this is
// not the plain SHA-1 of the text.
constexpr const char* helloGitBlob = "ce013625030ba8dba906f756967f9e9ca394464a";
// An LFS id is the SHA-256 of the contents alone.
constexpr const char* helloSha256 = "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03";

// This one file is enough for a folder to count as a complete bundle. The result passes layout
// checks but could not be loaded as a model.
void makeBundle(const fs::path& path) {
    writeFile(path / "coremldata.bin", "data");
}

// The default size is the length of helloText. Tests pass -1 for a listing without a size.
RemoteFile gitBlob(std::string path, std::string id, std::int64_t size = 6) {
    return {std::move(path), size, RemoteFile::ContentID::gitBlobSHA1(std::move(id))};
}

RemoteFile lfs(std::string path, std::string id, std::int64_t size = 6) {
    return {std::move(path), size, RemoteFile::ContentID::lfsSHA256(std::move(id))};
}

// Looks at the entry itself and does not follow links, so a dangling link still counts as present.
// An entry that cannot be examined also counts as present, which keeps missing access from passing
// for a successful deletion.
bool isPresent(const fs::path& path) {
    std::error_code ignored;
    return fs::symlink_status(path, ignored).type() != fs::file_type::not_found;
}

// Returned with its line break, so comparisons can cover the exact bytes of the marker.
std::string marker(const fs::path& cache) {
    return readFile(cache / ".korvane-revision");
}

} // namespace

TEST(ModelCacheTest, IncompleteFilesCoverMissingDamagedAndUnfinishedEntries) {
    TemporaryDirectory tmp;
    const fs::path cache = tmp / "cache";
    makeBundle(cache / "A.mlmodelc");
    makeBundle(cache / "B.mlmodelc");
    // The unfinished download lies two folders down, so the search for partial files has to go
    // through the whole bundle.
    writeFile(cache / "B.mlmodelc" / "weights" / "deep" / "weight.bin.partial", "x");
    makeBundle(cache / "C.mlmodelc");
    // An etag file without its partial file does not make a bundle incomplete, so C must not
    // appear in the result.
    writeFile(cache / "C.mlmodelc" / "weights" / "weight.bin.partial.etag", "etag");
    writeFile(cache / "D.mlmodelc", "a regular file");
    fs::create_directories(cache / "E.mlmodelc");
    writeFile(cache / "vocab.json", "{}");
    makeBundle(cache / "nested" / "G.mlmodelc");

    // Only the names asked for are judged; the broken bundles in the folder do not matter when the
    // list is empty.
    EXPECT_TRUE(ModelCache::incompleteFiles(cache, {}).empty());
    StandardStreamCapture standardError(STDERR_FILENO);
    // The names are given in roughly reverse order to show that the result is sorted. E and D fail
    // for different reasons: E is a folder without its data file, D is a regular file with a
    // bundle's name.
    auto incomplete =
        ModelCache::incompleteFiles(cache, {"vocab.json", "missing.json", "F.mlmodelc", "E.mlmodelc", "D.mlmodelc",
                                            "C.mlmodelc", "B.mlmodelc", "A.mlmodelc", "nested/G.mlmodelc"});
    std::string logged = standardError.finish();
    EXPECT_EQ(incomplete,
              (std::vector<std::string>{"B.mlmodelc", "D.mlmodelc", "E.mlmodelc", "F.mlmodelc", "missing.json"}));
    EXPECT_NE(logged.find("Missing coremldata.bin in E.mlmodelc"), std::string::npos) << logged;
}

TEST(ModelCacheTest, LayoutErrorsCarryKindPathAndText) {
    TemporaryDirectory tmp;
    writeFile(tmp / "file.mlmodelc", "x");
    fs::create_directories(tmp / "empty.mlmodelc");
    makeBundle(tmp / "good.mlmodelc");
    struct Case {
        std::string name;
        long code;
        fs::path path;
        std::string description;
    };
    // The reported path is the entry itself for the first two cases, but the absent data file
    // inside the bundle for the third. The text uses the short name given as the second argument,
    // not the full path.
    const Case cases[] = {
        {"none.mlmodelc", 4, tmp / "none.mlmodelc", "Model file not found: none.mlmodelc"},
        {"file.mlmodelc", 259, tmp / "file.mlmodelc", "Model path is not a directory: file.mlmodelc"},
        {"empty.mlmodelc", 259, tmp / "empty.mlmodelc" / "coremldata.bin",
         "Missing coremldata.bin in model: empty.mlmodelc"},
    };
    for (const Case& c : cases) {
        try {
            ModelCache::validateCompiledModelLayout(tmp / c.name, c.name);
            ADD_FAILURE() << c.name;
        } catch (const DomainError& error) {
            EXPECT_EQ(error.domain(), "NSCocoaErrorDomain");
            EXPECT_EQ(error.code(), c.code);
            EXPECT_EQ(error.filePath(), c.path);
            EXPECT_EQ(std::string(error.what()), c.description);
        }
    }
    EXPECT_NO_THROW(ModelCache::validateCompiledModelLayout(tmp / "good.mlmodelc", "good.mlmodelc"));
    // The code for an absent model must also be recognised by the missing-file check, so that
    // callers can tell this case from a damaged bundle.
    EXPECT_TRUE(ModelCache::isMissingFile(
        std::make_exception_ptr(DomainError("NSCocoaErrorDomain", 4, "Model file not found: none.mlmodelc"))));
}

// Only existence counts here: the empty c.mlmodelc is not reported, although incompleteFiles would
// list such a folder.
TEST(ModelCacheTest, MissingModelsAreSorted) {
    TemporaryDirectory tmp;
    writeFile(tmp / "b.json", "{}");
    fs::create_directories(tmp / "c.mlmodelc");
    EXPECT_EQ(ModelCache::missingModels(tmp.path(), {"z.bin", "b.json", "c.mlmodelc", "a/y.bin"}),
              (std::vector<std::string>{"a/y.bin", "z.bin"}));
}

TEST(ModelCacheTest, PurgeRemovesEntriesWithTheirPartialFiles) {
    TemporaryDirectory tmp;
    const fs::path cache = tmp / "cache";
    makeBundle(cache / "Encoder.mlmodelc");
    writeFile(cache / "Encoder.mlmodelc.partial", "p");
    // Only the leftover exists, not vocab.json itself. The purge must still remove it.
    writeFile(cache / "vocab.json.partial.etag", "e");
    writeFile(cache / "keep.json", "{}");

    StandardStreamCapture standardError(STDERR_FILENO);
    ModelCache::purgeCorruptedFiles({"Encoder.mlmodelc", "vocab.json", "never-there.bin"}, cache);
    ModelCache::purgeCorruptedCache(tmp / "no-such-cache");
    // Neither the successful removals nor the two names that do not exist may write to standard
    // error.
    EXPECT_EQ(standardError.finish(), "");
    EXPECT_FALSE(isPresent(cache / "Encoder.mlmodelc"));
    EXPECT_FALSE(isPresent(cache / "Encoder.mlmodelc.partial"));
    EXPECT_FALSE(isPresent(cache / "vocab.json.partial.etag"));
    // A purge by name leaves the other entries of the folder alone; only the purge of the whole
    // cache below takes this file too.
    EXPECT_TRUE(isPresent(cache / "keep.json"));

    ModelCache::purgeCorruptedCache(cache);
    EXPECT_FALSE(isPresent(cache));
}

TEST(ModelCacheTest, PurgeLogsWhatItRemoved) {
    TemporaryDirectory tmp;
    const fs::path cache = tmp / "cache";
    writeFile(cache / "a.bin", "a");
    platform::testing::ScopedEnvironment environment;
    // clearAllCaches works on the folders these variables lead to. Without the redirection the
    // test would delete the model caches of whoever runs it.
    environment.set("HOME", (tmp / "home").string());
    environment.set("XDG_DATA_HOME", (tmp / "data").string());
    auto capture = platform::log::testing::captureJournal([&] {
        ModelCache::purgeCorruptedFiles({"a.bin", "b.bin"}, cache);
        ModelCache::purgeCorruptedCache(cache);
        korvane::ModelHub::clearAllCaches();
    });
    if (!capture) GTEST_SKIP() << "no private mount namespace for a journal socket";
    std::vector<std::string> messages;
    for (auto& entry : capture->entries) {
        EXPECT_EQ(entry["LOG_CATEGORY"], "DownloadUtils");
        messages.push_back(entry["MESSAGE"]);
    }
    // The whole list is compared, so order counts and extra messages fail the test. The absent
    // b.bin therefore has to be passed over without a message.
    EXPECT_EQ(messages, (std::vector<std::string>{"Deleted corrupted cache entry at " + (cache / "a.bin").string(),
                                                  "Successfully deleted corrupted cache at " + cache.string(),
                                                  "All model caches cleared"}));
}

TEST(ModelCacheTest, PurgeFailuresAreLoggedAndTheRestGoesOn) {
    TemporaryDirectory tmp;
    // The child runs as another user and needs to get through this folder to reach the cache.
    fs::permissions(tmp.path(), fs::perms::all, fs::perm_options::add);
    const fs::path cache = tmp / "cache";
    writeFile(cache / "locked" / "inner.bin", "x");
    writeFile(cache / "free.bin", "y");
    // Deleting an entry takes write permission on the folder that holds it. This opens the cache
    // folder itself, so free.bin can go, but not locked, whose inner.bin therefore cannot be
    // removed.
    fs::permissions(cache, fs::perms::all, fs::perm_options::add);

    int status = platform::testing::runAsUnprivilegedUser([&] {
        StandardStreamCapture standardError(STDERR_FILENO);
        // The entry that fails comes first, so free.bin disappears only if the purge goes on after
        // the failure. The exit codes tell the checks apart: 1 and 2 for a missing log line, 3 for
        // free.bin still being there.
        ModelCache::purgeCorruptedFiles({"locked", "free.bin"}, cache);
        ModelCache::purgeCorruptedCache(cache / "locked");
        std::string logged = standardError.finish();
        if (logged.find("Failed to delete " + (cache / "locked").string() + ": ") == std::string::npos) return 1;
        if (logged.find("Failed to delete cache: ") == std::string::npos) return 2;
        return isPresent(cache / "free.bin") ? 3 : 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(isPresent(cache / "locked" / "inner.bin"));
}

TEST(ModelCacheTest, RevisionMarkerDecidesWhetherTheFolderIsKept) {
    const std::string pinned = "0123456789abcdef0123456789abcdef01234567";
    struct Case {
        const char* label;
        std::optional<std::string> marker;
        std::string revision;
        bool kept;
    };
    // White space around the marker is ignored, but letter case counts. A pinned revision needs a
    // matching marker, while main needs there to be none, so a folder left by a pinned download is
    // not reused for main.
    const Case cases[] = {
        {"matching marker with padding", pinned + "\n\n  \n", pinned, true},
        {"marker of another revision", std::string("fedcba9876543210fedcba9876543210fedcba98\n"), pinned, false},
        {"marker in other letter case", "0123456789ABCDEF0123456789ABCDEF01234567\n", pinned, false},
        {"marker that is not UTF-8", std::string("\xff\xfe\n"), pinned, false},
        {"no marker, pinned revision", std::nullopt, pinned, false},
        {"no marker, main", std::nullopt, "main", true},
        {"pinned marker, main", pinned + "\n", "main", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TemporaryDirectory tmp;
        const fs::path cache = tmp / "repo";
        writeFile(cache / "model.bin", "weights");
        if (c.marker) writeFile(cache / ".korvane-revision", *c.marker);

        // Asked before the preparation, which may delete the folder's contents or write a new
        // marker and so change the answer.
        EXPECT_EQ(ModelCache::revisionMarkerMatches(cache, c.revision), c.kept);
        ModelCache::prepareForDownload(cache, c.revision);
        EXPECT_TRUE(fs::is_directory(cache));
        EXPECT_EQ(isPresent(cache / "model.bin"), c.kept);
        if (c.kept && c.marker) {
            // A marker that matches is not rewritten: the padding of the first case must still be
            // there.
            EXPECT_EQ(marker(cache), *c.marker);
        } else if (!c.kept && c.revision == "main") {
            EXPECT_FALSE(isPresent(cache / ".korvane-revision"));
        } else if (!c.kept) {
            // The new marker is the bare revision and one line break, whatever the old one looked
            // like.
            EXPECT_EQ(marker(cache), c.revision + "\n");
        }
    }

    TemporaryDirectory tmp;
    // A missing folder is created along with its parents. For a pinned revision the marker is
    // written at once, so the next call finds a match and keeps what was downloaded; main gets no
    // marker.
    ModelCache::prepareForDownload(tmp / "new" / "repo", pinned);
    EXPECT_EQ(marker(tmp / "new" / "repo"), pinned + "\n");
    ModelCache::prepareForDownload(tmp / "fresh", "main");
    EXPECT_TRUE(fs::is_directory(tmp / "fresh"));
    EXPECT_FALSE(isPresent(tmp / "fresh" / ".korvane-revision"));
}

TEST(ModelCacheTest, LegacyContentsOfAnUnmarkedFolder) {
    TemporaryDirectory tmp;
    const fs::path cache = tmp / "repo";
    makeBundle(cache / "A.mlmodelc");
    makeBundle(cache / "sub" / "B.mlmodelc");
    writeFile(cache / "sub" / "B.mlmodelc" / "weights" / "weight.bin", "w");
    writeFile(cache / "vocab.json", "{}");
    writeFile(cache / ".hidden", "h");
    writeFile(cache / "sub" / "config.json", "{}");
    // Leftovers of a download are not contents and appear in neither set, and an empty folder is
    // left out too.
    writeFile(cache / "vocab.json.partial", "p");
    writeFile(cache / "vocab.json.partial.etag", "e");
    fs::create_directories(cache / "emptyFolder");

    const std::string pinned = "0123456789abcdef0123456789abcdef01234567";
    auto contents = ModelCache::legacyCacheContents(cache, pinned);
    ASSERT_TRUE(contents);
    // Bundles are listed as a whole: weight.bin inside sub/B.mlmodelc does not show up among the
    // files. Hidden files do.
    EXPECT_EQ(contents->bundles, (std::set<std::string>{"A.mlmodelc", "sub/B.mlmodelc"}));
    EXPECT_EQ(contents->files, (std::set<std::string>{".hidden", "sub/config.json", "vocab.json"}));

    // There is nothing to report for main, for a folder that does not exist, or for one that
    // already has a marker. These are empty optionals, not empty sets.
    EXPECT_FALSE(ModelCache::legacyCacheContents(cache, "main"));
    EXPECT_FALSE(ModelCache::legacyCacheContents(tmp / "missing", pinned));
    writeFile(cache / ".korvane-revision", pinned + "\n");
    EXPECT_FALSE(ModelCache::legacyCacheContents(cache, pinned));

    makeBundle(tmp / "Solo.mlmodelc");
    // When the cache folder is itself a bundle, it is listed under the empty relative path. In
    // this case its files are listed as well, unlike those of a bundle inside the folder.
    auto solo = ModelCache::legacyCacheContents(tmp / "Solo.mlmodelc", pinned);
    ASSERT_TRUE(solo);
    EXPECT_EQ(solo->bundles, (std::set<std::string>{""}));
    EXPECT_EQ(solo->files, (std::set<std::string>{"coremldata.bin"}));
}

TEST(ModelCacheTest, AdoptionKeepsProvenFilesAndDropsTheRest) {
    TemporaryDirectory tmp;
    const fs::path cache = tmp / "repo";
    const std::string pinned = "0123456789abcdef0123456789abcdef01234567";
    // The wrong ids have the right length and only valid digits, so it is the comparison of
    // digests that turns them down, not the check of their form.
    const std::string wrongBlob = "0000000000000000000000000000000000000000";
    const std::string wrongSha = std::string(64, 'a');

    writeFile(cache / "vocab.json", helloText);         // git blob, right
    writeFile(cache / "config.json", helloText);        // git blob, wrong id
    writeFile(cache / "weights.bin", helloText);        // LFS, right
    writeFile(cache / "tables.bin", helloText);         // LFS, wrong id
    writeFile(cache / "upper.json", helloText);         // git blob in upper case
    writeFile(cache / "unsized.json", helloText);       // git blob, no listed size
    writeFile(cache / "short.id", helloText);           // LFS id of 63 digits
    writeFile(cache / ".stray", "not listed");          // hidden and unlisted
    writeFile(cache / "vocab.json.partial", "p");       // leftovers of a proven file
    writeFile(cache / "config.json.partial.etag", "e"); // leftovers of a removed file
    writeFile(cache / "Good.mlmodelc" / "coremldata.bin", helloText);
    writeFile(cache / "Good.mlmodelc" / "weights" / "weight.bin", helloText);
    writeFile(cache / "Bad.mlmodelc" / "coremldata.bin", helloText);
    // One changed file condemns the whole bundle: its coremldata.bin matches the listing but has
    // to go as well.
    writeFile(cache / "Bad.mlmodelc" / "weights" / "weight.bin", "changed");
    // What is on disk matches, but the listing also names missing.bin, so the bundle is incomplete
    // and dropped.
    writeFile(cache / "Gone.mlmodelc" / "coremldata.bin", helloText);
    writeFile(cache / "Unlisted.mlmodelc" / "coremldata.bin", helloText);
    writeFile(tmp / "outside.bin", "outside");

    std::string upper = helloGitBlob;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The last entries try paths that are empty, absolute, lead out of the folder or name a file
    // in a second way. They carry a wrong id, so following one would delete its target:
    // outside.bin would vanish, or vocab.json despite its correct first entry. Upper-case ids and
    // a size of -1 are accepted.
    const std::vector<RemoteFile> listing = {
        gitBlob("vocab.json", helloGitBlob),
        gitBlob("config.json", wrongBlob),
        lfs("weights.bin", helloSha256),
        lfs("tables.bin", wrongSha),
        gitBlob("upper.json", upper),
        gitBlob("unsized.json", helloGitBlob, -1),
        lfs("short.id", std::string(helloSha256).substr(0, 63)),
        gitBlob("Good.mlmodelc/coremldata.bin", helloGitBlob),
        lfs("Good.mlmodelc/weights/weight.bin", helloSha256),
        gitBlob("Bad.mlmodelc/coremldata.bin", helloGitBlob),
        lfs("Bad.mlmodelc/weights/weight.bin", helloSha256),
        gitBlob("Gone.mlmodelc/coremldata.bin", helloGitBlob),
        gitBlob("Gone.mlmodelc/missing.bin", helloGitBlob),
        gitBlob("../outside.bin", wrongBlob),
        gitBlob("/etc/hostname", wrongBlob),
        gitBlob("./vocab.json", wrongBlob),
        gitBlob("", wrongBlob),
        {"no-id.json", 6, std::nullopt},
    };
    ModelCache::adoptLegacyCache(cache, pinned, listing, std::nullopt);

    for (const char* kept : {"vocab.json", "weights.bin", "upper.json", "unsized.json", "Good.mlmodelc/coremldata.bin",
                             "Good.mlmodelc/weights/weight.bin"})
        EXPECT_TRUE(isPresent(cache / kept)) << kept;
    // Partial files go even when the finished file next to them was proven, as with vocab.json.
    for (const char* removed : {"config.json", "tables.bin", "short.id", ".stray", "vocab.json.partial",
                                "config.json.partial.etag", "Bad.mlmodelc", "Gone.mlmodelc", "Unlisted.mlmodelc"})
        EXPECT_FALSE(isPresent(cache / removed)) << removed;
    EXPECT_EQ(readFile(tmp / "outside.bin"), "outside");
    EXPECT_EQ(marker(cache), pinned + "\n");
    // Once marked, the folder is kept as it is for the download.
    ModelCache::prepareForDownload(cache, pinned);
    EXPECT_TRUE(isPresent(cache / "vocab.json"));
}

TEST(ModelCacheTest, AdoptionWithASubFolderAndABundleAsTheCacheFolder) {
    TemporaryDirectory tmp;
    const std::string pinned = "0123456789abcdef0123456789abcdef01234567";
    const fs::path cache = tmp / "kokoro" / "ANE";
    writeFile(cache / "vocab.json", helloText);
    // Listing paths start at the repository root while the cache folder holds only ANE. The
    // sub-folder name is taken off first, so ANE/vocab.json is compared with vocab.json in the
    // folder.
    ModelCache::adoptLegacyCache(cache, pinned, {gitBlob("ANE/vocab.json", helloGitBlob)}, "ANE");
    EXPECT_TRUE(isPresent(cache / "vocab.json"));

    const fs::path bundle = tmp / "Solo.mlmodelc";
    writeFile(bundle / "coremldata.bin", helloText);
    writeFile(bundle / "weights" / "weight.bin", "changed");
    // The folder is one bundle, so the changed weight takes the intact coremldata.bin with it. The
    // folder itself stays, with nothing but the new marker.
    ModelCache::adoptLegacyCache(bundle, pinned,
                                 {gitBlob("coremldata.bin", helloGitBlob), lfs("weights/weight.bin", helloSha256)},
                                 std::nullopt);
    EXPECT_FALSE(isPresent(bundle / "coremldata.bin"));
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(bundle)) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<fs::path>{".korvane-revision"});

    // Nothing to adopt: a "main" folder or a marked one is left alone.
    writeFile(tmp / "plain" / "x.bin", "x");
    // The listing does not name x.bin, so with a pinned revision it would be removed.
    ModelCache::adoptLegacyCache(tmp / "plain", "main", {gitBlob("y.bin", helloGitBlob)}, std::nullopt);
    EXPECT_TRUE(isPresent(tmp / "plain" / "x.bin"));
    EXPECT_FALSE(isPresent(tmp / "plain" / ".korvane-revision"));
}

TEST(ModelCacheTest, MalformedIdsAreNeverHashed) {
    // The file cannot be read by the unprivileged child, so hashing it would
    // fail the adoption; a malformed id must be turned down before that.
    TemporaryDirectory tmp;
    fs::permissions(tmp.path(), fs::perms::all, fs::perm_options::add);
    const std::string pinned = "0123456789abcdef0123456789abcdef01234567";
    struct Case {
        RemoteFile file;
        bool hashed;
    };
    const Case cases[] = {
        {lfs("a.bin", std::string(helloSha256).substr(0, 63)), false},
        {lfs("a.bin", std::string(helloSha256) + "0"), false},
        {gitBlob("a.bin", std::string(helloGitBlob).substr(0, 39) + "g"), false},
        {gitBlob("a.bin", std::string(helloGitBlob).substr(0, 39)), false},
        {gitBlob("a.bin", "ce013625030ba8dba906f756967f9e9ca394464\u0430"), false},
        {gitBlob("a.bin", helloGitBlob, 7), false},
        {lfs("a.bin", helloSha256), true},
        {gitBlob("a.bin", helloGitBlob), true},
    };
    int index = 0;
    for (const Case& c : cases) {
        // Each case has a folder of its own, since an adoption removes files and leaves a marker
        // that would switch off the next one.
        const fs::path cache = tmp / ("repo" + std::to_string(index++));
        writeFile(cache / "a.bin", helloText);
        fs::permissions(cache / "a.bin", fs::perms::none);
        // The child must be able to delete the unreadable file and write the marker; both depend
        // on the folder's permissions, not on those of the file.
        fs::permissions(cache, fs::perms::all, fs::perm_options::add);
        int status = platform::testing::runAsUnprivilegedUser([&] {
            try {
                ModelCache::adoptLegacyCache(cache, pinned, {c.file}, std::nullopt);
                return isPresent(cache / "a.bin") ? 3 : 0;
            } catch (const platform::foundation::PosixError& error) {
                // Being refused access means that the file was opened for hashing. The other codes
                // are 0 for turned down and deleted, 3 for kept, and 2 for a different error.
                return error.code() == EACCES ? 1 : 2;
            }
        });
        EXPECT_EQ(status, c.hashed ? 1 : 0) << c.file.contentID->value;
    }
}

TEST(ModelCacheTest, BlockingFileInsideTheCacheIsReplaced) {
    TemporaryDirectory tmp;
    const fs::path cache = tmp / "models" / "repo";
    writeFile(cache / "sub", "stray file");
    StandardStreamCapture standardError(STDERR_FILENO);
    // The second argument marks the boundary: a regular file in the way may be deleted only at or
    // below that folder. Here sub is such a file and gives way to a folder.
    ModelCache::createDirectoryRobustly(cache / "sub" / "deeper", cache);
    std::string logged = standardError.finish();
    EXPECT_TRUE(fs::is_directory(cache / "sub" / "deeper"));
    EXPECT_NE(logged.find("Removing file blocking directory creation: " + (cache / "sub").string()), std::string::npos)
        << logged;

    // The cache folder itself may be replaced as well.
    writeFile(tmp / "models" / "other", "stray file");
    ModelCache::createDirectoryRobustly(tmp / "models" / "other" / "x", tmp / "models" / "other");
    EXPECT_TRUE(fs::is_directory(tmp / "models" / "other" / "x"));

    // An existing folder is left as it is.
    ModelCache::createDirectoryRobustly(cache / "sub", cache);
    EXPECT_TRUE(fs::is_directory(cache / "sub" / "deeper"));
}

TEST(ModelCacheTest, BlockingFileOutsideTheCacheIsLeftAndTheCallFails) {
    TemporaryDirectory tmp;
    writeFile(tmp / "models", "someone else's file");
    const fs::path cache = tmp / "models" / "repo";
    // The file in the way is a parent of the cache folder, so it lies beyond the boundary and must
    // survive.
    EXPECT_THROW(ModelCache::createDirectoryRobustly(cache / "sub", cache), DomainError);
    EXPECT_EQ(readFile(tmp / "models"), "someone else's file");

    // A link inside the cache does not lead the replacement outside it.
    writeFile(tmp / "outside" / "file", "outside content");
    const fs::path linked = tmp / "linked";
    fs::create_directories(linked);
    fs::create_directory_symlink(tmp / "outside", linked / "link");
    try {
        // By its name the path lies below linked, but the link leads to outside/file. Comparing
        // names alone would delete that file, so the boundary has to hold for the place the path
        // really leads to.
        ModelCache::createDirectoryRobustly(linked / "link" / "file" / "sub", linked);
        ADD_FAILURE() << "created a folder through a file outside the cache";
    } catch (const DomainError& error) {
        EXPECT_EQ(error.code(), ENOTDIR);
        EXPECT_NE(std::string(error.what()).find("outside the model cache"), std::string::npos);
    }
    EXPECT_EQ(readFile(tmp / "outside" / "file"), "outside content");
}

TEST(ModelCacheTest, UndersizedFiles) {
    TemporaryDirectory tmp;
    const fs::path cache = tmp / "repo";
    writeFile(cache / "short.bin", "abc");
    writeFile(cache / "whole.bin", "abcdef");
    writeFile(cache / "nested" / "b.bin", "");
    writeFile(tmp / "outside.bin", "abc");
    // A missing file counts as 0 bytes. Entries with a size of 0 or -1 give nothing to compare
    // with, and paths that leave the folder are skipped, although outside.bin with 3 of 10 bytes
    // would otherwise qualify.
    const std::vector<RemoteFile> listing = {
        {"a.bin", 10, std::nullopt},          {"short.bin", 6, std::nullopt},
        {"whole.bin", 6, std::nullopt},       {"sub/nested/b.bin", 4, std::nullopt},
        {"empty.bin", 0, std::nullopt},       {"unsized.bin", -1, std::nullopt},
        {"../outside.bin", 10, std::nullopt}, {"/etc/hostname", 1'000'000, std::nullopt},
    };
    // The sub-folder prefix is taken off where a path has it, so sub/nested/b.bin is reported as
    // nested/b.bin; the other paths are used as they are. The result is sorted.
    EXPECT_EQ(ModelCache::undersizedFiles(listing, cache, "sub"),
              (std::vector<std::string>{"a.bin (0/10 bytes)", "nested/b.bin (0/4 bytes)", "short.bin (3/6 bytes)"}));
}

TEST(ModelCacheTest, MissingFileErrors) {
    using platform::foundation::PosixError;
    // Puts an error inside another whose own code does not count as a missing file, so a positive
    // answer can come only from the inner one.
    auto wrap = [](std::exception_ptr inner) {
        return std::make_exception_ptr(DomainError("NSCocoaErrorDomain", 512, "outer", inner));
    };
    struct Case {
        std::exception_ptr error;
        bool missing;
        const char* label;
    };
    // Code and domain are judged together: 2 is the value of ENOENT, but under another domain it
    // means nothing. With nested errors the search goes down through every level, and an unrelated
    // error at the bottom gives no match.
    const Case cases[] = {
        {std::make_exception_ptr(DomainError("NSCocoaErrorDomain", 4, "x")), true, "Cocoa 4"},
        {std::make_exception_ptr(DomainError("NSCocoaErrorDomain", 260, "x")), true, "Cocoa 260"},
        {std::make_exception_ptr(DomainError("NSCocoaErrorDomain", 259, "x")), false, "Cocoa 259"},
        {std::make_exception_ptr(PosixError(ENOENT)), true, "POSIX ENOENT"},
        {std::make_exception_ptr(fs::filesystem_error("x", std::make_error_code(std::errc::no_such_file_or_directory))),
         true, "filesystem ENOENT"},
        {std::make_exception_ptr(PosixError(EACCES)), false, "POSIX EACCES"},
        {wrap(wrap(std::make_exception_ptr(PosixError(ENOENT)))), true, "two levels down"},
        {wrap(std::make_exception_ptr(std::runtime_error("x"))), false, "plain failure below"},
        {std::make_exception_ptr(DomainError("Other", 2, "x")), false, "code 2 of another domain"},
    };
    for (const Case& c : cases) EXPECT_EQ(ModelCache::isMissingFile(c.error), c.missing) << c.label;
}

TEST(ModelHubTest, ClearingCaches) {
    TemporaryDirectory tmp;
    makeBundle(tmp / "kokoro-82m-coreml" / "ANE" / "KokoroAlbert.mlmodelc");
    makeBundle(tmp / "kokoro-82m-coreml" / "ANE-zh" / "KokoroAlbert.mlmodelc");
    // This repository's folder is one of two below a shared parent, so only ANE may go and ANE-zh
    // must stay. The call after it has nothing to delete and must not fail.
    korvane::ModelHub::clearCache(korvane::Repo::raruraVav, tmp.path());
    korvane::ModelHub::clearCache(korvane::Repo::parakeetV3, tmp.path());
    EXPECT_FALSE(isPresent(tmp / "kokoro-82m-coreml" / "ANE"));
    EXPECT_TRUE(isPresent(tmp / "kokoro-82m-coreml" / "ANE-zh"));

    platform::testing::ScopedEnvironment environment;
    // Both variables are redirected before the first clearAllCaches, which would otherwise reach
    // the real caches of the user.
    environment.set("HOME", (tmp / "home").string());
    environment.set("XDG_DATA_HOME", (tmp / "data").string());
    writeFile(tmp / "data" / "Korvane" / "Models" / "x" / "a.bin", "a");
    writeFile(tmp / "data" / "Korvane" / "keep.json", "{}");
    writeFile(tmp / "home" / ".cache" / "korvane" / "b.bin", "b");
    korvane::ModelHub::clearAllCaches();
    // Under the data folder only Models is removed; the file beside it stays. In the home folder
    // .cache/korvane goes, while .cache, which other programs share, is kept.
    EXPECT_FALSE(isPresent(tmp / "data" / "Korvane" / "Models"));
    EXPECT_TRUE(isPresent(tmp / "data" / "Korvane" / "keep.json"));
    EXPECT_FALSE(isPresent(tmp / "home" / ".cache" / "korvane"));
    EXPECT_TRUE(isPresent(tmp / "home" / ".cache"));

    // Without this variable the data folder falls back to .local/share below HOME, and clearing
    // has to follow it there.
    environment.unset("XDG_DATA_HOME");
    writeFile(tmp / "home" / ".local" / "share" / "Korvane" / "Models" / "c.bin", "c");
    korvane::ModelHub::clearAllCaches();
    EXPECT_FALSE(isPresent(tmp / "home" / ".local" / "share" / "Korvane" / "Models"));
}
