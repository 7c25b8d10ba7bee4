/*
 * Runs model downloads against a loopback hub and compares what was requested, what landed on
 * disk, what progress was reported and what was logged. Most tests host a small repository, start
 * a whole-model or sub-folder download into a temporary folder, then check the hub's request log
 * and the files below the cache. Runs whose log lines matter go through runLogged, which hands
 * back the callback's text and, where the log could be captured, its messages. The last test needs
 * no hub, since it probes the include rule directly with paths.
 */
#include "HubRepositoryFixtures.h"
#include "Korvane/ModelHub/DownloadError.h"
#include "Korvane/ModelHub/ModelCache.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/TestFiles.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

namespace fs = std::filesystem;
using korvane::DownloadConfig;
using korvane::DownloadError;
using korvane::DownloadProgress;
using korvane::ModelHub;
using korvane::Repo;
using korvane::testing::hostFiles;
using korvane::testing::HubSettings;
using korvane::testing::linesOf;
using korvane::testing::LoggedRun;
using korvane::testing::progressLines;
using korvane::testing::RepositoryFiles;
using korvane::testing::runLogged;
using korvane::testing::tinyBundleFiles;
using platform::testing::HubFault;
using platform::testing::HubHold;
using platform::testing::LoopbackHub;
using platform::testing::TemporaryDirectory;

namespace {

// The log category the tests filter on, so that messages logged under other categories do not
// disturb the comparisons.
const std::string hubCategory = "DownloadUtils";

std::string readText(const fs::path& path) {
    return platform::testing::readFile(path);
}

// Plants a cache on disk before a download, to show what the downloader keeps, replaces or
// removes.
void writeFiles(const fs::path& folder, const RepositoryFiles& files) {
    for (const auto& [path, content] : files) korvane::testing::writeText(folder / path, content);
}

// With remote "r", revision "main" and folder "voices/skip" this gives
// "/api/models/r/tree/main/voices/skip". An empty folder adds no slash, so the result names the
// root listing, and the two kinds can be counted apart.
std::string listingPath(std::string_view remote, std::string_view revision, std::string_view folder = "") {
    std::string path = "/api/models/" + std::string(remote) + "/tree/" + std::string(revision);
    if (!folder.empty()) path += "/" + std::string(folder);
    return path;
}

// The repository paths of the files requested from the hub.
std::vector<std::string> fetchedPaths(const LoopbackHub& hub, std::string_view remote, std::string_view revision) {
    // The closing slash keeps a revision that merely starts with the same letters from matching.
    const std::string prefix = "/" + std::string(remote) + "/resolve/" + std::string(revision) + "/";
    std::vector<std::string> paths;
    for (const auto& request : hub.requests())
        if (request.path.compare(0, prefix.size(), prefix) == 0) paths.push_back(request.path.substr(prefix.size()));
    // Requests may arrive in any order, so the list is sorted before it is compared. Duplicates
    // stay in, which lets a file fetched twice fail the comparison.
    std::sort(paths.begin(), paths.end());
    return paths;
}

// The files below `folder`, keyed by paths that begin with "<folder>/".
RepositoryFiles filesIn(const fs::path& models, const std::string& folder) {
    // filesBelow gives paths relative to the folder it is handed. Putting the folder name back in
    // front makes the result comparable with the hosted files, whose keys are full repository
    // paths.
    RepositoryFiles files;
    for (const auto& [path, content] : korvane::testing::filesBelow(models / folder))
        files[folder + "/" + path] = content;
    return files;
}

// Compared directly with fetchedPaths, so it relies on the map handing out its keys in sorted
// order.
std::vector<std::string> keysOf(const RepositoryFiles& files) {
    std::vector<std::string> keys;
    for (const auto& [path, content] : files) keys.push_back(path);
    return keys;
}

// Every fraction within [0, ceiling] and never lower than the one before.
void expectRisingWithin(const std::vector<std::string>& lines, double ceiling) {
    // Starting from zero makes a negative first fraction fail as well.
    double last = 0;
    for (const std::string& line : lines) {
        // stod reads the leading number and ignores the rest, so "0.5 downloading 3/3" yields 0.5.
        // A line that does not begin with a number throws and fails the test.
        const double fraction = std::stod(line);
        EXPECT_GE(fraction, last) << line;
        EXPECT_LE(fraction, ceiling) << line;
        last = fraction;
    }
}

// GoogleTest builds a new fixture for each test, so the request log and the temporary folder start
// empty. The order of the members matters: settings is built from hub, so hub has to be declared
// first and is destroyed after it.
class ModelHubDownloadTest : public ::testing::Test {
protected:
    // Only a path; nothing here creates the folder. The offline tests depend on that when they
    // check that it does not exist.
    fs::path models() const { return tmp / "Models"; }

