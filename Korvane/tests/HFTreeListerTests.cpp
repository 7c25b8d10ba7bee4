/*
 * Drives the hub's tree lister against a local HTTP hub and checks which files come back, in what
 * order, and which requests were made to get them. A test puts listing pages or scripted faults on
 * the hub, calls list(), then compares the returned files, the error or the standard error log
 * with the hub's record of requests. The hub's state lasts for the whole test, so loops over cases
 * overwrite pages and clear the request record between runs. Two kinds of ending are told apart: a
 * repeated page cursor keeps the files found so far, while rate limits, malformed bodies, foreign
 * next links and runaway folders throw and return nothing.
 */
#include "HubRepositoryFixtures.h"
#include "Korvane/ModelHub/DownloadError.h"
#include "Korvane/ModelHub/HFClient.h"
#include "Korvane/ModelHub/HFTreeLister.h"
#include "StandardStreamCapture.h"
#include "platform/foundation/JsonCodingError.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

using korvane::DownloadError;
using korvane::HFClient;
using korvane::HFTreeLister;
using korvane::RemoteFile;
using korvane::testing::HubSettings;
using korvane::testing::StandardStreamCapture;
using platform::testing::HostedFile;
using platform::testing::HubFault;
using platform::testing::LoopbackHub;

namespace {

constexpr std::string_view repo = "owner/repo";
// Used both to place pages and faults on the hub and to look up its requests, so it must match the
// address that the lister builds from repo and the revision "main".
const std::string rootListing = "/api/models/owner/repo/tree/main";

// The default rule: it accepts files and folders alike, so a listing that uses it is limited only
// by what the hub serves.
bool everything(std::string_view, bool) {
    return true;
}

// Fetches through the client's real session, so errors of the transport and the decoder reach the
// test unchanged. A non-empty startingAt begins at that folder instead of the root.
std::vector<RemoteFile> list(std::string_view startingAt = "", const HFTreeLister::IncludeRule& include = everything) {
    return HFTreeLister::listTree(repo, "main", startingAt, include, HFTreeLister::fetch(HFClient::session()));
}

// The next address travels in a Link header with rel="next", not in the JSON body. Without it the
// page is the last of its folder.
HostedFile page(std::string json, std::optional<std::string> next = std::nullopt) {
    HostedFile file{std::move(json), std::nullopt, std::nullopt, "application/json"};
    if (next) file.headers.emplace_back("Link", "<" + *next + ">; rel=\"next\"");
    return file;
}

// The path goes into the JSON unescaped, so it must hold no quotes or backslashes. The entry has
// no "lfs" member, which makes it a plain blob.
std::string fileEntry(const std::string& path, int size = 1) {
    return R"({"type":"file","path":")" + path + R"(","size":)" + std::to_string(size) +
           R"(,"oid":"0123456789012345678901234567890123456789"})";
}

std::string folderEntry(const std::string& path) {
    return R"({"type":"directory","path":")" + path + R"(","size":0})";
}

// Keeps the order of the listing, so comparing the result checks the order of traversal as well as
// the names.
std::vector<std::string> pathsOf(const std::vector<RemoteFile>& files) {
    std::vector<std::string> paths;
    for (const RemoteFile& file : files) paths.push_back(file.path);
    return paths;
}

// Catches DownloadError alone; another exception type escapes and fails the test by itself. If
// nothing is thrown, the failure is recorded here and the returned kind is one that no test in
// this file expects.
DownloadError::Kind failureKind(const std::function<void()>& body) {
    try {
        body();
    } catch (const DownloadError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no DownloadError";
    return DownloadError::Kind::downloadFailed;
}

// The hub is declared before the settings because they are built from it; members are constructed
// in order of declaration and destroyed in reverse.
class HFTreeListerTest : public ::testing::Test {
protected:
    LoopbackHub hub;
    HubSettings settings{hub};
};

} // namespace

TEST_F(HFTreeListerTest, ListsDepthFirstInTheHubsOrderAcrossPagesWithoutEnteringRejectedFolders) {
    korvane::testing::hostFiles(hub, repo, "main",
                                {{"a.txt", "aa"},
                                 {"b/c.bin", "ccc"},
                                 {"b/d/e.json", "{}"},
                                 {"b/f.txt", "f"},
                                 {"g.txt", "g"},
                                 {"skip/h.txt", "h"}});
    // Two entries to a page split the four entries of the root, and the three of b, over two pages
    // each, so the walk has to enter b between two pages of the root.
    hub.setListingPageSize(2);

    std::vector<std::pair<std::string, bool>> asked;
    // Records each question before answering it, so rejected paths are counted too.
    const auto files = list("", [&](std::string_view path, bool isFolder) {
        asked.emplace_back(path, isFolder);
        return path != "skip" && path != "g.txt";
    });
    EXPECT_EQ(pathsOf(files), (std::vector<std::string>{"a.txt", "b/c.bin", "b/d/e.json", "b/f.txt"}));
    EXPECT_TRUE(hub.requests("/api/models/owner/repo/tree/main/skip").empty());
    // Pages of the root: [a.txt, b], [g.txt, skip]; of b: [c.bin, d], [f.txt].
    EXPECT_EQ(hub.requests(rootListing).size(), 2u);
    EXPECT_EQ(hub.requests("/api/models/owner/repo/tree/main/b").size(), 2u);
    // The eight are a.txt, b, b/c.bin, b/d, b/d/e.json, b/f.txt, g.txt and skip. A ninth would
    // mean that skip/h.txt was asked about, or that some path was asked about twice.
    EXPECT_EQ(asked.size(), 8u);

    // Sizes and content ids as listed: SHA-256 for the large-file object,
    // the blob id for plain files.
    EXPECT_EQ(files[0].size, 2);
    ASSERT_TRUE(files[1].contentID);
    EXPECT_EQ(files[1].contentID->kind, RemoteFile::ContentID::Kind::lfsSHA256);
    EXPECT_EQ(files[1].contentID->value, "64daa44ad493ff28a96effab6e77f1732a3d97d83241581b37dbd70a7a4900fe");
    EXPECT_EQ(files[0].contentID, RemoteFile::ContentID::gitBlobSHA1("7ec9a4b774e2472d8e38bc18a3aa1912bacf483e"));
}

// The first listing walks the root, a and a/b; the second starts at a/b and makes one request.
// Whole targets are compared, so a query string added to an address would show up here.
TEST_F(HFTreeListerTest, AddressesEndWithTheRevisionOrTheFolderAndCarryNoQuery) {
    korvane::testing::hostFiles(hub, repo, "main", {{"a/b/c.txt", "c"}});
    EXPECT_EQ(pathsOf(list()), std::vector<std::string>{"a/b/c.txt"});
    EXPECT_EQ(pathsOf(list("a/b")), std::vector<std::string>{"a/b/c.txt"});
    std::vector<std::string> targets;
    for (const auto& request : hub.requests()) targets.push_back(request.target);
    EXPECT_EQ(targets,
              (std::vector<std::string>{rootListing, rootListing + "/a", rootListing + "/a/b", rootListing + "/a/b"}));
}

TEST_F(HFTreeListerTest, ARepeatedPageEndsTheFolderWithAWarningAndWhatItHas) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, HostedFile>> pages;
        std::vector<std::string> files;
        std::string warning;
    };
    // The address of the first page counts as visited although no link led to it: a link back to
    // it is already a repeat.
    const std::string first = hub.url(rootListing);
    const std::vector<Case> cases{
        {"self link",
         {{rootListing, page("[" + fileEntry("a.txt") + "]", first)}},
         {"a.txt"},
         "Pagination cursor for repo root repeats " + first + "; stopping after 1 page(s)."},
        {"A, B, A",
         {{rootListing, page("[" + fileEntry("a.txt") + "]", hub.url("/pages/b"))},
          {"/pages/b", page("[" + fileEntry("b.txt") + "]", first)}},
         {"a.txt", "b.txt"},
         "Pagination cursor for repo root repeats " + first + "; stopping after 2 page(s)."},
        {"no next link", {{rootListing, page("[" + fileEntry("a.txt") + "]")}}, {"a.txt"}, ""},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        for (const auto& [path, content] : testCase.pages) hub.putResource(path, content);
        // The hub is shared by the cases, so the count below must start from zero for each of
        // them.
        hub.clearRequests();
        StandardStreamCapture standardError(STDERR_FILENO);
        EXPECT_EQ(pathsOf(list()), testCase.files);
        const std::string logged = standardError.finish();
        // One request per distinct page: the repeated address is noticed before it is fetched
        // again. In "A, B, A" that makes two requests, not three.
        EXPECT_EQ(hub.requests().size(), testCase.pages.size());
        if (testCase.warning.empty()) {
            EXPECT_EQ(logged.find("Pagination cursor"), std::string::npos) << logged;
        } else {
            EXPECT_NE(logged.find("[WARN] [Korvane.HFTreeLister] " + testCase.warning), std::string::npos) << logged;
        }
        hub.removeResource("/pages/b");
    }
}

