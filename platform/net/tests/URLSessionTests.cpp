/*
 * Exercises the session and its data tasks over real loopback connections, with hubs that serve
 * files and play scripted faults. Most cases load a body through `URLSession::data` and compare
 * the body, the failure code or the requests the hub logged. Cases about cancellation hand a
 * `RecordingDelegate` to a task, call `resume()` and read the recorded events after
 * `waitUntilFinished()`. Several tests run a table of cases, where an empty or zero expectation
 * separates success from failure.
 */
#include "platform/foundation/DomainError.h"
#include "platform/net/FileDownloadSession.h"
#include "platform/net/RedirectRefusedError.h"
#include "platform/net/URLSession.h"
#include "platform/testing/LoopbackHub.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/TestFiles.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <future>
#include <mutex>

using platform::foundation::DomainError;
using platform::net::HTTPURLResponse;
using platform::net::ProxyEndpoint;
using platform::net::ProxySettings;
using platform::net::ResponseDisposition;
using platform::net::URL;
using platform::net::URLRequest;
using platform::net::URLSession;
using platform::net::URLSessionConfiguration;
using platform::net::URLSessionDataDelegate;
using platform::testing::HostedFile;
using platform::testing::HubFault;
using platform::testing::LoopbackHub;

namespace {

// The time-out is in seconds. `value()` throws on an address that does not parse, so a mistyped
// one fails the test at once.
URLRequest request(const std::string& address, double timeout = 30) {
    return URLRequest(URL::parse(address).value(), timeout);
}

// The URL-domain code a call fails with; 0 when it succeeds.
long failureCode(const std::function<void()>& call) {
    try {
        call();
    } catch (const DomainError& error) {
        // Codes mean something only within their domain, so the domain is checked along with them.
        // Exceptions of other types pass through and fail the test.
        EXPECT_EQ(error.domain(), "NSURLErrorDomain");
        return error.code();
    }
    return 0;
}

// Records the events of one task and lets the test wait for its end.
class RecordingDelegate final : public URLSessionDataDelegate {
public:
    // The disposition is the answer given to each response; `cancel` makes the task stop before
    // the body.
    explicit RecordingDelegate(ResponseDisposition disposition = ResponseDisposition::allow)
        : disposition_(disposition) {}

    // The callbacks arrive on the transfer thread while the test waits on its own, hence the lock
    // in each of them.
    ResponseDisposition didReceiveResponse(const HTTPURLResponse& response) override {
        std::lock_guard guard(mutex_);
        responses.push_back(response.statusCode);
        return disposition_;
    }
    void didReceiveData(std::string_view data) override {
        std::lock_guard guard(mutex_);
        body.append(data);
        changed_.notify_all();
    }
    void didComplete(const std::optional<HTTPURLResponse>& response, std::exception_ptr failure) override {
        std::lock_guard guard(mutex_);
        finalResponse = response;
        error = failure;
        // Counted rather than flagged, so that a test can tell one completion from none or from
        // two.
        ++completions;
        changed_.notify_all();
    }

    // Returns false after 30 s, which lets a stuck transfer fail the test instead of hanging it.
    bool waitForBody(std::size_t bytes) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return body.size() >= bytes; });
    }

    // The tests read these fields without the lock, which holds up because they do so after
    // `waitUntilFinished()`, when the last callback has returned.
    std::vector<int> responses;
    std::string body;
    std::optional<HTTPURLResponse> finalResponse;
    std::exception_ptr error;
    int completions = 0;

private:
    ResponseDisposition disposition_;
    std::mutex mutex_;
    std::condition_variable changed_;
};

// Gives 0 when there is no failure with a domain and a code to show.
long codeOf(const std::exception_ptr& error) {
    auto view = platform::foundation::domainErrorView(error);
    return view ? view->code : 0;
}

} // namespace

TEST(URLSessionTest, LoadsBodyAndHeadersOfAnyStatus) {
    LoopbackHub hub;
    hub.putResource(
        "/file.bin",
        HostedFile{"0123456789", "\"v1\"", std::nullopt, "application/octet-stream", {{"X-Repo-Commit", "abc"}}});
    auto result = URLSession().data(request(hub.url("/file.bin")));
    EXPECT_EQ(result.data, "0123456789");
    EXPECT_EQ(result.response.statusCode, 200);
    // The lower-case names show that fields are found whatever their case.
    EXPECT_EQ(result.response.value("etag"), "\"v1\"");
    EXPECT_EQ(result.response.value("x-repo-commit"), "abc");
    EXPECT_EQ(result.response.expectedContentLength(), 10);

    // A 503 is an answer, not a failure: its status, fields and body come back like those of a
    // 200, and nothing is thrown. The 404 below follows the same rule.
    hub.scriptFaults("/file.bin", {HubFault::status(503, "busy").header("Retry-After", "7")});
    auto busy = URLSession().data(request(hub.url("/file.bin")));
    EXPECT_EQ(busy.response.statusCode, 503);
    EXPECT_EQ(busy.response.value("Retry-After"), "7");
    EXPECT_EQ(busy.data, "busy");

    auto missing = URLSession().data(request(hub.url("/absent")));
    EXPECT_EQ(missing.response.statusCode, 404);
}