    LoopbackHub hub;
    HubSettings settings{hub};
    TemporaryDirectory tmp;
    const std::string remote{korvane::remotePath(Repo::sortformer)};
};

} // namespace

// Separates three groups of hosted files: those asked for by name, those taken along from the root
// without being named, and those left alone.
TEST_F(ModelHubDownloadTest, FetchesTheRequiredFilesOneAfterAnotherAndOnlyListsThemTheSecondTime) {
    RepositoryFiles files = tinyBundleFiles(tmp / "staging", "d.mlmodelc");
    files["a.bin"] = std::string(10, 'a');
    files["b/c.bin"] = std::string(20, 'c');
    // notes.txt and empty.json are not among the required names, yet both are expected in the
    // cache. loose.bin lies at the same root and is not, so being at the root is not enough.
    files["notes.txt"] = "swept along";
    files["empty.json"] = "";
    files["extra/unwanted.bin"] = "not required";
    files["loose.bin"] = "not required either";
    hostFiles(hub, remote, "main", files);

    // Run twice with the same arguments, first into an empty cache and then into a full one. The
    // reports are turned into text because a logged run hands back its outcome as a string.
    auto download = [&] {
        std::vector<DownloadProgress> reports;
        ModelHub::download(Repo::sortformer, models(), "a.bin", {"b/c.bin", "d.mlmodelc"},
                           DownloadConfig::defaultConfig,
                           [&](const DownloadProgress& progress) { reports.push_back(progress); });
        return progressLines(reports);
    };
    RepositoryFiles wanted = files;
    wanted.erase("extra/unwanted.bin");
    wanted.erase("loose.bin");
    const std::string count = std::to_string(wanted.size());

    const LoggedRun first = runLogged(tmp.path(), download);
    const auto reports = linesOf(first.outcome);
    // An assertion that stops the test, because front and back must not be called on an empty
    // vector.
    ASSERT_GE(reports.size(), 2u) << first.outcome;
    EXPECT_EQ(reports.front(), "0 listing");
    // A whole-model download ends its reports at 0.5, not at 1, even though all files are counted
    // as done. The sub-folder download below goes up to 1.
    EXPECT_EQ(reports.back(), "0.5 downloading " + count + "/" + count);
    expectRisingWithin(reports, 0.5);

    const fs::path cache = models() / "sortformer";
    EXPECT_EQ(korvane::testing::filesBelow(cache), wanted);
    // A download from "main" leaves no revision marker behind. The pinned repository further down
    // does get one.
    EXPECT_FALSE(fs::exists(cache / ".korvane-revision"));
    RepositoryFiles fetched = wanted;
    // An empty file is created without a request. It still belongs to the count in the log and
    // progress lines, so only the list of expected fetches loses it.
    fetched.erase("empty.json");
    EXPECT_EQ(fetchedPaths(hub, remote, "main"), keysOf(fetched));
    // Messages are there only if the log could be captured, so the checks on them are conditional
    // while those on files and requests are not.
    if (first.messages) {
        for (const std::string& line :
             {std::string("Downloading sortformer from HuggingFace..."), "Found " + count + " files to download",
              "Downloaded " + count + "/" + count + " files",
              std::string("Downloaded all required models for sortformer")})
            EXPECT_TRUE(first.logged(hubCategory, line)) << line;
    }

    // Without this the requests of the first run would be counted with those of the second.
    hub.clearRequests();
    const LoggedRun second = runLogged(tmp.path(), download);
    // With nothing left to fetch, the listing report is the only one, and one listing request is
    // the only traffic checked for. The log still gives the full number of files found, including
    // those already present.
    EXPECT_EQ(second.outcome, "0 listing\n");
    EXPECT_TRUE(fetchedPaths(hub, remote, "main").empty());
    EXPECT_EQ(hub.requests(listingPath(remote, "main")).size(), 1u);
    if (second.messages) {
        EXPECT_TRUE(second.logged(hubCategory, "Found " + count + " files to download"));
        EXPECT_TRUE(second.logged(hubCategory, "Downloaded all required models for sortformer"));
    }
}

