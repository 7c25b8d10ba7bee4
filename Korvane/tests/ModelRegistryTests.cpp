#include "Korvane/ModelHub/HFClient.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/ModelHub/ModelHubPins.h"
#include "Korvane/ModelHub/ModelRegistry.h"
#include "StandardStreamCapture.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/LoopbackHub.h"
#include "platform/testing/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <unistd.h>

using korvane::ModelRegistry;
using korvane::testing::StandardStreamCapture;
using platform::net::ProxyEndpoint;
using platform::net::ProxySettings;
using platform::testing::ScopedEnvironment;

namespace {

// The registry's settings live for the process, so a test that changes them
// restores the override maps and sets the base address it needs itself.
class ModelRegistryTest : public ::testing::Test {
protected:
    void TearDown() override {
        ModelRegistry::setRepoOverrides({});
        ModelRegistry::setRevisionOverrides({});
    }
};

} // namespace

TEST_F(ModelRegistryTest, BaseAddressPrecedence) {
    // Once set, the base address cannot be unset, so each case runs in a
    // child process. This test comes first in a suite of its own, so no
    // parent has set it yet.
    struct Case {
        const char* label;
        const char* registryURL;
        const char* modelRegistryURL;
        const char* setter;
        std::string expected;
    };
    const Case cases[] = {
        {"nothing set", nullptr, nullptr, nullptr, std::string(korvane::ModelHubPins::defaultBaseURL)},
        {"only MODEL_REGISTRY_URL", nullptr, "https://mirror.example", nullptr, "https://mirror.example"},
        {"both variables", "https://first.example", "https://mirror.example", nullptr, "https://first.example"},
        {"an empty REGISTRY_URL still wins", "", "https://mirror.example", nullptr, ""},
        {"values are taken as they stand", " https://x.example/ ", nullptr, nullptr, " https://x.example/ "},
        {"the setter beats both", "https://first.example", "https://mirror.example", "https://set.example",
         "https://set.example"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        int status = platform::testing::runInChild([&] {
            ScopedEnvironment environment;
            environment.unset("REGISTRY_URL");
            environment.unset("MODEL_REGISTRY_URL");
            if (c.registryURL) environment.set("REGISTRY_URL", c.registryURL);
            if (c.modelRegistryURL) environment.set("MODEL_REGISTRY_URL", c.modelRegistryURL);
            if (c.setter) ModelRegistry::setBaseURL(c.setter);
            if (ModelRegistry::baseURL() != c.expected) return 1;
            // The setter also holds against later changes of the environment.
            environment.set("REGISTRY_URL", "https://later.example");
            return ModelRegistry::baseURL() == (c.setter ? c.expected : "https://later.example") ? 0 : 2;
        });
        EXPECT_EQ(status, 0);
    }
    EXPECT_EQ(korvane::ModelHubPins::defaultBaseURL.back(), 'o') << "no trailing slash";
    EXPECT_TRUE(korvane::ModelHubPins::defaultBaseURL.starts_with("https://"));
}

TEST_F(ModelRegistryTest, LongestMatchingOverrideWins) {
    ModelRegistry::setRepoOverrides({{"org/repo", "mirror/repo"}, {"org/repo/sub", "other/place"}});
    struct Case {
        const char* path;
        const char* mapped;
    };
    const Case cases[] = {
        {"org/repo", "mirror/repo"},
        {"org/repo/models", "mirror/repo/models"},
        {"org/repo/sub", "other/place"},
        {"org/repo/sub/x", "other/place/x"},
        {"org/repo/subway", "mirror/repo/subway"},
        {"org/repo-extra", "org/repo-extra"},
        {"org/rep", "org/rep"},
        {"elsewhere/repo", "elsewhere/repo"},
    };
    for (const Case& c : cases) EXPECT_EQ(ModelRegistry::mapRepoPath(c.path), c.mapped) << c.path;

    ModelRegistry::setRevisionOverrides({{"org/repo", "abc123"}, {"org/repo/sub", "def456"}});
    EXPECT_EQ(ModelRegistry::mapRevision("org/repo", "main"), "abc123");
    EXPECT_EQ(ModelRegistry::mapRevision("org/repo/other", "main"), "abc123");
    EXPECT_EQ(ModelRegistry::mapRevision("org/repo/sub/x", "main"), "def456");
    EXPECT_EQ(ModelRegistry::mapRevision("org/repository", "pinned"), "pinned");
}

TEST_F(ModelRegistryTest, AddressBuilders) {
    ModelRegistry::setBaseURL("https://hub.example");
    ModelRegistry::setRepoOverrides({{"org/repo", "mirror/repo"}});
    EXPECT_EQ(ModelRegistry::resolveModel("org/repo", "folder/file", "main").absoluteString(),
              "https://hub.example/mirror/repo/resolve/main/folder/file");
    EXPECT_EQ(ModelRegistry::apiModels("org/repo", "tree/main").absoluteString(),
              "https://hub.example/api/models/mirror/repo/tree/main");
    EXPECT_EQ(ModelRegistry::apiDatasets("org/repo", "tree/main").absoluteString(),
              "https://hub.example/api/datasets/org/repo/tree/main");
    EXPECT_EQ(ModelRegistry::resolveDataset("org/repo", "a.json", "v1").absoluteString(),
              "https://hub.example/datasets/org/repo/resolve/v1/a.json");
    EXPECT_EQ(ModelRegistry::resolveDatasetBase("org/repo", "v1"), "https://hub.example/datasets/org/repo/resolve/v1");

    ModelRegistry::setBaseURL("https://hub.example/");
    EXPECT_EQ(ModelRegistry::resolveModel("a/b", "f", "main").absoluteString(),
              "https://hub.example//a/b/resolve/main/f");

    ModelRegistry::setBaseURL("https://hub.example");
    try {
        ModelRegistry::resolveModel("a/b", "name with space.bin", "main");
        ADD_FAILURE() << "an address with a space parsed";
    } catch (const ModelRegistry::Error& error) {
        EXPECT_EQ(error.text(), "https://hub.example/a/b/resolve/main/name with space.bin");
        EXPECT_STREQ(error.what(),
                     "Invalid URL construction: https://hub.example/a/b/resolve/main/name with space.bin");
    }
}

TEST_F(ModelRegistryTest, ProxiesComeOnlyFromTheTwoLowerCaseVariables) {
    ScopedEnvironment environment;
    for (const char* name : {"https_proxy", "http_proxy", "HTTPS_PROXY", "HTTP_PROXY", "all_proxy"})
        environment.unset(name);
    environment.set("HTTPS_PROXY", "http://upper.example:3128");
    environment.set("all_proxy", "http://all.example:3128");
    EXPECT_EQ(ModelRegistry::configureProxySettings(), std::nullopt);

    environment.set("http_proxy", "http://proxy.example:8080");
    EXPECT_EQ(ModelRegistry::configureProxySettings(),
              (ProxySettings{std::nullopt, ProxyEndpoint{"proxy.example", 8080}}));

    environment.set("https_proxy", "http://user:pw@secure.example:3129/ignored/path");
    EXPECT_EQ(ModelRegistry::configureProxySettings(),
              (ProxySettings{ProxyEndpoint{"secure.example", 3129}, ProxyEndpoint{"proxy.example", 8080}}));

    EXPECT_EQ(ModelRegistry::parseProxyURL("http://proxy.example:8080", "SOCKS"), std::nullopt);
}

TEST_F(ModelRegistryTest, UnusableProxyAddressesAreLoggedWithoutUserInformation) {
    struct Case {
        const char* text;
        const char* logged;
    };
    const Case cases[] = {
        {"http://alice:s3cret@proxy.example", "Invalid HTTPS proxy URL: http://proxy.example"},
        {"http://alice:s3cret@proxy.example/path", "Invalid HTTPS proxy URL: http://proxy.example/path"},
        {"alice:s3cret@proxy.example", "Invalid HTTPS proxy URL: proxy.example"},
        {"not a proxy", "Invalid HTTPS proxy URL: not a proxy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        StandardStreamCapture standardError(STDERR_FILENO);
        EXPECT_EQ(ModelRegistry::parseProxyURL(c.text, "HTTPS"), std::nullopt);
        const std::string logged = standardError.finish();
        EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
        EXPECT_EQ(logged.find("s3cret"), std::string::npos) << logged;
        EXPECT_EQ(logged.find("alice"), std::string::npos) << logged;
    }

    ScopedEnvironment environment;
    environment.set("https_proxy", "http://proxy.example");
    environment.unset("http_proxy");
    StandardStreamCapture standardError(STDERR_FILENO);
    EXPECT_EQ(ModelRegistry::configureProxySettings(), std::nullopt);
    EXPECT_NE(standardError.finish().find("[Korvane.ModelRegistry] Invalid HTTPS proxy URL: http://proxy.example"),
              std::string::npos);
}

TEST_F(ModelRegistryTest, TheSharedHubSessionGoesThroughTheProxyOfItsStartUp) {
    platform::testing::LoopbackHub hub;
    platform::testing::LoopbackHub proxy;
    hub.putResource("/f", platform::testing::HostedFile{"direct"});
    const std::string address = hub.url("/f");
    proxy.putResource(address, platform::testing::HostedFile{"proxied"});
    if (!platform::testing::forkedChildMayStartThreads())
        GTEST_SKIP() << "a child forked from this process cannot start threads under ThreadSanitizer";
    // The session is made once per process, so the child makes it afresh.
    int status = platform::testing::runInChild([&] {
        ScopedEnvironment environment;
        environment.unset("https_proxy");
        environment.set("http_proxy", "http://127.0.0.1:" + std::to_string(proxy.port()));
        environment.set("no_proxy", "127.0.0.1");
        const auto& session = korvane::HFClient::session();
        if (session.configuration().proxies != ProxySettings{std::nullopt, ProxyEndpoint{"127.0.0.1", proxy.port()}})
            return 1;
        // Later changes of the environment do not reach the session.
        environment.unset("http_proxy");
        auto result = korvane::ModelHub::fetchWithAuth(platform::net::URL::parse(address).value());
        return result.data == "proxied" ? 0 : 2;
    });
    EXPECT_EQ(status, 0);
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(proxy.requests()[0].target, address);
    EXPECT_TRUE(hub.requests().empty());
}