TEST(URLSessionTest, SendsTheRequestFieldsAsGiven) {
    LoopbackHub hub;
    hub.putResource("/f", HostedFile{"x"});
    URLRequest ranged = request(hub.url("/f"));
    ranged.setValue("bytes=0-", "Range");
    ranged.setValue("\"tag\"", "If-Range");
    URLSession().data(ranged);
    auto logged = hub.requests("/f");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].method, "GET");
    EXPECT_EQ(logged[0].header("Range"), "bytes=0-");
    EXPECT_EQ(logged[0].header("If-Range"), "\"tag\"");
    // The session adds no credentials of its own when the request has none.
    EXPECT_EQ(logged[0].header("Authorization"), std::nullopt);
}

// The two hubs share the loopback address and differ in their port, which is enough for libcurl to
// withhold the Authorization field from the second.
TEST(URLSessionTest, RedirectsAreFollowedAndCredentialsStayWithTheFirstHost) {
    LoopbackHub hub;
    LoopbackHub storage;
    storage.putResource("/blob", HostedFile{"payload"});
    hub.putResource("/same", HostedFile{"same-origin"});
    hub.scriptFaults("/file", {HubFault::redirect(storage.url("/blob"))});
    hub.scriptFaults("/hop", {HubFault::redirect("/same", 307)});

    URLRequest authorised = request(hub.url("/file"));
    authorised.setValue("Bearer secret-token", "Authorization");
    auto result = URLSession().data(authorised);
    EXPECT_EQ(result.data, "payload");
    EXPECT_EQ(result.response.statusCode, 200);
    // The response carries the address that answered in the end, not the one that was asked.
    EXPECT_EQ(result.response.url.absoluteString(), storage.url("/blob"));
    ASSERT_EQ(hub.requests("/file").size(), 1u);
    EXPECT_EQ(hub.requests("/file")[0].header("Authorization"), "Bearer secret-token");
    ASSERT_EQ(storage.requests("/blob").size(), 1u);
    EXPECT_EQ(storage.requests("/blob")[0].header("Authorization"), std::nullopt);

    URLRequest sameHost = request(hub.url("/hop"));
    sameHost.setValue("Bearer secret-token", "Authorization");
    EXPECT_EQ(URLSession().data(sameHost).data, "same-origin");
    // The counterpart: a redirect within the same host and port keeps the field, so it is dropped
    // for a change of host and not for redirects as such.
    EXPECT_EQ(hub.requests("/same").at(0).header("Authorization"), "Bearer secret-token");
}