// With 25 files the lines are due after 10, 20 and 25. The last one shows that a remainder short
// of ten is reported too.
TEST_F(ModelHubDownloadTest, WritesAProgressLineAfterEveryTenthFetchedFileAndTheLast) {
    RepositoryFiles files;
    std::set<std::string> additional;
    for (int index = 1; index <= 25; ++index) {
        char name[32];
        std::snprintf(name, sizeof name, "f%02d.bin", index);
        files[name] = "content of " + std::string(name);
        // The first name is passed as the main argument of the download and the other 24 as the
        // additional set, so together they cover the 25 files.
        if (index > 1) additional.insert(name);
    }
    hostFiles(hub, remote, "main", files);
    const LoggedRun run = runLogged(tmp.path(), [&] {
        ModelHub::download(Repo::sortformer, models(), "f01.bin", additional);
        return std::string("done");
    });
    ASSERT_EQ(run.outcome, "done");
    EXPECT_EQ(korvane::testing::filesBelow(models() / "sortformer"), files);
    // The files have been checked by this point, so a machine that cannot capture the log skips
    // only the rest.
    if (!run.messages) GTEST_SKIP() << "no private mount namespace for a journal socket";
    std::vector<std::string> progressLogLines;
    // The closing message "Downloaded all required models for sortformer" has the same beginning.
    // Asking for " files" as well keeps it out of the list.
    for (const std::string& message : run.of(hubCategory))
        if (message.rfind("Downloaded ", 0) == 0 && message.find(" files") != std::string::npos)
            progressLogLines.push_back(message);
    EXPECT_EQ(progressLogLines,
              (std::vector<std::string>{"Downloaded 10/25 files", "Downloaded 20/25 files", "Downloaded 25/25 files"}));
}

TEST_F(ModelHubDownloadTest, AListedPathThatLeavesTheCacheFolderIsNeverRequestedNorWritten) {
    const std::string oid = "0123456789012345678901234567890123456789";
    // The listing is written by hand so that it can carry a path with ".." and an absolute one
    // beside an ordinary file.
    hub.putResource(listingPath(remote, "main"),
                    {R"([{"type":"file","path":"../escape.json","size":3,"oid":")" + oid +
                         R"("},{"type":"file","path":"/absolute.json","size":3,"oid":")" + oid +
                         R"("},{"type":"file","path":"a.bin","size":1,"oid":")" + oid + R"("}])",
                     std::nullopt, std::nullopt, "application/json"});
    hub.putFile(remote, "main", "a.bin", {"a"});
    ModelHub::download(Repo::sortformer, models(), "a.bin");
    EXPECT_EQ(readText(models() / "sortformer" / "a.bin"), "a");
    EXPECT_FALSE(fs::exists(models() / "escape.json"));
    EXPECT_EQ(fetchedPaths(hub, remote, "main"), std::vector<std::string>{"a.bin"});
    // One listing and one file. Counting all requests also catches a fetch of the other two paths
    // under a URL that fetchedPaths would not recognise.
    EXPECT_EQ(hub.requests().size(), 2u);
}

// The refusal has to come before the listing report, the first request and the creation of the
// models folder, and each of these is checked after the exception.
TEST_F(ModelHubDownloadTest, OfflineModeRefusesBeforeAnythingHappens) {
    ModelHub::setOfflineMode(true);
    std::vector<DownloadProgress> reports;
    try {
        ModelHub::download(Repo::parakeetV3, models(), "int8", {}, DownloadConfig::defaultConfig,
                           [&](const DownloadProgress& progress) { reports.push_back(progress); });
        // Reached only if the download returns without throwing, which would otherwise let the
        // test pass unnoticed.
        ADD_FAILURE() << "downloaded offline";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.kind(), DownloadError::Kind::networkDisabled);
        EXPECT_EQ(std::string(error.what()), "Korvane offline mode: Download(parakeet-tdt-0.6b-v3) blocked");
    }
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_FALSE(fs::exists(models()));
}

