#include "platform/update/Appcast.h"
#include "platform/update/JournalUserDriver.h"
#include "platform/update/StandardUpdaterController.h"

#include "platform/log/testing/JournalCapture.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/LoopbackHub.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/update/testing/RecordingUserDriver.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <iostream>

namespace platform::update {
namespace {

using foundation::JsonValue;
using platform::testing::HostedFile;
using platform::testing::HubFault;
using platform::testing::LoopbackHub;
using testing::RecordingUserDriver;

TEST(Appcast, ComparesDottedVersions) {
    struct Case {
        const char* left;
        const char* right;
        int expected;
    };
    const Case cases[] = {
        {"1.10.0", "1.9.9", 1}, {"1.2", "1.2.0", 0}, {"1.2.1", "1.2", 1},   {"0.9", "1.0", -1},
        {"2.0b", "2.0a", 1},    {"010.0", "9.0", 1}, {"1.0.0", "1.0.0", 0}, {"99999999999999999999", "1", 1},
    };
    for (const Case& testCase : cases) {
        EXPECT_EQ(Appcast::compareVersions(testCase.left, testCase.right), testCase.expected)
            << testCase.left << " vs " << testCase.right;
        EXPECT_EQ(Appcast::compareVersions(testCase.right, testCase.left), -testCase.expected);
    }
}

TEST(Appcast, ReadsItemsAndSkipsThoseWithoutAVersion) {
    const auto items = Appcast::parse(R"({"items": [
        {"version": "1.2.0", "title": "Velmora 1.2", "releaseNotesURL": "https://example.org/1.2"},
        {"version": "2.0.0", "channel": "velmora-staging"},
        {"title": "no version"}, {"version": 3}, {"version": ""}, "not an object"]})");
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0], (AppcastItem{"1.2.0", "Velmora 1.2", std::nullopt, "https://example.org/1.2"}));
    EXPECT_EQ(items[1], (AppcastItem{"2.0.0", "", "velmora-staging", std::nullopt}));

    // The user and the journal see a version as the feed wrote it: one of
    // escapes, line breaks or a hundred thousand characters is no version.
    const std::string unusable = R"({"items": [{"version": "9.0\u001b]0;owned\u0007"}, {"version": "9.0\n1"},
        {"version": "9.0 beta"}, {"version": ")" +
                                 std::string(100000, '9') + R"("}, {"version": ")" + std::string(64, '7') + R"("}]})";
    const auto kept = Appcast::parse(unusable);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].version, std::string(64, '7'));
    for (const char* version : {"1.2.0", "2.0b", "1.0.0-rc.1+build.5", "1.0~git_2"})
        EXPECT_TRUE(Appcast::isUsableVersion(version)) << version;

    EXPECT_TRUE(Appcast::parse(R"({"items": []})").empty());
    for (const char* bad : {"", "[]", "{\"items\": {}}", "{\"other\": []}", "{\"items\": [", "null",
                            R"({"items": [{"version": "9.0 beta"}, {"title": "no version"}]})"}) {
        EXPECT_THROW(Appcast::parse(bad), std::invalid_argument) << bad;
    }
}

// A port on 127.0.0.1 whose listener never takes a connection: the system
// completes the handshake and holds the request, and no answer ever comes.
class SilentListener {
public:
    SilentListener() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(socket_, 16) != 0 || ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        port_ = ntohs(address.sin_port);
    }
    ~SilentListener() { ::close(socket_); }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    int socket_;
    int port_ = 0;
};

class FixedChannels final : public UpdaterDelegate {
public:
    explicit FixedChannels(std::set<std::string> channels) : channels_(std::move(channels)) {}
    std::set<std::string> allowedChannels(const Updater&) override { return channels_; }

private:
    std::set<std::string> channels_;
};