// A 503 is treated as rate limiting just as a 429 is. Files already found, such as x.txt beside
// the folder a, are not returned when a deeper folder fails.
TEST_F(HFTreeListerTest, RateLimitingAnywhereFailsTheWholeListingNamingTheFolder) {
    korvane::testing::hostFiles(hub, repo, "main", {{"x.txt", "x"}, {"a/b/c.txt", "c"}});
    struct Case {
        std::string path;
        int status;
        std::string startingAt;
        std::string message;
    };
    for (const Case& testCase :
         std::vector<Case>{{rootListing + "/a/b", 503, "", "Rate limited while listing files in a/b (HTTP 503)"},
                           {rootListing, 429, "", "Rate limited while listing files (HTTP 429)"},
                           {rootListing + "/a", 429, "a", "Rate limited while listing files in a (HTTP 429)"}}) {
        SCOPED_TRACE(testCase.path);
        hub.scriptFaults(testCase.path, {HubFault::status(testCase.status, "slow down").header("Retry-After", "1")});
        try {
            list(testCase.startingAt);
            ADD_FAILURE() << "listed";
        } catch (const DownloadError& error) {
            // Must stop the test on another kind, since std::get below throws when the error holds
            // a different case.
            ASSERT_EQ(error.kind(), DownloadError::Kind::rateLimited);
            const auto& limited = std::get<DownloadError::RateLimited>(error.errorCase());
            EXPECT_EQ(limited.statusCode, testCase.status);
            EXPECT_EQ(limited.message, testCase.message);
        }
    }
}