// The sub-path is searched first and the repository root is listed only if a plain file was not
// found there. The files land in the cache without the sub-path in front, which is why the
// bundle's own keys serve as the expected result.
TEST_F(ModelHubDownloadTest, PlainFilesMissingBelowTheSubPathAreFoundAtTheRepositoryRoot) {
    const Repo repo = Repo::lseendAmi;
    const std::string lseend(korvane::remotePath(repo));
    // Dereferences the optional, so the repository chosen here must be one that has a sub-path.
    const std::string subPath(*korvane::subPath(repo));
    const fs::path cache = models() / fs::path(korvane::folderName(repo));
    const RepositoryFiles bundle = tinyBundleFiles(tmp / "staging", "Model.mlmodelc");
    struct Case {
        const char* name;
        RepositoryFiles rootFiles;
        RepositoryFiles subPathFiles;
        // How often the root may be listed: once if the vocabulary has to be looked for there, not
        // at all if the sub-path already supplied it.
        std::size_t rootListings;
    };
    // The first case also hosts other/vocab.json, to show that the search at the root does not
    // pick up a file of the same name in a folder. The second hosts two differing copies, to show
    // that the one below the sub-path wins.
    const std::vector<Case> cases{
        {"vocabulary at the root", {{"vocab.json", "[\"a\"]"}, {"other/vocab.json", "no"}}, {}, 1},
        {"vocabulary below the sub-path", {{"vocab.json", "root copy"}}, {{"vocab.json", "[\"b\"]"}}, 0},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        LoopbackHub caseHub;
        // A new hub for each case keeps the listing counts apart. The library has to be pointed at
        // it before the download starts.
        korvane::ModelRegistry::setBaseURL(caseHub.baseURL());
        hostFiles(caseHub, lseend, "main", bundle, subPath);
        hostFiles(caseHub, lseend, "main", testCase.subPathFiles, subPath);
        hostFiles(caseHub, lseend, "main", testCase.rootFiles);
        // A vocabulary left by the case before would already be present and could hide where this
        // one came from.
        fs::remove_all(models());

        // The bundle is asked for as "Model", without its extension, and Model.mlmodelc is what
        // arrives.
        ModelHub::download(repo, models(), "Model", {"vocab.json"});
        EXPECT_EQ(caseHub.requests(listingPath(lseend, "main")).size(), testCase.rootListings);
        const RepositoryFiles& vocabulary = testCase.subPathFiles.empty() ? testCase.rootFiles : testCase.subPathFiles;
        EXPECT_EQ(readText(cache / "vocab.json"), vocabulary.at("vocab.json"));
        EXPECT_FALSE(fs::exists(cache / "other"));
        RepositoryFiles expected = bundle;
        expected["vocab.json"] = vocabulary.at("vocab.json");
        EXPECT_EQ(korvane::testing::filesBelow(cache), expected);
    }
}