// An updater of version 1.0.0 whose feed is served on the loopback hub.
class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        hub_.putResource("/appcast.json", HostedFile{R"({"items": [
            {"version": "0.9.0"},
            {"version": "1.2.0", "releaseNotesURL": ")" + hub_.url("/notes") +
                                                         R"("},
            {"version": "2.0.0", "channel": "velmora-staging"}]})",
                                                     std::nullopt, std::nullopt, "application/json"});
        hub_.putResource("/notes", HostedFile{"release notes"});
    }

    JsonValue::Object info(std::optional<std::string> feed) const {
        JsonValue::Object values{{"VelmoraVersion", "1.0.0"}};
        if (feed) values["VelmoraUpdateFeedURL"] = *feed;
        return values;
    }

    // The driver that heard the outcome of one check.
    std::shared_ptr<RecordingUserDriver> checkOnce(const JsonValue::Object& hostInfo,
                                                   UpdaterDelegate* delegate = nullptr) {
        auto driver = std::make_shared<RecordingUserDriver>();
        StandardUpdaterController controller(true, delegate, driver, hostInfo, nullptr);
        controller.checkForUpdates();
        controller.updater().waitUntilIdle();
        return driver;
    }

    LoopbackHub hub_;
};

TEST_F(UpdaterTest, ReportsTheNewestReleaseOfTheAllowedChannelsAndFetchesOnlyTheFeed) {
    EXPECT_EQ(checkOnce(info(hub_.url("/appcast.json")))->outcomes(), std::vector<std::string>{"found 1.2.0"});
    FixedChannels staging({"velmora-staging"});
    EXPECT_EQ(checkOnce(info(hub_.url("/appcast.json")), &staging)->outcomes(),
              std::vector<std::string>{"found 2.0.0"});

    JsonValue::Object newest = info(hub_.url("/appcast.json"));
    newest["VelmoraVersion"] = "1.2.0";
    EXPECT_EQ(checkOnce(newest)->outcomes(), std::vector<std::string>{"none"});

    // Nothing but the feed was ever asked for: no notes, no package.
    for (const auto& request : hub_.requests()) EXPECT_EQ(request.path, "/appcast.json");
    EXPECT_EQ(hub_.requests().size(), 3u);
}

TEST_F(UpdaterTest, FeedsThatCannotBeTrustedOrReadAreReportedAsErrors) {
    using Kind = UpdaterError::Kind;
    hub_.scriptFaults("/appcast.json", {HubFault::status(404)});
    hub_.putResource("/broken.json", HostedFile{"{\"items\": ["});
    hub_.putResource("/unreadable-versions.json", HostedFile{R"({"items": [{"version": "2.0\n"}, {"version": 2}]})"});
    hub_.putResource("/headers.json", HostedFile{"{\"items\": []}"});
    hub_.scriptFaults("/headers.json", {HubFault::normal().header("X-Filler", std::string(200 * 1000, 'h'))});
    struct Case {
        std::optional<std::string> feed;
        std::string expectedStart;
        Kind kind;
        std::optional<int> status = std::nullopt;
    };
    const Case cases[] = {
        {std::nullopt, "error No update feed is configured.", Kind::noFeed},
        {"http://example.org/appcast.json", "error The update feed address \"http://example.org/appcast.json\"",
         Kind::insecureFeedAddress},
        {"ftp://127.0.0.1/appcast.json", "error The update feed address", Kind::insecureFeedAddress},
        {"not an address", "error The update feed address", Kind::insecureFeedAddress},
        {hub_.url("/appcast.json"), "error The update feed answered with status 404.", Kind::httpStatus, 404},
        {hub_.url("/broken.json"), "error The update feed is not a JSON object", Kind::unreadableFeed},
        // Releases whose versions cannot be read are no answer that the
        // installed version is the newest.
        {hub_.url("/unreadable-versions.json"), "error The update feed lists no version that can be read",
         Kind::unreadableFeed},
        {hub_.url("/headers.json"), "error The server returned a bad response.", Kind::unreadableFeed},
        {"http://127.0.0.1:" + std::to_string(platform::testing::unusedLoopbackPort()) + "/appcast.json",
         "error Could not connect", Kind::unreachable},
    };
    for (const Case& testCase : cases) {
        const auto driver = checkOnce(info(testCase.feed));
        const auto outcomes = driver->outcomes();
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0].rfind(testCase.expectedStart, 0), 0u) << outcomes[0];
        ASSERT_EQ(driver->errors().size(), 1u) << outcomes[0];
        EXPECT_EQ(driver->errors()[0].kind, testCase.kind) << outcomes[0];
        EXPECT_EQ(driver->errors()[0].status, testCase.status) << outcomes[0];
    }
}

