// The download session against a loopback hub: bodies through private
// files, the limit on a body's length, the shared time budget and the
// cancellation.
#include "platform/foundation/DomainError.h"
#include "platform/net/FileDownloadSession.h"
#include "platform/testing/LoopbackHub.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/TestFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

namespace fs = std::filesystem;
using platform::foundation::URLErrorCode;
using platform::net::FileDownloadSession;
using platform::net::URL;
using platform::net::URLRequest;
using platform::testing::HostedFile;
using platform::testing::HubFault;
using platform::testing::LoopbackHub;
using namespace std::chrono_literals;

class FileDownloadSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        content.assign(64 * 1024, 'x');
        for (std::size_t index = 0; index < content.size(); ++index) content[index] = static_cast<char>(index * 7);
        hub.putResource(path, HostedFile{content});
        options.temporaryFolder = scratch / "bodies";
    }

    URLRequest request() const { return URLRequest(URL::parse(hub.url(path)).value(), 30); }
    bool bodiesLeft() const { return fs::exists(options.temporaryFolder) && !fs::is_empty(options.temporaryFolder); }

    // The URL-domain code of the failure `call` ends with; 0 without one.
    static long failureCode(const std::function<void()>& call) {
        try {
            call();
        } catch (const platform::foundation::DomainError& error) {
            return error.code();
        }
        return 0;
    }

    static constexpr const char* path = "/files/model.bin";
    platform::testing::TemporaryDirectory scratch;
    LoopbackHub hub;
    std::string content;
    FileDownloadSession::Options options;
};

TEST_F(FileDownloadSessionTest, TheBodyLandsInAPrivateFileThatGoesWithTheAnswer) {
    FileDownloadSession session(options);
    fs::path body;
    {
        const FileDownloadSession::Fetched fetched = session.fetch(request());
        EXPECT_EQ(fetched.response.statusCode, 200);
        EXPECT_FALSE(fetched.bodyExceededLimit);
        body = fetched.body.file();
        EXPECT_EQ(body.parent_path(), options.temporaryFolder);
        EXPECT_TRUE(body.filename().string().ends_with(".download")) << body;
        struct stat status {};
        ASSERT_EQ(::stat(body.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u);
        EXPECT_EQ(platform::testing::readFile(body), content);
    }
    EXPECT_FALSE(fs::exists(body));
    EXPECT_FALSE(bodiesLeft());
}

// An answer far longer than asked for (a range answered with the whole
// file, a body that never ends) is cut once it passes the limit, or refused
// at its response when that announces more; never received to its end.
TEST_F(FileDownloadSessionTest, ABodyPastItsLimitEndsTheTransferThere) {
    struct Case {
        const char* what;
        HubFault fault;
        // The answer's own limit; none: only the session's 4096 bytes.
        std::optional<std::int64_t> answerLimit;
        // What the body file holds when the transfer ends.
        std::size_t kept;
    };
    const Case cases[] = {
        // Then nothing until the hub stops: only a transfer that stops
        // reading by itself comes back before that.
        {"announced longer, sent in part and held", HubFault::normal().holdingAfter(32 * 1024), std::nullopt, 0},
        {"announced as 10^15 bytes", HubFault::normal().paddedTo(1'000'000'000'000'000), std::nullopt, 0},
        {"chunked without end", HubFault::normal().paddedTo(std::nullopt), std::nullopt, 4096},
        {"chunked without end, the answer's own limit smaller", HubFault::normal().paddedTo(std::nullopt), 1000, 1000},
    };
    options.maximumBodyByteCount = 4096;
    for (const Case& c : cases) {
        hub.scriptFaults(path, {c.fault});
        FileDownloadSession session(options);
        auto fetching = std::async(std::launch::async, [&] {
            const FileDownloadSession::Fetched fetched = session.fetch(request(), c.answerLimit);
            return std::tuple(fetched.response.statusCode, fetched.bodyExceededLimit,
                              platform::testing::readFile(fetched.body.file()));
        });
        ASSERT_EQ(fetching.wait_for(30s), std::future_status::ready) << c.what << ": the transfer ran past its limit";
        const auto [status, exceeded, received] = fetching.get();
        EXPECT_EQ(status, 200) << c.what;
        EXPECT_TRUE(exceeded) << c.what;
        EXPECT_EQ(received, content.substr(0, c.kept)) << c.what;
        EXPECT_FALSE(bodiesLeft()) << c.what;
    }

    // Within the limit nothing changes.
    options.maximumBodyByteCount = static_cast<std::int64_t>(content.size());
    FileDownloadSession roomy(options);
    EXPECT_FALSE(roomy.fetch(request()).bodyExceededLimit);
    EXPECT_FALSE(roomy.fetch(request(), static_cast<std::int64_t>(content.size())).bodyExceededLimit);
}

TEST_F(FileDownloadSessionTest, AllTransfersShareOneBudgetOfTime) {
    hub.scriptFaults(path, {HubFault::normal().holdingAfter(100)});
    options.resourceTimeout = 1.0;
    FileDownloadSession session(options);
    auto fetching = std::async(std::launch::async, [&] { return failureCode([&] { session.fetch(request()); }); });
    ASSERT_EQ(fetching.wait_for(30s), std::future_status::ready) << "the held transfer was not cut off";
    EXPECT_EQ(fetching.get(), URLErrorCode::timedOut);
    // Spent: the next transfer fails at once, without a request.
    hub.clearRequests();
    EXPECT_EQ(failureCode([&] { session.fetch(request()); }), URLErrorCode::timedOut);
    EXPECT_TRUE(hub.requests(path).empty());
    EXPECT_FALSE(bodiesLeft());
}

TEST_F(FileDownloadSessionTest, ACancellationEndsATransferAndAPause) {
    hub.scriptFaults(path, {HubFault::normal().holdingAfter(100)});
    std::stop_source stop;
    options.stopToken = stop.get_token();
    FileDownloadSession session(options);
    auto fetching = std::async(std::launch::async, [&] {
        try {
            session.fetch(request());
        } catch (...) {
            return FileDownloadSession::isCancellation(std::current_exception());
        }
        return false;
    });
    ASSERT_TRUE(hub.waitForRequests(path, 1));
    stop.request_stop();
    ASSERT_EQ(fetching.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(fetching.get());
    try {
        session.pause(3600);
        ADD_FAILURE() << "a cancelled session still pauses";
    } catch (...) {
        EXPECT_TRUE(FileDownloadSession::isCancellation(std::current_exception()));
    }
    EXPECT_FALSE(bodiesLeft());
}

} // namespace