// The folder has files but no revision marker. Files whose content matches the pinned revision
// stay, one that differs is replaced, one the hub does not have is removed, and the marker is
// written.
TEST_F(ModelHubDownloadTest, AnUnmarkedPinnedFolderIsAdoptedByContentAndOnlyWhatIsMissingIsFetched) {
    const Repo repo = Repo::vireon25;
    const std::string vireon(korvane::remotePath(repo));
    const std::string pin(korvane::revision(repo));
    RepositoryFiles hosted;
    for (const char* name :
         {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc"})
        hosted.merge(tinyBundleFiles(tmp / "staging", name));
    hosted["parakeet_vocab.json"] = "[\"the hub's\"]";
    hostFiles(hub, vireon, pin, hosted);

    const fs::path cache = models() / fs::path(korvane::folderName(repo));
    RepositoryFiles local;
    for (const auto& [path, content] : hosted)
        if (path.rfind("JointDecisionv3.mlmodelc/", 0) != 0) local[path] = content;
    // The name is right and only the content is old, so a check for mere existence would wrongly
    // keep this file.
    local["parakeet_vocab.json"] = "[\"an older one\"]";
    local["stale.bin"] = "from an older layout";
    writeFiles(cache, local);

    // Called without names, so the set of required files is the repository's own.
    ModelHub::download(repo, models());
    std::vector<std::string> expectedFetches{"parakeet_vocab.json"};
    for (const auto& [path, content] : hosted)
        if (path.rfind("JointDecisionv3.mlmodelc/", 0) == 0) expectedFetches.push_back(path);
    // The vocabulary was put in first, but "J" sorts before "p", and fetchedPaths returns a sorted
    // list.
    std::sort(expectedFetches.begin(), expectedFetches.end());
    EXPECT_EQ(fetchedPaths(hub, vireon, pin), expectedFetches);
    RepositoryFiles expected = hosted;
    // The rest of the expected content comes from the hub's files alone, so a surviving stale.bin
    // would fail the comparison.
    expected[".korvane-revision"] = pin + "\n";
    EXPECT_EQ(korvane::testing::filesBelow(cache), expected);
}

// The names are given as "zz.bin", "b.bin", but the error names b.bin: first means first in sorted
// order, not as written. The file that does exist does not rescue the download.
TEST_F(ModelHubDownloadTest, ARequiredNameStillMissingAfterwardsFailsNamingTheFirst) {
    hub.putFile(remote, "main", "present.bin", {"here"});
    const LoggedRun run = runLogged(tmp.path(), [&] {
        ModelHub::download(Repo::sortformer, models(), "present.bin", {"zz.bin", "b.bin"});
        return std::string("done");
    });
    EXPECT_EQ(run.outcome, "failed: Model file not found: b.bin");
    EXPECT_FALSE(run.logged(hubCategory, "Downloaded all required models for sortformer"));
}

TEST_F(ModelHubDownloadTest, TwoProcessesDownloadingIntoOneCacheFolderEndWithOneVerifiedCopy) {
    RepositoryFiles files = tinyBundleFiles(tmp / "staging", "d.mlmodelc");
    files["a.bin"] = std::string(256 * 1024, 'a');
    files["b.bin"] = std::string(64 * 1024, 'b');
    hostFiles(hub, remote, "main", files);
    // No file is served before both processes have listed the repository,
    // so the second always meets the first at work.
    hub.watchRequests("/" + remote + "/resolve/", HubHold{0, listingPath(remote, "main"), 2, std::chrono::seconds(60)});

    if (!platform::testing::forkedChildMayStartThreads())
        GTEST_SKIP() << "a child forked from this process cannot start threads under ThreadSanitizer";
    std::vector<pid_t> children;
    for (int child = 0; child < 2; ++child) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child must leave through _exit on both paths. Returning or throwing into GoogleTest
        // would make it run the remaining tests and destroy the fixture, including the temporary
        // folder the parent still uses.
        if (pid == 0) {
            try {
                ModelHub::download(Repo::sortformer, models(), "a.bin", {"b.bin", "d.mlmodelc"});
                ::_exit(0);
            } catch (...) {
                ::_exit(1);
            }
        }
        children.push_back(pid);
    }
    // Both children have to be waited for before the files are looked at, since either may still
    // be writing.
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }

    // Both processes list the repository, but each file is requested once between them. A second
    // fetch would show up as a duplicate path.
    EXPECT_EQ(hub.requests(listingPath(remote, "main")).size(), 2u);
    EXPECT_EQ(fetchedPaths(hub, remote, "main"), keysOf(files));
    EXPECT_EQ(korvane::testing::filesBelow(models() / "sortformer"), files);
}

// Here the text carries the folder after the repository name, unlike the whole-model refusal
// above.
TEST_F(ModelHubDownloadTest, SubFolderOfflineModeRefusesWithTheFolderInItsText) {
    ModelHub::setOfflineMode(true);
    std::vector<DownloadProgress> reports;
    try {
        ModelHub::downloadSubdirectory(Repo::sortformer, "voices/en", models(), DownloadConfig::defaultConfig,
                                       [&](const DownloadProgress& progress) { reports.push_back(progress); });
        ADD_FAILURE() << "downloaded offline";
    } catch (const DownloadError& error) {
        EXPECT_EQ(std::string(error.what()), "Korvane offline mode: download(sortformer/voices/en) blocked");
    }
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_FALSE(fs::exists(models()));
}

