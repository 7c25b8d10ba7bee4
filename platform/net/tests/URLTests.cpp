#include "platform/net/HTTPHeaderFields.h"
#include "platform/net/HTTPURLResponse.h"
#include "platform/net/URL.h"

#include <gtest/gtest.h>

using platform::net::HTTPHeaderFields;
using platform::net::HTTPURLResponse;
using platform::net::URL;

TEST(URLTest, PartsOfParsedAddresses) {
    auto url = URL::parse("HTTPS://user:secret@Hub.Example:8443/owner/repo/resolve/main/a%20b.bin?x=1");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->absoluteString(), "HTTPS://user:secret@Hub.Example:8443/owner/repo/resolve/main/a%20b.bin?x=1");
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_EQ(url->port(), 8443);
    EXPECT_EQ(url->user(), "user");
    EXPECT_EQ(url->password(), "secret");
    EXPECT_EQ(url->percentEncodedPath(), "/owner/repo/resolve/main/a%20b.bin");
    EXPECT_EQ(url->path(), "/owner/repo/resolve/main/a b.bin");
    EXPECT_EQ(url->query(), "x=1");

    auto bare = URL::parse("http://proxy.example");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->host(), "proxy.example");
    EXPECT_EQ(bare->port(), std::nullopt);
    EXPECT_EQ(bare->effectivePort(), 80);
    EXPECT_EQ(bare->user(), std::nullopt);
    EXPECT_EQ(bare->percentEncodedPath(), "/");
}

TEST(URLTest, RejectedTexts) {
    for (const char* text :
         {"", "not a url", "/relative/path", "https://host/with space", "https://host:99999/", "mailto:someone"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(URL::parse(text));
    }
    EXPECT_FALSE(URL::parse(std::string_view("https://host/a\0b", 16)));
    // Two slashes are a path like any other.
    EXPECT_TRUE(URL::parse("https://host//owner/repo"));
}

TEST(URLTest, LoopbackHostsAndOrigins) {
    struct Case {
        const char* text;
        bool loopback;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080/x", true}, {"http://127.4.5.6/", true},    {"http://[::1]:99/", true},
        {"http://LOCALHOST/", true},       {"http://128.0.0.1/", false},   {"http://10.0.0.1/", false},
        {"http://[::2]/", false},          {"http://hub.example/", false}, {"http://127.0.0.1.example/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(URL::parse(c.text)->hasLoopbackHost(), c.loopback);
    }
    auto hub = URL::parse("https://Hub.Example/a").value();
    EXPECT_TRUE(hub.hasSameOrigin(URL::parse("https://hub.example:443/b").value()));
    EXPECT_FALSE(hub.hasSameOrigin(URL::parse("http://hub.example/b").value()));
    EXPECT_FALSE(hub.hasSameOrigin(URL::parse("https://hub.example:444/b").value()));
    EXPECT_FALSE(hub.hasSameOrigin(URL::parse("https://cdn.hub.example/b").value()));
}

TEST(HTTPHeaderFieldsTest, NamesIgnoreCaseAndRepeatsJoin) {
    HTTPHeaderFields fields{{"Link", "<a>; rel=\"prev\""}, {"content-type", "text/html"}};
    fields.addValue("<b>; rel=\"next\"", "LINK");
    EXPECT_EQ(fields.value("link"), "<a>; rel=\"prev\", <b>; rel=\"next\"");
    EXPECT_EQ(fields.value("Content-Type"), "text/html");
    EXPECT_EQ(fields.value("ETag"), std::nullopt);
    fields.setValue("x", "content-TYPE");
    EXPECT_EQ(fields.value("Content-Type"), "x");
    fields.setValue(std::nullopt, "link");
    EXPECT_EQ(fields.value("Link"), std::nullopt);
    EXPECT_EQ(fields.fields().size(), 1u);
}

TEST(HTTPURLResponseTest, ExpectedContentLength) {
    const URL url = URL::parse("http://127.0.0.1/").value();
    for (auto [header, expected] : std::vector<std::pair<std::optional<std::string>, std::int64_t>>{
             {"1000", 1000}, {"0", 0}, {std::nullopt, -1}, {"-5", -1}, {"12abc", -1}, {"", -1}}) {
        HTTPURLResponse response{url, 200, {}};
        if (header) response.allHeaderFields.setValue(*header, "Content-Length");
        EXPECT_EQ(response.expectedContentLength(), expected);
    }
}
