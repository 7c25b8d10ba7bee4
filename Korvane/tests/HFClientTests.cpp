#include "Korvane/ModelHub/DownloadError.h"
#include "Korvane/ModelHub/HFClient.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/ModelHub/ModelRegistry.h"
#include "platform/log/testing/JournalCapture.h"
#include "platform/testing/LoopbackHub.h"
#include "platform/testing/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <ctime>

using korvane::DownloadError;
using korvane::HFClient;
using korvane::ModelHub;
using korvane::ModelRegistry;
using platform::net::HTTPHeaderFields;
using platform::net::HTTPURLResponse;
using platform::net::URL;
using platform::testing::HostedFile;
using platform::testing::HubFault;
using platform::testing::LoopbackHub;
using platform::testing::ScopedEnvironment;

namespace {

constexpr const char* tokenVariables[] = {"HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", "HUGGINGFACEHUB_API_TOKEN"};

URL url(const std::string& text) {
    return URL::parse(text).value();
}

HTTPURLResponse responseWith(HTTPHeaderFields fields) {
    return HTTPURLResponse{url("https://hub.example/api"), 200, std::move(fields)};
}

std::string httpDate(std::chrono::system_clock::time_point when) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm fields{};
    ::gmtime_r(&seconds, &fields);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &fields);
    return text;
}

class HFClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : tokenVariables) environment.unset(name);
        // The shared hub session takes its proxies from these when first
        // used; the loopback hub is reached directly.
        environment.unset("https_proxy");
        environment.unset("http_proxy");
    }
    void TearDown() override { HFClient::setOfflineMode(false); }

    ScopedEnvironment environment;
};

} // namespace

TEST_F(HFClientTest, TokenVariablesInOrder) {
    EXPECT_EQ(HFClient::huggingFaceToken(), std::nullopt);
    environment.set("HUGGINGFACEHUB_API_TOKEN", "third");
    EXPECT_EQ(HFClient::huggingFaceToken(), "third");
    environment.set("HUGGING_FACE_HUB_TOKEN", "second");
    EXPECT_EQ(HFClient::huggingFaceToken(), "second");
    environment.set("HF_TOKEN", "");
    EXPECT_EQ(HFClient::huggingFaceToken(), "") << "a present empty value counts";
}

TEST_F(HFClientTest, TheTokenGoesOnlyToTheHubOverHttpsOrLoopback) {
    environment.set("HF_TOKEN", "hf_secret");
    ModelRegistry::setBaseURL("https://hub.example");
    struct Case {
        const char* address;
        bool carriesToken;
    };
    const Case cases[] = {
        {"https://hub.example/org/repo/resolve/main/f", true},
        {"https://HUB.example:443/api/models/org/repo", true},
        {"http://hub.example/org/repo/resolve/main/f", false},
        {"https://hub.example:8443/f", false},
        {"https://cdn.hub.example/f", false},
        {"https://elsewhere.example/f", false},
    };
    for (const Case& c : cases) {
        auto request = HFClient::authorizedRequest(url(c.address), 1800);
        EXPECT_EQ(request.value("Authorization").has_value(), c.carriesToken) << c.address;
        EXPECT_EQ(request.timeoutInterval, 1800);
        EXPECT_EQ(request.httpMethod, "GET");
    }
    EXPECT_EQ(HFClient::authorizedRequest(url(cases[0].address), 5).value("Authorization"), "Bearer hf_secret");

    ModelRegistry::setBaseURL("http://mirror.example:8080");
    EXPECT_FALSE(HFClient::authorizedRequest(url("http://mirror.example:8080/f"), 5).value("Authorization"));
    ModelRegistry::setBaseURL("http://127.0.0.1:8080");
    EXPECT_EQ(HFClient::authorizedRequest(url("http://127.0.0.1:8080/f"), 5).value("Authorization"),
              "Bearer hf_secret");
}