TEST_F(ModelHubDownloadTest, SubFolderSkipsWhatThePredicateDropsWithoutAskingForIt) {
    const RepositoryFiles files{
        {"voices/a.bin", "aaaa"},          {"voices/deep/b.bin", "bb"},         {"voices/skip/c.bin", "c"},
        {"voices/dropped.bin", "dropped"}, {"voices/present.bin", "the hub's"}, {"other/d.bin", "d"}};
    hostFiles(hub, remote, "main", files);
    // Differs from the hub's copy in content and length and is still expected to survive: a file
    // already present in a sub-folder download is left as it is.
    korvane::testing::writeText(models() / "voices" / "present.bin", "already here");

    std::vector<std::string> asked;
    std::mutex askedMutex;
    ModelHub::downloadSubdirectory(Repo::sortformer, "voices", models(), DownloadConfig::defaultConfig, {},
                                   [&](std::string_view path) {
                                       // The lock keeps calls from different threads from
                                       // corrupting the vector.
                                       std::lock_guard guard(askedMutex);
                                       asked.emplace_back(path);
                                       // True means skip. For a folder this drops everything below
                                       // it, for a file just that file.
                                       return path == "voices/skip" || path == "voices/dropped.bin";
                                   });
    // A dropped folder is not even listed, so its c.bin is unknown to the downloader and does not
    // appear among the paths asked about below.
    EXPECT_TRUE(hub.requests(listingPath(remote, "main", "voices/skip")).empty());
    EXPECT_EQ(fetchedPaths(hub, remote, "main"), (std::vector<std::string>{"voices/a.bin", "voices/deep/b.bin"}));
    EXPECT_EQ(filesIn(models(), "voices"),
              (RepositoryFiles{
                  {"voices/a.bin", "aaaa"}, {"voices/deep/b.bin", "bb"}, {"voices/present.bin", "already here"}}));
    std::sort(asked.begin(), asked.end());
    // Folders are asked about as well as files, and so is a file that is already on disk. The
    // starting folder "voices" is not.
    EXPECT_EQ(asked, (std::vector<std::string>{"voices/a.bin", "voices/deep", "voices/deep/b.bin", "voices/dropped.bin",
                                               "voices/present.bin", "voices/skip"}));
}

// The predicate drops the only file. Zero of zero counts as finished, so the fraction goes
// straight from 0 to 1.
TEST_F(ModelHubDownloadTest, SubFolderWithNothingToFetchReportsListingThenAFinishedEmptyDownload) {
    hostFiles(hub, remote, "main", {{"voices/only.bin", "x"}});
    const LoggedRun run = runLogged(tmp.path(), [&] {
        std::vector<DownloadProgress> reports;
        ModelHub::downloadSubdirectory(
            Repo::sortformer, "voices", models(), DownloadConfig::defaultConfig,
            [&](const DownloadProgress& progress) { reports.push_back(progress); },
            [](std::string_view) { return true; });
        return progressLines(reports);
    });
    EXPECT_EQ(run.outcome, "0 listing\n1 downloading 0/0\n");
    EXPECT_TRUE(fetchedPaths(hub, remote, "main").empty());
    if (run.messages) {
        const auto lines = run.of(hubCategory);
        const auto found = std::find(lines.begin(), lines.end(), "Found 0 files in voices");
        // Both assertions guard the dereference that follows: the line must exist and must not be
        // the last. Being neighbours shows that no count line was logged in between.
        ASSERT_NE(found, lines.end());
        ASSERT_NE(found + 1, lines.end());
        EXPECT_EQ(*(found + 1), "Downloaded voices from sortformer");
    }
}

TEST_F(ModelHubDownloadTest, SubFolderFetchesAsManyFilesAtOnceAsTheLimitAllows) {
    struct Case {
        int limit;
        int files;
        // The smaller of the limit and the number of files, where a limit below one counts as one.
        // So 0 and -2 give 1, a limit of 4 with 3 files gives 3, and a limit of 2 with 5 files
        // gives 2.
        std::size_t expectedPeak;
        HubHold hold;
    };
    // A hold that waits for more requests than may run at once lets each one
    // through after a short wait; one that waits for exactly as many as may
    // run releases them together.
    const std::vector<Case> cases{
        {0, 3, 1, HubHold{2, "", 0, std::chrono::milliseconds(250)}},
        {-2, 2, 1, HubHold{2, "", 0, std::chrono::milliseconds(250)}},
        {4, 3, 3, HubHold{3, "", 0, std::chrono::seconds(20)}},
        {2, 5, 2, HubHold{2, "", 0, std::chrono::seconds(20)}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.limit);
        LoopbackHub caseHub;
        korvane::ModelRegistry::setBaseURL(caseHub.baseURL());
        RepositoryFiles files;
        for (int index = 0; index < testCase.files; ++index)
            files["voices/" + std::to_string(index) + ".bin"] = std::string(100 + index, 'v');
        hostFiles(caseHub, remote, "main", files);
        const std::string prefix = "/" + remote + "/resolve/main/voices/";
        caseHub.watchRequests(prefix, testCase.hold);
        // The cases reuse names such as voices/0.bin. Files left from the case before would be
        // taken as present and not requested, which would lower the peak.
        fs::remove_all(models());

        DownloadConfig config = DownloadConfig::defaultConfig;
        config.maxConcurrentFiles = testCase.limit;
        ModelHub::downloadSubdirectory(Repo::sortformer, "voices", models(), config);
        EXPECT_EQ(caseHub.peakConcurrentRequests(prefix), testCase.expectedPeak);
        EXPECT_EQ(filesIn(models(), "voices"), files);
    }
}