// Each redirect is put to the request's rule before it is followed, with
// its target resolved as it would be reached: a refused one ends the
// transfer before the target sees a request, whichever hop it is.
TEST(URLSessionTest, EveryRedirectIsJudgedBeforeItIsFollowed) {
    LoopbackHub hub;
    LoopbackHub elsewhere;
    hub.putResource("/final", HostedFile{"final"});
    elsewhere.putResource("/final", HostedFile{"elsewhere"});
    // `hops` scripts one answer per path, and `judged` lists the targets the rule should be asked
    // about, in order.
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, HubFault>> hops;
        // Empty: the rule refuses the redirect and the transfer fails.
        const char* body;
        std::vector<std::string> judged;
    };
    // In the third case the rule sees "/hop" on the hub and accepts it, then sees the other hub
    // and refuses, so two targets are judged. In the last one the bracket is never closed, so
    // there is no target to show: the rule is not asked, and the redirect is refused all the same.
    const Case cases[] = {
        {"a relative redirect on the same host",
         {{"/start", HubFault::redirect("/final")}},
         "final",
         {hub.url("/final")}},
        {"a redirect to another host",
         {{"/start", HubFault::redirect(elsewhere.url("/final"))}},
         nullptr,
         {elsewhere.url("/final")}},
        {"the second hop leaves the host",
         {{"/start", HubFault::redirect("/hop", 307)}, {"/hop", HubFault::redirect(elsewhere.url("/final"), 301)}},
         nullptr,
         {hub.url("/hop"), elsewhere.url("/final")}},
        {"a Location that is no address", {{"/start", HubFault::redirect("http://[::1")}}, nullptr, {}},
    };
    for (const Case& c : cases) {
        // Requests of the previous case would otherwise count against this one, since the hubs
        // live through the whole table.
        hub.clearRequests();
        elsewhere.clearRequests();
        for (const auto& [path, fault] : c.hops) hub.scriptFaults(path, {fault});
        std::vector<std::string> judged;
        URLRequest guarded = request(hub.url("/start"));
        guarded.allowsRedirect = [&](const URL& target) {
            judged.push_back(target.absoluteString());
            // The hubs differ by port alone, so comparing ports is comparing hosts here.
            return target.port() == hub.port();
        };
        try {
            // If a redirect that should be refused is followed after all, the body is compared
            // with "(refused)" and the case fails, instead of passing because nothing was thrown.
            EXPECT_EQ(URLSession().data(guarded).data, c.body ? c.body : "(refused)") << c.what;
        } catch (const platform::net::RedirectRefusedError& refused) {
            EXPECT_EQ(c.body, nullptr) << c.what;
            EXPECT_EQ(refused.code(), -1002) << c.what;
            // A target that could be read is passed on in the error; the unreadable one leaves it
            // empty.
            EXPECT_EQ(refused.target().has_value(), !c.judged.empty()) << c.what;
        }
        EXPECT_EQ(judged, c.judged) << c.what;
        EXPECT_TRUE(elsewhere.requests().empty()) << c.what << ": the refused host was reached";
    }
}

// A header block no real server sends is a bad answer of the server, not a
// lost connection (which would be retried as a passing fault of the way).
TEST(URLSessionTest, AnOversizedHeaderBlockIsABadServerResponse) {
    LoopbackHub hub;
    hub.putResource("/f", HostedFile{"body"});
    HubFault manyFields = HubFault::normal();
    // Each field is about 1 KB, far below what libcurl takes in one line, so the sum of the block
    // is what has to trip the limit.
    for (int index = 0; index < 80; ++index)
        manyFields.header("X-Filler-" + std::to_string(index), std::string(1000, 'f'));
    struct Case {
        const char* what;
        HubFault fault;
        long code;
    };
    // The cases reach the refusal by different ways. One line of 200,000 bytes exceeds libcurl's
    // own line buffer, and its error is translated. 80 fields make over 80,000 bytes, past the
    // task's 65,536, and are counted line by line. One field of 60,000 bytes leaves room for the
    // rest of the block and passes.
    const Case cases[] = {
        {"one field of 200 KB", HubFault::normal().header("X-Huge", std::string(200 * 1000, 'h')), -1011},
        {"80 fields of 1 KB", manyFields, -1011},
        {"one field of 60 KB", HubFault::normal().header("X-Large", std::string(60 * 1000, 'l')), 0},
    };
    for (const Case& c : cases) {
        hub.scriptFaults("/f", {c.fault});
        // The inner check runs when the call succeeds, so the last case also proves that the body
        // arrived intact.
        EXPECT_EQ(failureCode([&] { EXPECT_EQ(URLSession().data(request(hub.url("/f"))).data, "body"); }), c.code)
            << c.what;
    }
}

// A body is taken whole into memory and into a file by the same rule: the
// announced length and the bytes that came are held against one limit.
TEST(URLSessionTest, BodiesInMemoryAndInFilesShareOneLimit) {
    LoopbackHub hub;
    hub.putResource("/exact", HostedFile{std::string(100, 'e')});
    hub.putResource("/longer", HostedFile{std::string(101, 'l')});
    hub.putResource("/endless", HostedFile{""});
    // Two faults, because the loop below asks for each path twice, once into memory and once into
    // a file.
    hub.scriptFaults("/endless",
                     {HubFault::normal().paddedTo(std::nullopt), HubFault::normal().paddedTo(std::nullopt)});
    struct Case {
        const char* path;
        bool exceeds;
        // What the file holds when the transfer ends.
        std::size_t kept;
    };
    // With a limit of 100, "/exact" just fits. "/longer" announces 101 and is refused at its
    // response, so nothing is kept. "/endless" announces no length, so it is noticed when bytes
    // pass the limit, and the first 100 stay.
    const Case cases[] = {{"/exact", false, 100}, {"/longer", true, 0}, {"/endless", true, 100}};
    platform::testing::TemporaryDirectory scratch;
    for (const Case& c : cases) {
        const long code = failureCode([&] { URLSession().data(request(hub.url(c.path)), {}, 100); });
        // The two ways report an excess differently: in memory the call fails, while the file
        // session returns normally and sets a flag.
        EXPECT_EQ(code, c.exceeds ? -1103 : 0) << c.path;

        platform::net::FileDownloadSession::Options options;
        options.temporaryFolder = scratch.path();
        options.maximumBodyByteCount = 100;
        platform::net::FileDownloadSession session(options);
        const auto fetched = session.fetch(request(hub.url(c.path)));
        EXPECT_EQ(fetched.bodyExceededLimit, c.exceeds) << c.path;
        EXPECT_EQ(platform::testing::readFile(fetched.body.file()).size(), c.kept) << c.path;
    }
}

