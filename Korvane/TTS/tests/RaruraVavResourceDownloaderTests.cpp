#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/ModelHub/SynthesisModelNames.h"
#include "Korvane/TTS/RaruraVav/Assets/RaruraVavResourceDownloader.h"
#include "Korvane/TTS/RaruraVav/Assets/RaruraVavVoicePack.h"
#include "Korvane/TTS/RaruraVav/RaruraVavError.h"
#include "platform/testing/LoopbackHub.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <thread>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using Downloader = RaruraVavResourceDownloader;
using platform::testing::LoopbackHub;

const std::string repository = "Brellwick/kokoro-82m-coreml";
const std::string marked = "program(1.0)\n[FlexibleShapeInformation = {}]";

std::string readFile(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
}
void writeFile(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}
std::string binaryPack(float value) {
    return RaruraVavVoicePack(std::vector<float>(510 * 256, value)).binaryData();
}
std::string jsonPack(float value) {
    nlohmann::json rows = nlohmann::json::object();
    for (int row = 1; row <= 510; ++row) rows[std::to_string(row)] = std::vector<float>(256, value);
    return rows.dump();
}

// A temporary models root and a loopback hub with the english model set and
// a few voices, in their binary and JSON forms.
class RaruraVavResourceDownloaderHub : public ::testing::Test {
protected:
    void SetUp() override {
        environment.set("REGISTRY_URL", hub.baseURL());
        environment.set("HOME", (home.path()).string());
        environment.unset("HF_TOKEN");
        environment.unset("HUGGING_FACE_HUB_TOKEN");
        ModelHub::setOfflineMode(false);
        for (const auto& name : ModelNames::RaruraVav::requiredCoreMLModels()) {
            put("ANE/" + name + "/model.mil", marked);
            put("ANE/" + name + "/coremldata.bin", "data " + name);
        }
        put("ANE/vocab.json", R"({"a":1})");
        put("ANE/af_heart.bin", binaryPack(0.25f));
        put("ANE-zh/voices/zf_002.bin", binaryPack(0.5f));
        put("ANE/af_short.bin", std::string(1000, 'x'));
        put("voices/af_short.json", jsonPack(0.75f));
    }
    void put(const std::string& path, std::string content) { hub.putFile(repository, "main", path, {content}); }
    static std::string resolve(const std::string& path) { return LoopbackHub::resolvePath(repository, "main", path); }
    std::size_t requestsFor(const std::string& path) const { return hub.requests(resolve(path)).size(); }

    fs::path english() const { return root.path() / "kokoro-82m-coreml" / "ANE"; }
    void completeEnglishFolder() {
        for (const auto& name : ModelNames::RaruraVav::requiredCoreMLModels())
            writeFile(english() / name / "model.mil", marked);
        writeFile(english() / "vocab.json", "{}");
        writeFile(english() / "af_heart.bin", binaryPack(0.25f));
    }

    LoopbackHub hub;
    platform::testing::ScopedEnvironment environment;
    platform::testing::TemporaryDirectory root;
    platform::testing::TemporaryDirectory home;
};

TEST_F(RaruraVavResourceDownloaderHub, VariantsShareTheirRepositoryFolders) {
    for (auto variant : {RaruraVavVariant::english, RaruraVavVariant::spanish, RaruraVavVariant::french})
        EXPECT_EQ(Downloader::repositoryDirectory(variant, root.path()), english());
    EXPECT_EQ(Downloader::repositoryDirectory(RaruraVavVariant::mandarin, root.path()),
              root.path() / "kokoro-82m-coreml" / "ANE-zh");
    EXPECT_EQ(Downloader::repositoryDirectory(RaruraVavVariant::japanese, std::nullopt),
              home.path() / ".cache" / "korvane" / "Models" / "kokoro-82m-coreml" / "ANE-ja");
}

TEST_F(RaruraVavResourceDownloaderHub, CompleteFolderIsRepairedAndReturnedWithoutRequest) {
    completeEnglishFolder();
    // A stale leftover backup is cleared first: the repair always runs.
    writeFile(english() / "KokoroAlbert.mlmodelc.pre-flexible-shape-migration" / "model.mil", "old");
    for (auto variant : {RaruraVavVariant::english, RaruraVavVariant::spanish, RaruraVavVariant::french})
        EXPECT_EQ(Downloader::ensureModels(variant, root.path()), english());
    EXPECT_FALSE(fs::exists(english() / "KokoroAlbert.mlmodelc.pre-flexible-shape-migration"));
    EXPECT_TRUE(hub.requests().empty());
    EXPECT_FALSE(fs::exists(home.path() / ".cache"));
}

TEST_F(RaruraVavResourceDownloaderHub, MissingBundleFetchesTheSetOnce) {
    completeEnglishFolder();
    fs::remove_all(english() / "KokoroTail_v2.mlmodelc");
    EXPECT_EQ(Downloader::ensureModels(RaruraVavVariant::english, root.path()), english());
    EXPECT_EQ(readFile(english() / "KokoroTail_v2.mlmodelc" / "model.mil"), marked);
    EXPECT_EQ(requestsFor("ANE/KokoroTail_v2.mlmodelc/model.mil"), 1u);
    EXPECT_FALSE(fs::exists(home.path() / ".cache"));
}