TEST_F(HFTreeListerTest, EntriesGiveTheirPathSizeAndContentIdExactlyAsListed) {
    // The mix of upper and lower case shows that the id is passed on as listed, without being
    // folded to one case.
    const std::string sha256 = "ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef0123456789";
    const std::string sha1 = "0123456789012345678901234567890123456789";
    struct Case {
        const char* name;
        std::string entry;
        // Empty means that the entry is left out of the listing without an error.
        std::optional<RemoteFile> file;
    };
    // Once "lfs" is present the blob's own oid is no longer used, even if "lfs" is unusable: the
    // file then has no content id. A size counts only as a whole number, so 2.0 gives 2, while
    // 1.5, the text "3" and a missing size give -1. The type must be exactly "file" and the path
    // must be text, or the entry is skipped.
    const std::vector<Case> cases{
        {"large-file object",
         R"({"type":"file","path":"l","size":5,"oid":")" + sha1 + R"(","lfs":{"oid":")" + sha256 + R"(","size":5}})",
         RemoteFile{"l", 5, RemoteFile::ContentID::lfsSHA256(sha256)}},
        {"plain blob", R"({"type":"file","path":"p","size":7,"oid":")" + sha1 + R"("})",
         RemoteFile{"p", 7, RemoteFile::ContentID::gitBlobSHA1(sha1)}},
        {"lfs without its oid", R"({"type":"file","path":"n","size":1,"oid":")" + sha1 + R"(","lfs":{"size":1}})",
         RemoteFile{"n", 1, std::nullopt}},
        {"lfs that is no object", R"({"type":"file","path":"o","size":1,"oid":")" + sha1 + R"(","lfs":"x"})",
         RemoteFile{"o", 1, std::nullopt}},
        {"no oid at all", R"({"type":"file","path":"q","size":1})", RemoteFile{"q", 1, std::nullopt}},
        {"fractional size", R"({"type":"file","path":"f","size":1.5})", RemoteFile{"f", -1, std::nullopt}},
        {"whole size written as a fraction", R"({"type":"file","path":"w","size":2.0})",
         RemoteFile{"w", 2, std::nullopt}},
        {"size as text", R"({"type":"file","path":"t","size":"3"})", RemoteFile{"t", -1, std::nullopt}},
        {"no size", R"({"type":"file","path":"s"})", RemoteFile{"s", -1, std::nullopt}},
        {"type in capitals", R"({"type":"File","path":"c","size":1})", std::nullopt},
        {"path that is no text", R"({"type":"file","path":7,"size":1})", std::nullopt},
        {"no type", R"({"path":"u","size":1})", std::nullopt},
        {"symbolic link", R"({"type":"symlink","path":"k","size":1})", std::nullopt},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        hub.putResource(rootListing, page("[" + testCase.entry + "]"));
        const auto files = list();
        if (testCase.file) {
            EXPECT_EQ(files, std::vector<RemoteFile>{*testCase.file});
        } else {
            EXPECT_TRUE(files.empty());
        }
    }
}