// Eleven files with content and one empty file make 12, so count lines are due after 5, 10 and 12.
TEST_F(ModelHubDownloadTest, SubFolderLogsEveryFifthCompletedFileAndTheLastAndReportsRisingProgress) {
    RepositoryFiles files;
    for (int index = 0; index < 11; ++index)
        files["voices/v" + std::to_string(index) + ".bin"] = std::string(1000 * (index + 1), 'v');
    // Made without a request, and counted like a fetched file.
    files["voices/empty.bin"] = "";
    hostFiles(hub, remote, "main", files);

    const LoggedRun run = runLogged(tmp.path(), [&] {
        std::vector<DownloadProgress> reports;
        std::mutex reportsMutex;
        ModelHub::downloadSubdirectory(Repo::sortformer, "voices", models(), DownloadConfig::defaultConfig,
                                       [&](const DownloadProgress& progress) {
                                           // Files finish on several tasks, so reports are
                                           // collected under a lock.
                                           std::lock_guard guard(reportsMutex);
                                           reports.push_back(progress);
                                       });
        return progressLines(reports);
    });
    const auto reports = linesOf(run.outcome);
    ASSERT_GE(reports.size(), 3u) << run.outcome;
    EXPECT_EQ(reports[0], "0 listing");
    EXPECT_EQ(reports[1], "0 downloading 0/12");
    EXPECT_EQ(reports.back(), "1 downloading 12/12");
    // The listing line is left out because it belongs to the phase before. The ceiling is 1 here,
    // not 0.5.
    expectRisingWithin(std::vector<std::string>(reports.begin() + 1, reports.end()), 1.0);
    EXPECT_EQ(filesIn(models(), "voices"), files);
    // Eleven and not 12, because the empty file needed no request.
    EXPECT_EQ(fetchedPaths(hub, remote, "main").size(), 11u);

    if (!run.messages) GTEST_SKIP() << "no private mount namespace for a journal socket";
    std::vector<std::string> counts;
    for (const std::string& message : run.of(hubCategory))
        if (message.rfind("Downloaded ", 0) == 0 && message.find(" voices files") != std::string::npos)
            counts.push_back(message);
    // Tasks finish in any order, and so do their lines.
    std::sort(counts.begin(), counts.end());
    // Sorted as text, "10" and "12" come before "5".
    EXPECT_EQ(counts, (std::vector<std::string>{"Downloaded 10/12 voices files", "Downloaded 12/12 voices files",
                                                "Downloaded 5/12 voices files"}));
    EXPECT_TRUE(run.logged(hubCategory, "Found 12 files in voices"));
    EXPECT_TRUE(run.logged(hubCategory, "Downloaded voices from sortformer"));
}

TEST_F(ModelHubDownloadTest, SubFolderStopsAtTheFirstFailureCancellingTheFilesInFlight) {
    RepositoryFiles files;
    for (int index = 0; index < 6; ++index) files["voices/" + std::to_string(index) + ".bin"] = std::string(64, 'x');
    hostFiles(hub, remote, "main", files);
    const std::string prefix = "/" + remote + "/resolve/main/voices/";
    // The first three start together; the first is refused, the other two
    // send a byte and then nothing.
    hub.watchRequests(prefix, HubHold{3, "", 0, std::chrono::seconds(20)});
    hub.scriptFaults(prefix + "0.bin", {HubFault::status(404, "Entry not found")});
    hub.scriptFaults(prefix + "1.bin", {HubFault::normal().holdingAfter(1)});
    hub.scriptFaults(prefix + "2.bin", {HubFault::normal().holdingAfter(1)});

    DownloadConfig config = DownloadConfig::defaultConfig;
    // Has to match the three requests the hold waits for. With a lower limit the third would not
    // arrive in time to release the others.
    config.maxConcurrentFiles = 3;
    try {
        ModelHub::downloadSubdirectory(Repo::sortformer, "voices", models(), config);
        ADD_FAILURE() << "downloaded";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.kind(), DownloadError::Kind::downloadFailed);
        // The error has to name the file that was refused, not one of the two that were cancelled
        // because of it.
        EXPECT_NE(std::string(error.what()).find("voices/0.bin"), std::string::npos) << error.what();
    }
    // Files 3 to 5 were still waiting when the first one failed, and no request for them may
    // follow.
    EXPECT_EQ(fetchedPaths(hub, remote, "main"),
              (std::vector<std::string>{"voices/0.bin", "voices/1.bin", "voices/2.bin"}));
    // Files 1 and 2 had received a byte, but no partial file may stand under its final name, where
    // a later run would take it as present.
    for (const char* name : {"0.bin", "1.bin", "2.bin", "3.bin"}) EXPECT_FALSE(fs::exists(models() / "voices" / name));
}