// Each hop is held to the feed's own rule before it is followed: plain http
// to another host is refused without a request reaching it, while a hop to
// this machine or to https stays allowed.
TEST_F(UpdaterTest, ARedirectToPlainHttpElsewhereIsRefusedBeforeItIsFollowed) {
    LoopbackHub mirror;
    mirror.putResource("/appcast.json", HostedFile{R"({"items": [{"version": "3.0.0"}]})"});
    // libcurl reaches every "*.localhost" name on this machine, while the
    // name itself is another host's.
    const std::string elsewhere = "http://mirror.localhost:" + std::to_string(mirror.port()) + "/appcast.json";
    hub_.scriptFaults("/appcast.json", {HubFault::redirect(elsewhere)});
    EXPECT_EQ(checkOnce(info(hub_.url("/appcast.json")))->outcomes(),
              std::vector<std::string>{"error The update feed was redirected to an address that is not https."});
    EXPECT_TRUE(mirror.requests().empty()) << "the refused host was reached";

    hub_.scriptFaults("/appcast.json", {HubFault::redirect("/elsewhere.json")});
    hub_.scriptFaults("/elsewhere.json", {HubFault::redirect(elsewhere, 307)});
    EXPECT_EQ(checkOnce(info(hub_.url("/appcast.json")))->outcomes(),
              std::vector<std::string>{"error The update feed was redirected to an address that is not https."});
    EXPECT_TRUE(mirror.requests().empty()) << "the refused host was reached on the second hop";

    hub_.scriptFaults("/appcast.json", {HubFault::redirect(mirror.url("/appcast.json"))});
    EXPECT_EQ(checkOnce(info(hub_.url("/appcast.json")))->outcomes(), std::vector<std::string>{"found 3.0.0"});
}

// The feed's texts reach the journal as one short printable line, whatever
// the feed or the failure wrote.
TEST(JournalUserDriver, WritesShortPrintableLines) {
    const std::string hostile = "1.0\x1b]0;owned\x07\r\nforged line\u202e" + std::string(100000, 'x');
    const auto captured = platform::log::testing::captureJournal([&] {
        JournalUserDriver driver;
        driver.showUpdateFound(AppcastItem{hostile, "", std::nullopt, std::nullopt});
        driver.showUpdaterError(UpdaterError{UpdaterError::Kind::other, hostile});
        driver.showUpdateNotFound();
    });
    if (!captured) GTEST_SKIP() << "no private journal here";
    ASSERT_EQ(captured->entries.size(), 3u);
    for (const auto& entry : captured->entries) {
        const std::string& message = entry.at("MESSAGE");
        EXPECT_LT(message.size(), 1200u);
        for (const char c : message) {
            EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << message.substr(0, 80);
        }
        EXPECT_EQ(message.find("\u202e"), std::string::npos);
    }
    // Escapes show as their symbols, the line break as a space.
    EXPECT_EQ(captured->entries[0].at("MESSAGE").rfind("Version 1.0\u241B]0;owned\u2407 forged line\uFFFDxxx", 0), 0u);
}

