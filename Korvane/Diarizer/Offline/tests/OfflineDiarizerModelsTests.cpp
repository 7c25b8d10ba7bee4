/*
 * Exercises loading of the offline diarizer's models and decoding of the PLDA psi vector. The psi
 * tests write a JSON file holding a base64 float32 tensor into a temporary directory, then compare
 * either the decoded doubles or the exact error text. The hub tests publish tiny model bundles and
 * a psi file on a loopback hub, let load fetch them into a fresh directory, and look at the
 * compute units and psi values that come back. Both groups build their JSON with the same helpers,
 * so a change to the parameter layout starts there.
 */
#include "Korvane/Diarizer/Offline/Core/OfflineDiarizerModels.h"

#include "Korvane/Diarizer/Offline/Core/OfflineDiarizationError.h"
#include "Korvane/ModelHub/Repo.h"
#include "Korvane/tests/HubRepositoryFixtures.h"
#include "platform/log/testing/JournalCapture.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace korvane::testing;
using platform::coreml::MLComputeUnits;
using platform::testing::TemporaryDirectory;

// Packs three bytes into a 24-bit group and emits it as four 6-bit characters, with '=' where the
// input ran out: "abc" gives "YWJj", "a" alone gives "YQ==". The casts to unsigned char matter
// because a negative char, such as the 0xC0 byte of -2.25f, would otherwise sign-extend and set
// the higher bits of the group.
std::string base64(const std::string& bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
        text += alphabet[(group >> 18) & 63];
        text += alphabet[(group >> 12) & 63];
        text += i + 1 < bytes.size() ? alphabet[(group >> 6) & 63] : '=';
        text += i + 2 < bytes.size() ? alphabet[group & 63] : '=';
    }
    return text;
}

// Little-endian float32 bytes of the values, followed by `extra` bytes.
std::string floatBytes(const std::vector<float>& values, std::size_t extra = 0) {
    std::string bytes(values.size() * 4, '\0');
    std::memcpy(bytes.data(), values.data(), bytes.size());
    // The tail lets a test append an incomplete float: two values with extra = 2 give ten bytes,
    // of which the last two cannot form a third value.
    return bytes + std::string(extra, '\x7f');
}

// The data is pasted in unquoted, so callers add the quotes themselves. That is what allows a case
// to put a bare number where a string belongs.
std::string parametersJSON(const std::string& data) {
    return R"({"tensors": {"psi": {"dtype": "float32", "data_base64": )" + data + "}}}";
}

// Turns the outcome into a string so that one EXPECT_EQ covers both the throw and its text. Other
// exception types pass through and fail the test in gtest.
std::string errorOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const OfflineDiarizationError& error) {
        return error.what();
    }
    return "no error";
}

TEST(OfflineDiarizerModelsPsiTest, DecodesThePsiVectorOrNamesWhatIsWrong) {
    const std::string twoValues = base64(floatBytes({1.5f, -2.25f}, 2));
    std::string broken;
    // The doubled backslashes put JSON escapes in the file, which the parser turns into real line
    // breaks. Breaking after each third character splits the four-character groups, and for these
    // 16 characters one break falls between the two '=' signs.
    for (std::size_t i = 0; i < twoValues.size(); ++i)
        broken += std::string(1, twoValues[i]) + (i % 3 == 2 ? "\\r\\n" : "");
    struct Case {
        std::string name;
        std::string json;
        std::vector<double> values;
        std::string error;
    };
    std::vector<float> many(128);
    // Runs from -3.0 to 60.5 in steps of 0.5. Float holds these exactly, so widening to double can
    // be compared with plain equality.
    for (std::size_t i = 0; i < many.size(); ++i) many[i] = 0.5f * static_cast<float>(i) - 3.0f;
    // Two kinds of failure are kept apart. Three bytes are valid base64 but less than one float,
    // so the tensor counts as empty; a missing psi entry, a non-string value or a fifth character
    // that cannot complete a byte is a decoding failure.
    const std::vector<Case> cases = {
        {"three bytes", parametersJSON("\"" + base64("abc") + "\""), {}, "Processing failed: PLDA psi tensor is empty"},
        {"ten bytes", parametersJSON("\"" + twoValues + "\""), {1.5, -2.25}, ""},
        {"broken into lines", parametersJSON("\"" + broken + "\""), {1.5, -2.25}, ""},
        {"512 bytes", parametersJSON("\"" + base64(floatBytes(many)) + "\""), {many.begin(), many.end()}, ""},
        {"no psi",
         R"({"tensors": {"phi": {"data_base64": "AAAA"}}})",
         {},
         "Processing failed: Failed to decode PLDA psi parameters"},
        {"numeric data", parametersJSON("12"), {}, "Processing failed: Failed to decode PLDA psi parameters"},
        {"lone character", parametersJSON("\"AAAAA\""), {}, "Processing failed: Failed to decode PLDA psi parameters"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A new directory for each case keeps one case's file from satisfying the next.
        TemporaryDirectory tmp;
        writeText(tmp / "speaker-diarization" / "plda-parameters.json", testCase.json);
        if (testCase.error.empty()) {
            EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(tmp.path()), testCase.values);
        } else {
            EXPECT_EQ(errorOf([&] { OfflineDiarizerModels::loadPLDAPsi(tmp.path()); }), testCase.error);
        }
    }
}