TEST(URLSessionTest, TransportFailuresHaveTheirURLErrorCodes) {
    LoopbackHub hub;
    hub.putResource("/f", HostedFile{std::string(4096, 'a')});
    // Nothing listens on the port, so the connection itself is refused.
    EXPECT_EQ(failureCode([&] {
                  URLSession().data(
                      request("http://127.0.0.1:" + std::to_string(platform::testing::unusedLoopbackPort())));
              }),
              -1004);
    // The connection closes after 100 of the 4096 announced bytes. The short body must come out as
    // a failure, not as a success with less data.
    hub.scriptFaults("/f", {HubFault::normal().droppingAfter(100)});
    EXPECT_EQ(failureCode([&] { URLSession().data(request(hub.url("/f"))); }), -1005);
    // The task allows http and https for redirects, so libcurl refuses this one. The check asks
    // for some failure and leaves the code open.
    hub.scriptFaults("/f", {HubFault::redirect("ftp://127.0.0.1/f")});
    EXPECT_NE(failureCode([&] { URLSession().data(request(hub.url("/f"))); }), 0);
}

TEST(URLSessionTest, TheTimeoutIsAnIdleTimeout) {
    LoopbackHub hub;
    hub.putResource("/slow", HostedFile{std::string(30, 's')});
    // 30 bytes at 5 bytes every 400 ms take over 2 s, twice the time-out, but
    // the transfer is never idle for a whole second.
    hub.scriptFaults(
        "/slow", {HubFault::normal().throttled(5, std::chrono::milliseconds(400)), HubFault::normal().holdingAfter(0)});
    // The first request meets the throttled answer and the second the held one, which sends no
    // body bytes and so runs into the 1 s limit.
    EXPECT_EQ(URLSession().data(request(hub.url("/slow"), 1)).data, std::string(30, 's'));
    EXPECT_EQ(failureCode([&] { URLSession().data(request(hub.url("/slow"), 1)); }), -1001);
}

// A server that sends a byte now and then never lets the idle time-out
// fire; the minimum rate ends such a transfer after one window, while one
// that keeps up with it runs to its end however long it takes.
TEST(URLSessionTest, ATransferSlowerThanItsMinimumRateEndsAfterOneWindow) {
    struct Case {
        const char* what;
        HubFault fault;
        // Empty: the whole body arrives.
        const char* failure;
    };
    // The required rate is 20 bytes per 1 s. One byte every 200 ms brings about 5 in a window, and
    // 5 bytes followed by silence bring no more, so both fail. Ten bytes every 200 ms bring about
    // 50 and pass, though the transfer lasts longer than a window.
    const Case cases[] = {
        {"a trickle of a byte every 200 ms", HubFault::normal().throttled(1, std::chrono::milliseconds(200)),
         "The request timed out. (fewer than 20 bytes arrived in 1 s)"},
        {"a few bytes, then nothing", HubFault::normal().holdingAfter(5),
         "The request timed out. (fewer than 20 bytes arrived in 1 s)"},
        {"10 bytes every 200 ms, about 2 s in all", HubFault::normal().throttled(10, std::chrono::milliseconds(200)),
         nullptr},
    };
    LoopbackHub hub;
    const std::string body(100, 'b');
    hub.putResource("/slow", HostedFile{body});
    for (const Case& c : cases) {
        hub.scriptFaults("/slow", {c.fault});
        // The idle time-out of 30 s is far longer than one window, so a failure after a window has
        // to come from the minimum rate.
        URLRequest slow = request(hub.url("/slow"), 30);
        slow.minimumTransferRate = platform::net::MinimumTransferRate{20, 1};
        try {
            EXPECT_EQ(URLSession().data(slow).data, body) << c.what;
            // Reached when the body arrived, so a case that names a failure is caught here if
            // nothing was thrown.
            EXPECT_EQ(c.failure, nullptr) << c.what;
        } catch (const platform::net::TransferStalledError& error) {
            EXPECT_STREQ(error.what(), c.failure) << c.what;
            EXPECT_EQ(error.code(), -1001) << c.what;
            // The extra parentheses keep the macro from splitting the braces at their comma.
            EXPECT_EQ(error.rate(), (platform::net::MinimumTransferRate{20, 1})) << c.what;
        }
    }
}