TEST_F(HFClientTest, TheLoopbackHubSeesTheTokenOnlyWhenSetAndNotBeyondARedirect) {
    LoopbackHub hub;
    LoopbackHub storage;
    ModelRegistry::setBaseURL(hub.baseURL());
    hub.putResource("/api/models/org/repo", HostedFile{"[]", std::nullopt, std::nullopt, "application/json"});
    storage.putResource("/blob", HostedFile{"weights"});
    hub.scriptFaults("/org/repo/resolve/main/w.bin", {HubFault::redirect(storage.url("/blob"))});

    auto anonymous = ModelHub::fetchWithAuth(url(hub.url("/api/models/org/repo")));
    EXPECT_EQ(anonymous.data, "[]");
    EXPECT_EQ(hub.requests().back().header("Authorization"), std::nullopt);

    environment.set("HF_TOKEN", "hf_secret");
    ModelHub::fetchWithAuth(url(hub.url("/api/models/org/repo")));
    EXPECT_EQ(hub.requests().back().header("Authorization"), "Bearer hf_secret");

    auto redirected = ModelHub::fetchWithAuth(url(hub.url("/org/repo/resolve/main/w.bin")));
    EXPECT_EQ(redirected.data, "weights");
    EXPECT_EQ(hub.requests().back().header("Authorization"), "Bearer hf_secret");
    ASSERT_EQ(storage.requests().size(), 1u);
    EXPECT_EQ(storage.requests()[0].header("Authorization"), std::nullopt);

    // Another port of the same host is another origin: no token at all.
    ModelHub::fetchWithAuth(url(storage.url("/blob")));
    EXPECT_EQ(storage.requests().back().header("Authorization"), std::nullopt);
}

// Failed, retried and rate-limited requests all log; none of it may carry
// the user's token, in the journal or on standard error.
TEST_F(HFClientTest, TheTokenNeverReachesTheLog) {
    LoopbackHub hub;
    ModelRegistry::setBaseURL(hub.baseURL());
    hub.putResource("/org/repo/resolve/main/a.bin", HostedFile{"weights"});
    hub.scriptFaults("/org/repo/resolve/main/a.bin",
                     {HubFault::status(500), HubFault::status(401)});
    hub.putResource("/org/repo/resolve/main/b.bin", HostedFile{"weights"});
    hub.scriptFaults("/org/repo/resolve/main/b.bin", {HubFault::status(429), HubFault::status(429)});
    environment.set("HF_TOKEN", "hf_secret_token_value");

    auto capture = platform::log::testing::captureJournal([&] {
        for (const char* file : {"a.bin", "b.bin"}) {
            try {
                ModelHub::fetchFile(url(hub.url(std::string("/org/repo/resolve/main/") + file)), file, 2, 0.001);
            } catch (const std::exception&) {
            }
        }
    });
    if (!capture) GTEST_SKIP() << "no private journal socket can be made here";
    EXPECT_FALSE(capture->entries.empty());
    for (const auto& entry : capture->entries)
        for (const auto& [field, value] : entry) EXPECT_EQ(value.find("hf_secret"), std::string::npos) << field;
    EXPECT_EQ(capture->standardError.find("hf_secret"), std::string::npos) << capture->standardError;
    ASSERT_FALSE(hub.requests().empty());
    EXPECT_EQ(hub.requests().back().header("Authorization"), "Bearer hf_secret_token_value");
}