// However the code points of a text make up characters, a journal line
// holds a few hundred of them: a version of one digit and a hundred
// thousand combining marks is cut like any other long text.
TEST(JournalUserDriver, BoundsLinesInCodePoints) {
    const std::string marks = [] {
        std::string text;
        for (int i = 0; i < 100'000; ++i) text += "\u0301";
        return text;
    }();
    const auto captured = platform::log::testing::captureJournal([&] {
        JournalUserDriver driver;
        driver.showUpdateFound(AppcastItem{"1.0" + marks, "", std::nullopt, std::nullopt});
        driver.showUpdaterError(UpdaterError{UpdaterError::Kind::other, "x" + marks});
    });
    if (!captured) GTEST_SKIP() << "no private journal here";
    ASSERT_EQ(captured->entries.size(), 2u);
    EXPECT_EQ(captured->entries[0].at("MESSAGE"),
              "Version 1.\u2026 is available; install it with the system's package manager.");
    for (const auto& entry : captured->entries) EXPECT_LT(entry.at("MESSAGE").size(), 1200u);
}

// A feed without end, or one that announces more than any feed holds, is
// refused while it arrives, never gathered whole; a feed at a trickle, or
// one that takes longer than a check may, is ended, and a server that
// takes the request and never answers is ended as one that did not answer. Each check runs in a
// child with a time and a memory limit, so that one that would gather for
// ever fails there.
TEST_F(UpdaterTest, AFeedTooLargeOrTooSlowIsRefusedWhileItArrives) {
    if (!platform::testing::forkedChildMayStartThreads()) GTEST_SKIP() << "a forked child may not start threads here";
    using Kind = UpdaterError::Kind;
    // The feed here is about 200 bytes.
    const FeedTransferLimits limits{64 * 1024, net::MinimumTransferRate{20, 1}, 2};
    // A rate rule that a check's time runs out before.
    const FeedTransferLimits looseRate{64 * 1024, net::MinimumTransferRate{20, 10}, 2};
    SilentListener silent;
    struct Case {
        const char* what;
        HubFault fault;
        std::string expectedStart;
        Kind kind;
        std::optional<std::string> feed = std::nullopt;
        std::optional<FeedTransferLimits> caseLimits = std::nullopt;
    };
    const Case cases[] = {
        {"a chunked body without end", HubFault::normal().paddedTo(std::nullopt), "error The update feed is too large.",
         Kind::feedTooLarge},
        {"a Content-Length of 10^15", HubFault::normal().paddedTo(1'000'000'000'000'000),
         "error The update feed is too large.", Kind::feedTooLarge},
        {"a byte every 100 ms", HubFault::normal().throttled(1, std::chrono::milliseconds(100)),
         "error The request timed out. (fewer than 20 bytes arrived in 1 s)", Kind::feedTooSlow},
        {"10 bytes every 200 ms: fast enough, but longer than a check may take",
         HubFault::normal().throttled(10, std::chrono::milliseconds(200)), "error The request timed out.",
         Kind::feedTooSlow},
        // A server that takes the connection and never answers did not
        // answer, whichever limit ends the wait for it.
        {"a server that never answers, ended by the rate rule", HubFault::normal(), "error The request timed out.",
         Kind::noAnswer, silent.url("/appcast.json")},
        {"a server that never answers, ended by the check's time", HubFault::normal(), "error The request timed out.",
         Kind::noAnswer, silent.url("/appcast.json"), looseRate},
    };
    for (const Case& c : cases) {
        hub_.scriptFaults("/appcast.json", {c.fault});
        const std::optional<int> result = platform::testing::runInChildWithin(std::chrono::seconds(60), [&] {
            if (!platform::testing::capAddressSpaceGrowth(std::size_t{256} << 20)) return 3;
            auto driver = std::make_shared<RecordingUserDriver>();
            {
                Updater updater(info(c.feed.value_or(hub_.url("/appcast.json"))), driver, nullptr, nullptr,
                                c.caseLimits.value_or(limits));
                updater.startUpdater();
                updater.checkForUpdates();
                updater.waitUntilIdle();
            }
            const auto outcomes = driver->outcomes();
            const auto errors = driver->errors();
            if (outcomes.size() == 1 && outcomes[0].rfind(c.expectedStart, 0) == 0 && errors.size() == 1 &&
                errors[0].kind == c.kind)
                return 0;
            std::cerr << c.what << ": " << (outcomes.empty() ? std::string("(no outcome)") : outcomes[0]) << "\n";
            return 1;
        });
        EXPECT_EQ(result, 0) << c.what;
    }
    // Within the limits the feed is read as ever.
    auto driver = std::make_shared<RecordingUserDriver>();
    Updater updater(info(hub_.url("/appcast.json")), driver, nullptr, nullptr, limits);
    updater.startUpdater();
    updater.checkForUpdates();
    updater.waitUntilIdle();
    EXPECT_EQ(driver->outcomes(), std::vector<std::string>{"found 1.2.0"});

    // The program's own limits are those of a small document.
    const FeedTransferLimits standard = FeedTransferLimits::standard();
    EXPECT_EQ(standard.maximumBytes, std::size_t{1} << 20);
    EXPECT_EQ(standard.minimumRate, (net::MinimumTransferRate{4096, 30}));
    EXPECT_EQ(standard.seconds, 60);
}

TEST_F(UpdaterTest, ChecksOnlyOnceStartedAndEachRequestMakesOneCheck) {
    auto driver = std::make_shared<RecordingUserDriver>();
    StandardUpdaterController controller(false, nullptr, driver, info(hub_.url("/appcast.json")), nullptr);
    controller.checkForUpdates();
    controller.updater().waitUntilIdle();
    EXPECT_TRUE(driver->outcomes().empty());
    EXPECT_EQ(controller.updater().userInitiatedChecks(), 0);

    controller.startUpdater();
    controller.checkForUpdates();
    controller.checkForUpdates();
    controller.updater().waitUntilIdle();
    EXPECT_EQ(controller.updater().userInitiatedChecks(), 2);
    EXPECT_EQ(driver->outcomes(), (std::vector<std::string>{"found 1.2.0", "found 1.2.0"}));
    EXPECT_EQ(hub_.requests("/appcast.json").size(), 2u);
}

TEST_F(UpdaterTest, GoingAwayCancelsACheckWhoseFeedDoesNotAnswer) {
    hub_.scriptFaults("/appcast.json", {HubFault::normal().holdingAfter(0)});
    auto driver = std::make_shared<RecordingUserDriver>();
    const auto began = std::chrono::steady_clock::now();
    {
        StandardUpdaterController controller(true, nullptr, driver, info(hub_.url("/appcast.json")), nullptr);
        controller.checkForUpdates();
        ASSERT_TRUE(hub_.waitForRequests("/appcast.json", 1));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
    ASSERT_EQ(driver->outcomes().size(), 1u);
    EXPECT_EQ(driver->outcomes()[0].rfind("error", 0), 0u);
}

TEST_F(UpdaterTest, StoredFeedAddressTakesPlaceOfTheHostsUntilCleared) {
    platform::testing::TemporaryDirectory folder;
    auto defaults = std::make_shared<foundation::UserDefaults>("com.velmora.app", folder.path());
    defaults->set(JsonValue(hub_.url("/elsewhere.json")), "VelmoraUpdateFeedURL");
    Updater updater(info(hub_.url("/appcast.json")), std::make_shared<RecordingUserDriver>(), nullptr, defaults);
    EXPECT_EQ(updater.feedURL(), hub_.url("/elsewhere.json"));
    EXPECT_EQ(updater.clearFeedURLFromUserDefaults(), hub_.url("/elsewhere.json"));
    EXPECT_EQ(defaults->string("VelmoraUpdateFeedURL"), std::nullopt);
    EXPECT_EQ(updater.feedURL(), hub_.url("/appcast.json"));
    EXPECT_EQ(updater.clearFeedURLFromUserDefaults(), std::nullopt);
}

} // namespace
} // namespace platform::update