TEST_F(HFTreeListerTest, BodiesThatAreNoArrayOfObjectsFail) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        // Empty where the JSON decoder's own error is expected instead of a DownloadError.
        std::optional<DownloadError::Kind> kind;
    };
    // The body decides the kind of error, not the status: a JSON object fails alike with 200, 401
    // and 404, and a web page alike with 200 and 500. A bare 42 ends as a decoding error, whereas
    // an array holding a number is an invalid response.
    const std::vector<Case> cases{
        {"empty object", 200, "{}", DownloadError::Kind::invalidResponse},
        {"error object", 404, R"({"error":"Repository not found"})", DownloadError::Kind::invalidResponse},
        {"unauthorised", 401, R"({"error":"Invalid credentials"})", DownloadError::Kind::invalidResponse},
        {"array holding a number", 200, "[1]", DownloadError::Kind::invalidResponse},
        {"web page", 200, "<!DOCTYPE html><html><body>Busy</body></html>", DownloadError::Kind::htmlErrorResponse},
        {"web page with an error status", 500, "<html>oops</html>", DownloadError::Kind::htmlErrorResponse},
        {"not JSON", 200, "{oops", std::nullopt},
        {"bare number", 200, "42", std::nullopt},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        hub.scriptFaults(rootListing, {HubFault::status(testCase.status, testCase.body)});
        if (testCase.kind) {
            EXPECT_EQ(failureKind([] { list(); }), *testCase.kind);
        } else {
            EXPECT_THROW(list(), platform::foundation::JsonDecodingError);
        }
    }
    // An empty array is a valid listing of no files, unlike the empty object above.
    hub.putResource(rootListing, page("[]"));
    EXPECT_TRUE(list().empty());
}

// A listing body far longer than any page is refused at its announcement,
// never gathered.
TEST_F(HFTreeListerTest, APageLongerThanAnyListingIsRefusedBeforeItArrives) {
    hub.putResource(rootListing, page("[" + fileEntry("a.txt") + "]"));
    // 64 << 20 is 67108864 bytes, or 64 MiB. The page under the padding is a valid listing, so its
    // length is what makes it fail.
    hub.scriptFaults(rootListing, {HubFault::normal().paddedTo(std::int64_t{64} << 20)});
    // Stays 0 if nothing is thrown, which then fails the comparison below.
    long code = 0;
    try {
        list();
    } catch (const platform::foundation::DomainError& error) {
        code = error.code();
    }
    EXPECT_EQ(code, platform::foundation::URLErrorCode::dataLengthExceedsMaximum);
}