TEST(URLSessionTest, CancellingEndsAHeldTransferAtOnce) {
    LoopbackHub hub;
    hub.putResource("/held", HostedFile{std::string(1000, 'h')});
    hub.scriptFaults("/held", {HubFault::normal().holdingAfter(10)});
    auto delegate = std::make_shared<RecordingDelegate>();
    auto task = URLSession().dataTask(request(hub.url("/held")), delegate);
    task->resume();
    // Waiting for the 10 bytes makes sure that the cancellation meets a running transfer, with its
    // response already delivered, and not one still connecting.
    ASSERT_TRUE(delegate->waitForBody(10));
    task->cancel();
    task->waitUntilFinished();
    EXPECT_EQ(delegate->completions, 1);
    EXPECT_EQ(codeOf(delegate->error), -999);
    // The response received before the cancellation is handed over together with the failure.
    ASSERT_TRUE(delegate->finalResponse);
    EXPECT_EQ(delegate->finalResponse->statusCode, 200);
}

TEST(URLSessionTest, ATaskCancelledBeforeItStartsSendsNothing) {
    LoopbackHub hub;
    auto delegate = std::make_shared<RecordingDelegate>();
    auto task = URLSession().dataTask(request(hub.url("/never")), delegate);
    // Cancelling first makes `resume()` return without starting a thread, so `waitUntilFinished()`
    // comes back at once and the delegate hears nothing, not even a completion.
    task->cancel();
    task->resume();
    task->waitUntilFinished();
    EXPECT_EQ(delegate->completions, 0);

    // Through `data` the same situation does have to show: a stop requested beforehand throws the
    // cancellation failure, and still no request goes out.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(failureCode([&] { URLSession().data(request(hub.url("/never")), stop.get_token()); }), -999);
    EXPECT_TRUE(hub.requests().empty());
}

TEST(URLSessionTest, ACancelledResponseDeliversNoBody) {
    LoopbackHub hub;
    hub.putResource("/f", HostedFile{"body"});
    auto delegate = std::make_shared<RecordingDelegate>(ResponseDisposition::cancel);
    auto task = URLSession().dataTask(request(hub.url("/f")), delegate);
    task->resume();
    task->waitUntilFinished();
    EXPECT_EQ(delegate->responses, std::vector<int>{200});
    // The refusal is given at the blank line that ends the headers, which aborts the transfer
    // before a body byte is passed on.
    EXPECT_EQ(delegate->body, "");
    EXPECT_EQ(codeOf(delegate->error), -999);
}

TEST(URLSessionTest, OnlyTheConfiguredProxyIsUsed) {
    LoopbackHub hub;
    LoopbackHub proxy;
    hub.putResource("/f", HostedFile{"direct"});
    const std::string address = hub.url("/f");
    // A client sends a proxy the full address as its request target, so the proxy hub stores the
    // file under that whole address. The different bodies tell which way a request went.
    proxy.putResource(address, HostedFile{"proxied"});

    platform::testing::ScopedEnvironment environment;
    // The environment points at the proxy under the names libcurl looks up, and the empty
    // `no_proxy` makes sure that no exemption hides a use of them.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "https_proxy"})
        environment.set(name, proxy.baseURL());
    environment.set("no_proxy", "");

    EXPECT_EQ(URLSession().data(request(address)).data, "direct");
    EXPECT_TRUE(proxy.requests().empty());

    // The first endpoint is the one for https. The request is plain http, for which no proxy is
    // set, so it goes direct.
    URLSessionConfiguration httpsOnly{ProxySettings{ProxyEndpoint{"127.0.0.1", proxy.port()}, std::nullopt}};
    EXPECT_EQ(URLSession(httpsOnly).data(request(address)).data, "direct");
    EXPECT_TRUE(proxy.requests().empty());

    // The reverse check: an exemption in the environment that covers the host must not switch off
    // the configured proxy.
    environment.set("no_proxy", "127.0.0.1");
    URLSessionConfiguration httpProxy{ProxySettings{std::nullopt, ProxyEndpoint{"127.0.0.1", proxy.port()}}};
    EXPECT_EQ(URLSession(httpProxy).data(request(address)).data, "proxied");
    ASSERT_EQ(proxy.requests().size(), 1u);
    // The full address as the target proves that the request was made in proxy form, not sent to
    // the proxy's port as if it were the origin server.
    EXPECT_EQ(proxy.requests()[0].target, address);
}