TEST_F(HFClientTest, OfflineFetchIsRefusedWithoutARequest) {
    LoopbackHub hub;
    const std::string address = hub.url("/api/models/org/repo");
    HFClient::setOfflineMode(true);
    EXPECT_TRUE(ModelHub::offlineMode());
    try {
        ModelHub::fetchWithAuth(url(address));
        ADD_FAILURE() << "fetched while offline";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.kind(), DownloadError::Kind::networkDisabled);
        EXPECT_EQ(std::string(error.what()), "Korvane offline mode: fetchWithAuth(" + address + ") blocked");
    }
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(HFClientTest, NextPageFromTheLinkHeader) {
    struct Case {
        const char* label;
        std::optional<std::string> link;
        std::optional<std::string> next;
    };
    const Case cases[] = {
        {"no header", std::nullopt, std::nullopt},
        {"prev before next",
         "<https://hub.example/api/tree?cursor=A>; rel=\"prev\", <https://hub.example/api/tree?cursor=B>; rel=\"next\"",
         "https://hub.example/api/tree?cursor=B"},
        {"upper-case relation", "<https://hub.example/Page2>; REL=\"NEXT\"", "https://hub.example/Page2"},
        {"several relations", "<https://hub.example/p3>; rel=\"last next\"", "https://hub.example/p3"},
        {"unquoted, with more parameters", "<https://hub.example/p4>; rel=next; title=x", "https://hub.example/p4"},
        {"no next", "<https://hub.example/p1>; rel=\"prev\", <https://hub.example/p9>; rel=\"last\"", std::nullopt},
        {"no relation at all", "<https://hub.example/p1>", std::nullopt},
        {"an address that does not parse", "<not an address>; rel=\"next\"", std::nullopt},
        {"unclosed", "<https://hub.example/p1; rel=\"next\"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        HTTPHeaderFields fields;
        if (c.link) fields.setValue(*c.link, "Link");
        auto next = HFClient::nextPageURL(responseWith(fields));
        EXPECT_EQ(next ? std::optional<std::string>(next->absoluteString()) : std::nullopt, c.next);
    }
}

TEST_F(HFClientTest, HtmlIsRecognisedInTheFirstBytes) {
    EXPECT_TRUE(HFClient::looksLikeHTML("\n  \t<!DOCTYPE HTML><html>"));
    EXPECT_TRUE(HFClient::looksLikeHTML("<HTML lang=en>"));
    EXPECT_TRUE(HFClient::looksLikeHTML("<?xml version=\"1.0\"?>"));
    EXPECT_FALSE(HFClient::looksLikeHTML("[]"));
    EXPECT_FALSE(HFClient::looksLikeHTML(""));
    EXPECT_FALSE(HFClient::looksLikeHTML(std::string(600, ' ') + "<html>")) << "only 512 bytes are looked at";

    EXPECT_NO_THROW(HFClient::validateJSONResponse("[]", "/api/tree"));
    EXPECT_NO_THROW(HFClient::validateJSONResponse("", "/api/tree"));
    EXPECT_NO_THROW(HFClient::validateJSONResponse("\xff\xfe binary", "/api/tree"));
    const std::string page = "  <!doctype html><html><body>" + std::string(200, 'x') + "</body></html>";
    try {
        HFClient::validateJSONResponse(page, "/api/tree");
        ADD_FAILURE();
    } catch (const DownloadError& error) {
        const auto& html = std::get<DownloadError::HtmlErrorResponse>(error.errorCase());
        EXPECT_EQ(html.path, "/api/tree");
        EXPECT_EQ(html.snippet, page.substr(2, 100));
    }
    try {
        HFClient::validateJSONResponse("<error>rate limited</error>", "/p");
        ADD_FAILURE();
    } catch (const DownloadError& error) {
        EXPECT_EQ(std::get<DownloadError::HtmlErrorResponse>(error.errorCase()).snippet, "<error>rate limited</error>");
    }
    // A character cut at byte 512 makes the head ill-formed; markup is then
    // reported without a snippet.
    const std::string cut = "<html>" + std::string(505, 'a') + "\xc3\xa9";
    try {
        HFClient::validateJSONResponse(cut, "/p");
        ADD_FAILURE();
    } catch (const DownloadError& error) {
        EXPECT_EQ(std::get<DownloadError::HtmlErrorResponse>(error.errorCase()).snippet, "");
    }
}

TEST_F(HFClientTest, RetryAfterValues) {
    const auto now = std::chrono::system_clock::from_time_t(1'700'000'000);
    struct Case {
        const char* label;
        std::optional<std::string> header;
        std::optional<double> seconds;
    };
    const Case cases[] = {
        {"missing", std::nullopt, std::nullopt},
        {"whole seconds", "120", 120.0},
        {"fraction", "1.5", 1.5},
        {"negative", "-3", 0.0},
        {"not a number", "nan", 0.0},
        {"date ten seconds ahead", httpDate(now + std::chrono::seconds(10)), 10.0},
        {"date in the past", httpDate(now - std::chrono::hours(1)), 0.0},
        {"garbage", "soon", std::nullopt},
        {"number with spaces", " 5", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        HTTPHeaderFields fields;
        if (c.header) fields.setValue(*c.header, "Retry-After");
        EXPECT_EQ(HFClient::retryAfter(responseWith(fields), now), c.seconds);
    }
    EXPECT_EQ(HFClient::retryAfter(responseWith({{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}),
                                   std::chrono::system_clock::from_time_t(1445412470)),
              10.0);
}