TEST_F(RaruraVavResourceDownloaderHub, OverlappingEnsureModelsFetchEachFileOnce) {
    // The first call's listing of the repository waits until the second call
    // has had time to start; unserialised, the second would list and fetch too.
    const std::string held = "/api/models/" + repository + "/tree/main/ANE";
    hub.watchRequests(held, platform::testing::HubHold{0, held, 2, std::chrono::milliseconds(500)});
    std::exception_ptr failure;
    std::thread second([&] {
        hub.waitForRequests(held, 1);
        try {
            Downloader::ensureModels(RaruraVavVariant::french, root.path());
        } catch (...) {
            failure = std::current_exception();
        }
    });
    EXPECT_NO_THROW(Downloader::ensureModels(RaruraVavVariant::english, root.path()));
    second.join();
    EXPECT_FALSE(failure);
    EXPECT_EQ(requestsFor("ANE/KokoroAlbert.mlmodelc/model.mil"), 1u);
    EXPECT_EQ(requestsFor("ANE/vocab.json"), 1u);
    // The second call waited for the first and found the set complete, so it
    // did not even list the repository.
    EXPECT_EQ(hub.requests(held).size(), 1u);
}

TEST_F(RaruraVavResourceDownloaderHub, VoiceNamesAreCleanedAndInvalidOnesRefused) {
    put("ANE/afheart.bin", binaryPack(1.0f));
    EXPECT_EQ(Downloader::ensureVoicePack("af heart!", english(), RaruraVavVariant::english),
              english() / "afheart.bin");
    EXPECT_EQ(readFile(english() / "afheart.bin"), binaryPack(1.0f));
    EXPECT_EQ(Downloader::cleanedVoiceName("zé_2ñ"), "zé_2ñ");

    hub.clearRequests();
    for (std::string name : {"!!", ""}) {
        try {
            Downloader::ensureVoicePack(name, root.path() / "none", RaruraVavVariant::english);
            ADD_FAILURE() << "accepted " << name;
        } catch (const RaruraVavError& error) {
            EXPECT_EQ(std::string(error.what()), "RaruraVav download failed: Invalid voice name: " + name);
        }
    }
    EXPECT_FALSE(fs::exists(root.path() / "none"));
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(RaruraVavResourceDownloaderHub, MandarinVoicesComeFromTheVoicesFolderWithoutJsonFallback) {
    auto mandarin = root.path() / "kokoro-82m-coreml" / "ANE-zh";
    EXPECT_EQ(Downloader::ensureVoicePack("zf_002", mandarin, RaruraVavVariant::mandarin),
              mandarin / "voices" / "zf_002.bin");
    EXPECT_EQ(readFile(mandarin / "voices" / "zf_002.bin"), binaryPack(0.5f));

    hub.clearRequests();
    try {
        Downloader::ensureVoicePack("zf_999", mandarin, RaruraVavVariant::mandarin);
        ADD_FAILURE() << "found zf_999";
    } catch (const RaruraVavError& error) {
        auto* missing = std::get_if<RaruraVavError::VoiceNotFound>(&error.errorCase());
        ASSERT_TRUE(missing);
        EXPECT_EQ(missing->voice, "zf_999");
        EXPECT_EQ(missing->available.size(), 103u);
    }
    EXPECT_EQ(hub.requests().size(), 1u);
    EXPECT_EQ(hub.requests()[0].path, resolve("ANE-zh/voices/zf_999.bin"));
}

TEST_F(RaruraVavResourceDownloaderHub, ShortBinaryAnswerFallsBackToJson) {
    auto file = Downloader::ensureVoicePack("af_short", english(), RaruraVavVariant::english);
    EXPECT_EQ(readFile(file), binaryPack(0.75f));
    EXPECT_EQ(requestsFor("voices/af_short.json"), 1u);

    try {
        Downloader::ensureVoicePack("Af_Bella?", english(), RaruraVavVariant::english);
        ADD_FAILURE() << "found Af_Bella";
    } catch (const RaruraVavError& error) {
        auto* missing = std::get_if<RaruraVavError::VoiceNotFound>(&error.errorCase());
        ASSERT_TRUE(missing);
        EXPECT_EQ(missing->voice, "Af_Bella?");
    }
    EXPECT_EQ(requestsFor("ANE/Af_Bella.bin"), 1u);
    EXPECT_EQ(requestsFor("voices/Af_Bella.json"), 1u);
}

TEST_F(RaruraVavResourceDownloaderHub, CachedVoiceIsKeptOnlyWhenItIsAWholePack) {
    writeFile(english() / "af_heart.bin", std::string(1000, 'x'));
    Downloader::ensureVoicePack("af_heart", english(), RaruraVavVariant::english);
    EXPECT_EQ(readFile(english() / "af_heart.bin"), binaryPack(0.25f));
    EXPECT_EQ(requestsFor("ANE/af_heart.bin"), 1u);

    Downloader::ensureVoicePack("af_heart", english(), RaruraVavVariant::english);
    EXPECT_EQ(requestsFor("ANE/af_heart.bin"), 1u);
}

} // namespace
} // namespace korvane