// Uses no fixture, because the rule decides from the path and the folder flag alone.
TEST(ModelHubIncludeRuleTest, NarrowsAListingToTheRequiredFoldersAndFiles) {
    struct Probe {
        std::string path;
        // For a folder, included means that its contents are worth listing. That is why "dir"
        // passes for the pattern "dir/x.bin/" although dir/y.bin does not.
        bool isFolder;
        bool included;
    };
    struct Case {
        const char* name;
        std::optional<std::string> subPath;
        std::vector<std::string> patterns;
        // Lets .json and .txt files at the repository root through without a pattern. With a
        // sub-path it has no such effect, so top.json stays out even when it is set.
        bool sweepsRootMetadata;
        std::vector<Probe> probes;
    };
    // Patterns end in a slash even when they name a file, and "dir/x.bin/" still has to match
    // dir/x.bin. In the last case patterns restrict bundles only: sub/B.mlmodelc is dropped, while
    // the folder sub/plain and loose files such as sub/weights.bin pass. sub/readme.txt does not.
    const std::vector<Case> cases{
        {"no sub-path, no patterns",
         std::nullopt,
         {},
         false,
         {{"anything", true, true}, {"any/file.bin", false, true}}},
        {"no sub-path, patterns",
         std::nullopt,
         {"A.mlmodelc/", "dir/x.bin/"},
         true,
         {{"A.mlmodelc", true, true},
          {"A.mlmodelc/weights", true, true},
          {"A.mlmodelc/weights/weight.bin", false, true},
          {"dir", true, true},
          {"dir/x.bin", false, true},
          {"dir/y.bin", false, false},
          {"B.mlmodelc", true, false},
          {"config.json", false, true},
          {"readme.txt", false, true},
          {"model.bin", false, false}}},
        {"no sub-path, metadata not swept",
         std::nullopt,
         {"A.mlmodelc/"},
         false,
         {{"config.json", false, false}, {"A.mlmodelc/metadata.json", false, true}}},
        {"sub-path, no patterns",
         "sub",
         {},
         true,
         {{"sub", true, true},
          {"sub/inner", true, true},
          {"other", true, false},
          {"sub/x.mlmodelc/model.mil", false, true},
          {"top.json", false, false}}},
        {"sub-path with patterns",
         "sub",
         {"sub/A.mlmodelc/"},
         true,
         {{"sub/A.mlmodelc", true, true},
          {"sub/A.mlmodelc/weights", true, true},
          {"sub/B.mlmodelc", true, false},
          {"sub/plain", true, true},
          {"sub/A.mlmodelc/model.mil", false, true},
          {"sub/B.mlmodelc/model.mil", false, false},
          {"sub/vocab.json", false, true},
          {"sub/tokenizer.model", false, true},
          {"sub/weights.bin", false, true},
          {"sub/readme.txt", false, false},
          {"vocab.json", false, false},
          {"elsewhere/A.mlmodelc/model.mil", false, false}}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // The rule is built once for each case and asked about all its probes, so an answer must
        // not depend on the paths asked about before.
        const auto rule = ModelHub::repoIncludeRule(testCase.subPath, testCase.patterns, testCase.sweepsRootMetadata);
        for (const Probe& probe : testCase.probes)
            EXPECT_EQ(rule(probe.path, probe.isFolder), probe.included) << probe.path;
    }
}
