/*
 * Runs the asset downloader against a loopback hub and a temporary folder. Tests describe an asset
 * through the fixture, pass it to ensure() and then compare what reached the disk, the hub and the
 * log. The tests that loop over the two transfer modes hold both to the same results. Scripted
 * answers, offline mode and a throwing writer or mover cover the paths on which no asset may be
 * stored.
 */
#include "HubRepositoryFixtures.h"
#include "Korvane/ModelHub/AssetDownloader.h"
#include "Korvane/ModelHub/DownloadError.h"
#include "Korvane/ModelHub/HFClient.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/TestFiles.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using korvane::AssetDownloader;
using korvane::DownloadError;
using korvane::HFClient;
using korvane::testing::HubSettings;
using platform::testing::HostedFile;
using platform::testing::HubFault;
using platform::testing::LoopbackHub;
using platform::testing::TemporaryDirectory;

namespace {

// The logger is a function-local static, so the reference returned stays valid for the rest of the
// run. Its category, AssetTest, is the key by which the logging test below picks out the
// downloader's lines.
const korvane::AppLogger& testLogger() {
    static const korvane::AppLogger logger("AssetTest");
    return logger;
}

AssetDownloader::TransferMode dataMode() {
    return AssetDownloader::TransferModeData{AssetDownloader::defaultDataWriter};
}

AssetDownloader::TransferMode fileMode() {
    return AssetDownloader::TransferModeFile{AssetDownloader::defaultFileMover};
}

// Each test gets a new hub, settings and folder, since GoogleTest builds a fixture object per
// test. The order of the members matters: settings is constructed from hub, so hub must be
// declared first, and it is then destroyed after settings.
class AssetDownloaderTest : public ::testing::Test {
protected:
    // The description is "lexicon " plus the path, so the error and log texts expected below can
    // be written out in full.
    AssetDownloader::Descriptor descriptor(const std::string& path, const fs::path& destination, bool skipIfExists,
                                           AssetDownloader::TransferMode mode) const {
        return {"lexicon " + path, *platform::net::URL::parse(hub.url(path)), destination, skipIfExists,
                std::move(mode)};
    }
    fs::path ensure(const AssetDownloader::Descriptor& asset) const {
        return AssetDownloader::ensure(asset, HFClient::session(), testLogger());
    }
    // The folder's entries, so that stray temporary files show.
    static std::vector<std::string> entriesOf(const fs::path& folder) {
        // Directory iteration has no fixed order, so the names are sorted before they are
        // compared. A folder that does not exist makes the iterator throw, so an empty result also
        // shows that the folder is there.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    LoopbackHub hub;
    HubSettings settings{hub};
    TemporaryDirectory tmp;
};

} // namespace

TEST_F(AssetDownloaderTest, FetchesIntoNewFoldersAndReplacesOnlyWhenNotToldToSkip) {
    settings.environment.set("HF_TOKEN", "secret");
    hub.putResource("/assets/lexicon.json", {"{\"hello\":\"h@l\"}"});
    for (const auto& mode : {dataMode(), fileMode()}) {
        SCOPED_TRACE(mode.index());
        const fs::path destination = tmp / ("mode" + std::to_string(mode.index())) / "deep" / "lexicon.json";
        hub.clearRequests();

        // Missing: fetched, the folders made on the way.
        EXPECT_EQ(ensure(descriptor("/assets/lexicon.json", destination, true, mode)), destination);
        EXPECT_EQ(platform::testing::readFile(destination), "{\"hello\":\"h@l\"}");
        // Present and skipped: no request.
        korvane::testing::writeText(destination, "kept");
        EXPECT_EQ(ensure(descriptor("/assets/lexicon.json", destination, true, mode)), destination);
        EXPECT_EQ(platform::testing::readFile(destination), "kept");
        // The one request is the first fetch; the skipped call added none. The count starts from
        // zero for each mode because of clearRequests() above.
        EXPECT_EQ(hub.requests().size(), 1u);
        // Present but not skipped: fetched again and replaced.
        ensure(descriptor("/assets/lexicon.json", destination, false, mode));
        EXPECT_EQ(platform::testing::readFile(destination), "{\"hello\":\"h@l\"}");
        EXPECT_EQ(entriesOf(destination.parent_path()), std::vector<std::string>{"lexicon.json"});
        // A plain request: no token even when one is configured.
        ASSERT_EQ(hub.requests().size(), 2u);
        // Index 1 is the repeated fetch, and the ASSERT above stops the test before this access if
        // the list is shorter.
        EXPECT_FALSE(hub.requests()[1].header("Authorization"));
    }
}

TEST_F(AssetDownloaderTest, AnswersThatAreNoUsableAssetStoreNothing) {
    struct Case {
        const char* name;
        HubFault answer;
        std::string failure;
    };
    // The last two cases separate the two signs of a web page: markup is found in the body even
    // after a line break and spaces, and an HTML content type is enough when the body holds no
    // markup. An empty body is refused although the status is 200.
    const std::vector<Case> cases{
        {"not found", HubFault::status(404, "Entry not found"),
         "Unexpected response (status 404) while downloading lexicon /assets/x"},
        {"server error", HubFault::status(500, "{}"),
         "Unexpected response (status 500) while downloading lexicon /assets/x"},
        {"empty body", HubFault::status(200, ""),
         "Downloaded artifact for lexicon /assets/x is invalid (empty file); refusing to cache it."},
        {"web page", HubFault::status(200, "\n  <!DOCTYPE html><html>rate limited</html>"),
         "Downloaded artifact for lexicon /assets/x is invalid (response body begins with HTML markup); refusing to "
         "cache it."},
        {"web page by its type", HubFault::status(200, "plain words").withContentType("text/html; charset=utf-8"),
         "Downloaded artifact for lexicon /assets/x is invalid (server returned Content-Type: text/html; "
         "charset=utf-8); refusing to cache it."},
    };
    settings.environment.set("HF_TOKEN", "secret");
    for (const auto& mode : {dataMode(), fileMode()}) {
        for (const Case& testCase : cases) {
            SCOPED_TRACE(std::string(testCase.name) + " in mode " + std::to_string(mode.index()));
            const fs::path folder = tmp / testCase.name;
            // Both modes use the same folder per case, so it is removed first; the check after the
            // request then shows that this call created it again.
            fs::remove_all(folder);
            hub.scriptFaults("/assets/x", {testCase.answer});
            try {
                ensure(descriptor("/assets/x", folder / "x", true, mode));
                ADD_FAILURE() << "stored";
            } catch (const std::exception& error) {
                EXPECT_EQ(std::string(error.what()), testCase.failure);
            }
            // The folder is made before the request; nothing else stays.
            EXPECT_TRUE(entriesOf(folder).empty());
        }
    }
    try {
        hub.scriptFaults("/assets/x", {HubFault::status(404)});
        ensure(descriptor("/assets/x", tmp / "x", false, dataMode()));
    } catch (const AssetDownloader::Error& error) {
        EXPECT_EQ(error.errorCase().statusCode, 404);
        EXPECT_EQ(error.errorCase().description, "lexicon /assets/x");
    }
}

TEST_F(AssetDownloaderTest, OfflineModeServesOnlyWhatIsThere) {
    hub.putResource("/assets/lexicon.json", {"{}"});
    const fs::path present = tmp / "present.json";
    korvane::testing::writeText(present, "cached");
    HFClient::setOfflineMode(true);
    EXPECT_EQ(ensure(descriptor("/assets/lexicon.json", present, true, dataMode())), present);
    try {
        ensure(descriptor("/assets/lexicon.json", tmp / "new" / "lexicon.json", true, fileMode()));
        ADD_FAILURE() << "fetched offline";
    } catch (const DownloadError& error) {
        EXPECT_EQ(std::string(error.what()), "Korvane offline mode: ensure(lexicon /assets/lexicon.json) blocked");
    }
    EXPECT_THROW(AssetDownloader::fetchData(*platform::net::URL::parse(hub.url("/assets/lexicon.json")), "lexicon",
                                            HFClient::session(), testLogger()),
                 DownloadError);
    // The offline check comes before the folder is made, unlike the failed answers above, which
    // leave an empty folder behind.
    EXPECT_FALSE(fs::exists(tmp / "new"));
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(AssetDownloaderTest, AWriterOrMoverFailureReachesTheCallerWithoutTheCachedLine) {
    hub.putResource("/assets/lexicon.json", {"{\"a\":1}"});
    // The failures are collected into a string inside the logged run, because that string is what
    // run.outcome gives back for the checks below.
    const auto run = korvane::testing::runLogged(tmp.path(), [&] {
        std::string outcome;
        ensure(descriptor("/assets/lexicon.json", tmp / "ok.json", false, dataMode()));
        // Each element is wrapped in TransferMode by hand: the two alternatives are different
        // types, and a braced list in a range-for needs a single one.
        for (const auto& mode :
             {AssetDownloader::TransferMode(AssetDownloader::TransferModeData{
                  [](const std::string&, const fs::path&) { throw std::runtime_error("disk full"); }}),
              AssetDownloader::TransferMode(AssetDownloader::TransferModeFile{
                  [](const fs::path&, const fs::path&) { throw std::runtime_error("no room"); }})}) {
            try {
                ensure(descriptor("/assets/lexicon.json", tmp / "failing.json", false, mode));
            } catch (const std::exception& error) {
                outcome += std::string(error.what()) + ";";
            }
        }
        return outcome;
    });
    EXPECT_EQ(run.outcome, "disk full;no room;");
    EXPECT_FALSE(fs::exists(tmp / "failing.json"));
    for (const std::string& name : entriesOf(tmp.path()))
        EXPECT_TRUE(name == "ok.json" || name == "logged-run-outcome.txt") << name;
    if (!run.messages) GTEST_SKIP() << "no private mount namespace for a journal socket";
    // Three calls give three Downloading lines but one Cached line, which belongs to ok.json: a
    // call whose writer or mover throws must not report the asset as cached.
    EXPECT_EQ(run.of("AssetTest"),
              (std::vector<std::string>{"Downloading lexicon /assets/lexicon.json\u2026",
                                        "Cached lexicon /assets/lexicon.json at " + (tmp / "ok.json").string(),
                                        "Downloading lexicon /assets/lexicon.json\u2026",
                                        "Downloading lexicon /assets/lexicon.json\u2026"}));
}

TEST_F(AssetDownloaderTest, FetchDataGivesTheBodyOfASuccessAndFailsOtherwise) {
    hub.putResource("/assets/data", {"any bytes at all"});
    const auto url = *platform::net::URL::parse(hub.url("/assets/data"));
    EXPECT_EQ(AssetDownloader::fetchData(url, "data", HFClient::session(), testLogger()), "any bytes at all");
    // The scripted answer takes precedence over the resource stored above, so the same URL that
    // just succeeded now fails.
    hub.scriptFaults("/assets/data", {HubFault::status(503, "busy")});
    try {
        AssetDownloader::fetchData(url, "data", HFClient::session(), testLogger());
        ADD_FAILURE() << "fetched";
    } catch (const AssetDownloader::Error& error) {
        EXPECT_EQ(std::string(error.what()), "Unexpected response (status 503) while downloading data");
    }
}