TEST_F(HFTreeListerTest, ANextPageOnAnotherOriginEndsTheListingWithoutARequestThere) {
    settings.environment.set("HF_TOKEN", "secret-token");
    LoopbackHub elsewhere;
    // A usable page waits there, so following the link would succeed and leave a request in this
    // hub's record.
    elsewhere.putResource("/page2", page("[" + fileEntry("stolen.txt") + "]"));
    hub.putResource(rootListing, page("[" + fileEntry("a.txt") + "]", elsewhere.url("/page2")));

    StandardStreamCapture standardError(STDERR_FILENO);
    // The whole listing fails, and a.txt from the first page is not returned; a repeated cursor,
    // by contrast, keeps what was found.
    EXPECT_EQ(failureKind([] { list(); }), DownloadError::Kind::invalidResponse);
    standardError.finish();
    EXPECT_TRUE(elsewhere.requests().empty());
    // The hub itself gets the token.
    ASSERT_EQ(hub.requests(rootListing).size(), 1u);
    EXPECT_EQ(hub.requests(rootListing)[0].header("Authorization"), "Bearer secret-token");
}

TEST_F(HFTreeListerTest, AFolderEnteredTwiceOrTooDeepFailsInsteadOfExhaustingTheStack) {
    StandardStreamCapture standardError(STDERR_FILENO);
    // A folder that lists itself.
    hub.putResource(rootListing, page("[" + folderEntry("a") + "]"));
    // The file comes before the folder's own entry, so the walk has already collected something
    // when it meets a again.
    hub.putResource(rootListing + "/a", page("[" + fileEntry("a/x.txt") + "," + folderEntry("a") + "]"));
    EXPECT_EQ(failureKind([] { list(); }), DownloadError::Kind::invalidResponse);
    // The second entry into a is refused before it is requested.
    EXPECT_EQ(hub.requests(rootListing + "/a").size(), 1u);

    // Two folders that list each other.
    hub.putResource(rootListing + "/a", page("[" + folderEntry("b") + "]"));
    hub.putResource(rootListing + "/b", page("[" + folderEntry("a") + "]"));
    EXPECT_EQ(failureKind([] { list(); }), DownloadError::Kind::invalidResponse);

    // The root listed inside a folder.
    hub.putResource(rootListing + "/a", page("[" + folderEntry("") + "]"));
    EXPECT_EQ(failureKind([] { list(); }), DownloadError::Kind::invalidResponse);

    // Folders without end, each a new name.
    std::string folder;
    // Lays one more level than the walk may request, so that it ends at the limit and not at a
    // page that is not there. With a limit of 3, depths 0 to 4 would get five pages, each listing
    // the next folder: d, d/d and so on.
    for (int depth = 0; depth <= HFTreeLister::maximumFolderDepth + 1; ++depth) {
        const std::string child = folder.empty() ? "d" : folder + "/d";
        hub.putResource(folder.empty() ? rootListing : rootListing + "/" + folder,
                        page("[" + folderEntry(child) + "]"));
        folder = child;
    }
    // Drops the requests of the three loops above, which would otherwise be counted below.
    hub.clearRequests();
    EXPECT_EQ(failureKind([] { list(); }), DownloadError::Kind::invalidResponse);
    // The root at depth 0 plus one request for each depth up to the limit. The folder beyond it is
    // refused without a request.
    EXPECT_EQ(hub.requests().size(), static_cast<std::size_t>(HFTreeLister::maximumFolderDepth + 1));
    const std::string logged = standardError.finish();
    // The first "a" is the folder's name. The capture spans all the listings of this test, so the
    // text may come from an earlier one than the last.
    EXPECT_NE(logged.find("enters folder a a second time"), std::string::npos) << logged;
}

TEST_F(HFTreeListerTest, OfflineModeRefusesBeforeAnyRequest) {
    korvane::testing::hostFiles(hub, repo, "main", {{"a.txt", "a"}});
    HFClient::setOfflineMode(true);
    try {
        // The folder "sub" is not among the hosted files, which does not matter because the
        // refusal comes before the hub is asked. Its name has to appear in the address that the
        // message gives.
        list("sub");
        ADD_FAILURE() << "listed offline";
    } catch (const DownloadError& error) {
        ASSERT_EQ(error.kind(), DownloadError::Kind::networkDisabled);
        EXPECT_EQ(std::string(error.what()),
                  "Korvane offline mode: listTree(/api/models/owner/repo/tree/main/sub) blocked");
    }
    EXPECT_TRUE(hub.requests().empty());
}