TEST(OfflineDiarizerModelsPsiTest, PrefersTheRootFileAndReportsAMissingOne) {
    // Candidate files are added from lowest to highest precedence, each with its own value, so
    // each load shows the newest file winning over those already there. Writing the root file
    // first would hide the other two. The repeated loads of one path also show that an earlier
    // result is not reused.
    TemporaryDirectory tmp;
    EXPECT_EQ(errorOf([&] { OfflineDiarizerModels::loadPLDAPsi(tmp.path()); }),
              "Processing failed: PLDA parameters file not found in " + tmp.path().string());
    writeText(tmp / "speaker-diarization-offline" / "plda-parameters.json",
              parametersJSON("\"" + base64(floatBytes({3.0f})) + "\""));
    EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(tmp.path()), std::vector<double>{3.0});
    writeText(tmp / "speaker-diarization" / "plda-parameters.json",
              parametersJSON("\"" + base64(floatBytes({2.0f})) + "\""));
    EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(tmp.path()), std::vector<double>{2.0});
    writeText(tmp / "plda-parameters.json", parametersJSON("\"" + base64(floatBytes({1.0f})) + "\""));
    EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(tmp.path()), std::vector<double>{1.0});
}

TEST(OfflineDiarizerModelsPsiTest, AHubResultWithoutTheFirstStageModelsNamesSegmentation) {
    const ModelHub::LoadedModels empty;
    // The message carries the display name from the last argument, not the bundle's file name.
    EXPECT_EQ(errorOf([&] { OfflineDiarizerModels::requireModel(empty, "Segmentation.mlmodelc", "Segmentation"); }),
              "Model not loaded: Segmentation");
}

class OfflineDiarizerModelsHubTest : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path staging = tmp.path() / "staging";
        RepositoryFiles files;
        for (const char* name : {"Segmentation.mlmodelc", "FBank.mlmodelc", "Embedding.mlmodelc", "PldaRho.mlmodelc"})
            files.merge(tinyBundleFiles(staging, name));
        // The psi file sits at the repository root beside the bundles. 0.25 and 4.0 are exact in
        // float32, so the tests can compare the doubles directly.
        files["plda-parameters.json"] = parametersJSON("\"" + base64(floatBytes({0.25f, 4.0f})) + "\"");
        hostFiles(hub, remotePath(Repo::diarizer), revision(Repo::diarizer), files);
    }

    // A sibling of the staging tree, so bundles get here through load and not through the setup.
    fs::path models() const { return tmp.path() / "Models"; }

    platform::testing::LoopbackHub hub;
    // Built from hub, so hub has to stay declared above it: members are initialised in declaration
    // order.
    HubSettings settings{hub};
    TemporaryDirectory tmp;
};

TEST_F(OfflineDiarizerModelsHubTest, WithoutAConfigurationPinsOnlyTheFilterbankToTheCPU) {
    const auto journal = platform::log::testing::captureJournal([&] {
        const OfflineDiarizerModels loaded = OfflineDiarizerModels::load(models());
        const bool ok = loaded.segmentationModel->configuration().computeUnits == MLComputeUnits::all &&
                        loaded.embeddingModel->configuration().computeUnits == MLComputeUnits::all &&
                        loaded.pldaRhoModel->configuration().computeUnits == MLComputeUnits::all &&
                        loaded.fbankModel->configuration().computeUnits == MLComputeUnits::cpuOnly &&
                        loaded.pldaPsi == std::vector<double>{0.25, 4.0} && loaded.compilationDuration > 0.0;
        // A mismatch ends the process at once with status 3 instead of recording a gtest failure,
        // which is why the checks are folded into one flag.
        if (!ok) std::_Exit(3);
    });
    if (!journal) GTEST_SKIP() << "no private journal here";
    std::vector<std::string> messages;
    for (const auto& entry : journal->entries)
        if (entry.contains("MESSAGE")) messages.push_back(entry.at("MESSAGE"));
    EXPECT_EQ(messages.front(), "Loading offline diarization models from " + models().string());
    // The compile time in the middle of the message varies from run to run, so just the text
    // before and after it is matched.
    const auto ready = std::find_if(messages.begin(), messages.end(), [](const std::string& message) {
        return message.starts_with("Offline diarization models ready (compile: ");
    });
    ASSERT_NE(ready, messages.end());
    EXPECT_TRUE(ready->ends_with("s, computeUnits: segmentation/embedding/plda=.all, fbank=.cpuOnly)")) << *ready;
}

TEST_F(OfflineDiarizerModelsHubTest, TheCallersComputeUnitsReachTheFirstStage) {
    platform::coreml::MLModelConfiguration configuration;
    configuration.computeUnits = MLComputeUnits::cpuAndGPU;
    const OfflineDiarizerModels loaded = OfflineDiarizerModels::load(models(), configuration);
    EXPECT_EQ(loaded.segmentationModel->configuration().computeUnits, MLComputeUnits::cpuAndGPU);
    // The filterbank stays on the CPU even though the caller asked for CPU and GPU.
    EXPECT_EQ(loaded.fbankModel->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_TRUE(fs::exists(models() / "speaker-diarization" / "PldaRho.mlmodelc"));
    EXPECT_EQ(loaded.pldaPsi, (std::vector<double>{0.25, 4.0}));
}

} // namespace
} // namespace korvane
