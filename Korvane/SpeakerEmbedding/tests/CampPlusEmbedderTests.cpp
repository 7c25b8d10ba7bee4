#include "Korvane/SpeakerEmbedding/CampPlusEmbedder.h"
#include "Korvane/SpeakerEmbedding/CampPlusModels.h"

#include "Korvane/ModelHub/Repo.h"
#include "Korvane/tests/DiarizerLogCapture.h"
#include "Korvane/tests/HubRepositoryFixtures.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/coreml/testing/TestBundleWriter.h"
#include "platform/coreml/testing/TestPackageWriter.h"
#include "platform/testing/LoopbackHub.h"
#include "platform/testing/TemporaryDirectory.h"

#include "platform/foundation/StandardDirectories.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::testing::TemporaryDirectory;

// "waveform" [1, n] to "features" [1, n / 80, 80]: the scaled samples cut into frames.
void writePreprocessor(const fs::path& folder) {
    // The -1 lets the frame count follow from the input: 160 samples become 2 frames and 240
    // become 3. The sample count has to be a multiple of 80 or the reshape cannot work.
    platform::coreml::testing::TestBundleWriter(
        "program(1.3)\n{\n    func main<ios17>(tensor<fp32, [1, ?]> waveform) {\n"
        "            tensor<int32, [3]> frame_shape = const()[name = string(\"frame_shape\"), val = tensor<int32, "
        "[3]>([1, -1, 80])];\n"
        "            tensor<fp32, [1, ?, 80]> features = reshape(shape = frame_shape, x = waveform)[name = "
        "string(\"features\")];\n"
        "        } -> (features);\n}\n")
        .write(folder, "CamPlusPreprocessor_v2");
}

// "feats" [1, T, 80] to "embedding" [1, T × 80]: the features it was given, flattened.
std::string embeddingProgram(bool inPackage) {
    // The bundle's program text carries the range of input shapes itself; for a package the text
    // omits it and the package writer is told the range instead.
    return std::string("program(1.3)\n{\n    func main<ios17>(tensor<fp32, [1, ?, 80]> feats) ") +
           (inPackage
                ? ""
                : "[FlexibleShapeInformation = tuple<tuple<string, dict<string, tensor<int32, [?]>>>, "
                  "tuple<string, dict<string, list<tensor<int32, [2]>, ?>>>>(((\"DefaultShapes\", "
                  "{{\"feats\", [1, 2, 80]}}), (\"RangeDims\", {{\"feats\", [[1, 1], [1, 4000], [80, 80]]}})))]") +
           " {\n"
           "            tensor<int32, [2]> flat_shape = const()[name = string(\"flat_shape\"), val = tensor<int32, "
           "[2]>([1, -1])];\n"
           "            tensor<fp32, [1, ?]> embedding = reshape(shape = flat_shape, x = feats)[name = "
           "string(\"embedding\")];\n"
           "        } -> (embedding);\n}\n";
}

void writeEmbeddingModel(const fs::path& folder) {
    platform::coreml::testing::TestBundleWriter(embeddingProgram(false)).write(folder, "CamPlusPlus_v2");
}

void writeEmbeddingPackage(const fs::path& folder) {
    platform::coreml::testing::TestPackageWriter writer(embeddingProgram(true));
    // Frames may vary from 1 up while the feature width stays at 80, with 2 frames as the default
    // shape.
    writer.setShapeRange("feats", {{1, 1}, {1, -1}, {80, 80}}, {1, 2, 80});
    writer.write(folder, "CamPlusPlus_v2");
}

// Turns an outcome into text, so a test can compare the whole message. An action that throws
// nothing gives "no failure", which then shows up in the failed comparison.
std::string describe(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no failure";
}

TEST(CampPlusEmbedderTest, MeanSubtractionWorksThroughTheStrides) {
    constexpr std::int64_t frames = 200, width = 80;
    // Row-major, and feature-major memory described by its strides.
    const std::vector<std::vector<std::int64_t>> layouts = {{frames * width, width, 1}, {frames * width, 1, frames}};
    // Element (t, m) lies at t * strides[1] + m * strides[2]. For t = 3 and m = 1 that is 241 in
    // the row-major layout and 203 in the other, so code that ignored the strides would average
    // the wrong values in one of them.
    for (const auto& strides : layouts) {
        std::vector<float> memory(static_cast<std::size_t>(frames * width), 7.0f);
        // The array is a view of the vector's memory, which is why the results can be read from
        // the vector afterwards.
        MLMultiArray features(memory.data(), {1, frames, width}, MLMultiArrayDataType::float32, strides);
        for (std::int64_t t = 0; t < frames; ++t) {
            memory[static_cast<std::size_t>(t * strides[1] + 0 * strides[2])] = 4.5f;
            // With 200 frames, half are 1 and half are 3, so the mean is 2 and the results are -1
            // and 1. These values are exact in binary, which allows EXPECT_EQ.
            memory[static_cast<std::size_t>(t * strides[1] + 1 * strides[2])] = t % 2 == 0 ? 1.0f : 3.0f;
        }
        CampPlusEmbedder::subtractUtteranceMean(features);
        for (std::int64_t t = 0; t < frames; ++t) {
            EXPECT_EQ(memory[static_cast<std::size_t>(t * strides[1])], 0.0f) << t;
            EXPECT_EQ(memory[static_cast<std::size_t>(t * strides[1] + strides[2])], t % 2 == 0 ? -1.0f : 1.0f) << t;
            // Feature 5 kept the fill value of 7 in every frame, so its own mean takes it to 0.
            EXPECT_EQ(memory[static_cast<std::size_t>(t * strides[1] + 5 * strides[2])], 0.0f) << t;
        }
    }
}

TEST(CampPlusEmbedderTest, FeaturesOfAnotherTypeOrRankAreRefused) {
    // Each array breaks one condition: this one has the right shape but the wrong type, the next
    // the right type but the wrong rank.
    MLMultiArray half({1, 200, 80}, MLMultiArrayDataType::float16);
    MLMultiArray flat({200, 80}, MLMultiArrayDataType::float32);
    EXPECT_EQ(
        describe([&] { CampPlusEmbedder::subtractUtteranceMean(half); }),
        "ASR processing failed: CAM++ preprocessor features: expected float32 [1, T, 80], got Float16 [1, 200, 80]");
    EXPECT_EQ(describe([&] { CampPlusEmbedder::subtractUtteranceMean(flat); }),
              "ASR processing failed: CAM++ preprocessor features: expected float32 [1, T, 80], got Float32 [200, 80]");
}

TEST(CampPlusEmbedderTest, CosineSumsTheProductsBothHave) {
    std::vector<float> a(192), b(100, 1.0f);
    // The values cycle through -3 to 3, and each full cycle of 7 sums to 0. Over the 100 shared
    // positions 14 cycles cancel and -3 and -2 remain, giving -5; all 192 positions of a would
    // give -6, so reading past the shorter span changes the result.
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<float>(i % 7) - 3.0f;
    float expected = 0;
    for (std::size_t i = 0; i < 100; ++i) expected += a[i];
    EXPECT_FLOAT_EQ(CampPlusEmbedder::cosine(a, b), expected);
    // No shared position leaves an empty sum.
    EXPECT_EQ(CampPlusEmbedder::cosine({}, b), 0.0f);
}

TEST(CampPlusEmbedderTest, EmbedsMeanNormalisedFeaturesAtUnitLength) {
    TemporaryDirectory tmp;
    writePreprocessor(tmp.path());
    writeEmbeddingModel(tmp.path());
    const auto models = CampPlusModels::load(tmp.path());
    // The compute units are chosen inside load, so they are read back from the loaded models.
    EXPECT_EQ(models.preprocessor->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_EQ(models.model->configuration().computeUnits, MLComputeUnits::cpuAndGPU);
    CampPlusEmbedder embedder(models);

    // Two frames: features 1 then 3 once scaled, so −1 then 1 after the mean.
    std::vector<float> audio(160, 1.0f / 32768);
    std::fill(audio.begin() + 80, audio.end(), 3.0f / 32768);
    const auto embedding = embedder.embed(std::span<const float>(audio));
    ASSERT_EQ(embedding.size(), 160u);
    // All 160 values are -1 or 1, so the length before scaling is the square root of 160, about
    // 12.65, and each value ends near 0.079 in size.
    const float unit = 1.0f / std::sqrt(160.0f);
    for (std::size_t i = 0; i < embedding.size(); ++i) EXPECT_NEAR(embedding[i], i < 80 ? -unit : unit, 1e-6) << i;
    EXPECT_NEAR(CampPlusEmbedder::cosine(embedding, embedding), 1.0f, 1e-5);

    // Constant audio leaves nothing after the mean: zeros, not a division by zero.
    const std::vector<float> constant(240, 0.25f);
    EXPECT_EQ(embedder.embed(std::span<const float>(constant)), std::vector<float>(240, 0.0f));
}

TEST(CampPlusModelsTest, AnEmbeddingModelOnlyInAPackageIsCompiledAndNoneIsAnError) {
    TemporaryDirectory tmp;
    writePreprocessor(tmp.path());
    // The preprocessor alone does not make the folder complete.
    EXPECT_FALSE(CampPlusModels::modelsExist(tmp.path()));
    EXPECT_EQ(describe([&] { CampPlusModels::load(tmp.path()); }),
              "ASR processing failed: CAM++ model not found: CamPlusPlus_v2");
    // The same folder now holds the network as a package, so the load that failed above has to
    // compile it.
    writeEmbeddingPackage(tmp.path());
    const auto models = CampPlusModels::load(tmp.path());
    EXPECT_EQ(models.model->configuration().computeUnits, MLComputeUnits::cpuAndGPU);
    EXPECT_TRUE(models.model->modelDescription().outputDescriptionsByName.contains("embedding"));
}

class CampPlusModelsDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings.environment.set("XDG_DATA_HOME", (tmp / "data").string());
        writePreprocessor(tmp / "staging");
        writeEmbeddingModel(tmp / "staging");
        testing::hostFiles(hub, remotePath(Repo::campPlus), revision(Repo::campPlus),
                           testing::filesBelow(tmp / "staging"));
    }
    // Counts file downloads by their path prefix; the hub's other requests, such as listings, are
    // left out.
    std::size_t fetches() const {
        std::size_t count = 0;
        const std::string prefix = "/" + std::string(remotePath(Repo::campPlus)) + "/resolve/";
        for (const auto& request : hub.requests())
            if (request.path.rfind(prefix, 0) == 0) ++count;
        return count;
    }
    // Counts requests of every kind, so a test can show that the network was not used at all.
    std::size_t requests() const { return hub.requests().size(); }
    fs::path folder() const { return tmp / "data" / "Korvane" / "Models" / "campplus"; }

    // The hub is declared before the settings because they are built from it, and so it also
    // outlives them.
    platform::testing::LoopbackHub hub;
    testing::HubSettings settings{hub};
    TemporaryDirectory tmp;
};

TEST_F(CampPlusModelsDownloadTest, DownloadsWhatIsMissingOnlyOnce) {
    // Only the preprocessor there counts as missing.
    writePreprocessor(folder());
    EXPECT_EQ(CampPlusModels::download(), folder());
    EXPECT_GT(fetches(), 0u);
    EXPECT_TRUE(CampPlusModels::modelsExist(folder()));

    const std::size_t before = requests();
    const auto messages = testing::loggedMessages([] { CampPlusModels::download(); });
    EXPECT_EQ(requests(), before);
    // The request count is checked before this point, so that part of the test holds even where
    // log messages cannot be captured.
    if (!messages) GTEST_SKIP() << "no private mount namespace for a journal socket";
    EXPECT_EQ(*messages, (std::vector<std::string>{"CAM++ models already present at: " + folder().string()}));
}

TEST_F(CampPlusModelsDownloadTest, ABundleWithoutItsDataIsFetchedAgainOnce) {
    EXPECT_EQ(CampPlusModels::download(), folder());
    // The bundle's folder stays in place, so a check that merely looked for the folder would miss
    // the damage.
    fs::remove(folder() / "CamPlusPlus_v2.mlmodelc" / "coremldata.bin");
    EXPECT_FALSE(CampPlusModels::modelsExist(folder()));
    const std::size_t before = fetches();
    const auto models = CampPlusModels::downloadAndLoad();
    EXPECT_TRUE(models.model->modelDescription().outputDescriptionsByName.contains("embedding"));
    EXPECT_GT(fetches(), before);
    EXPECT_TRUE(fs::exists(folder() / "CamPlusPlus_v2.mlmodelc" / "coremldata.bin"));
    const std::size_t after = fetches();
    CampPlusModels::downloadAndLoad();
    // The repaired folder is complete, so loading again downloads no file.
    EXPECT_EQ(fetches(), after);
}

// Without a home folder there is no model folder: the embedder refuses
// rather than fall back to the shared temporary folder, where any local user
// could plant models for it to run.
TEST(CampPlusModelFolderTest, NoApplicationSupportFolderIsAnError) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become a user without a password entry";
    // The child alone loses its environment and user id, which it could not take back, and the
    // parent goes on as root. It ends through _exit, so the test framework's exit handlers do not
    // run twice, and reports the number of refusals as its exit status.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::unsetenv("HOME");
        ::unsetenv("XDG_DATA_HOME");
        // A user id the password database does not know.
        if (::setresuid(64999, 64999, 64999) != 0) ::_exit(10);
        int refused = 0;
        // Counts just the missing-folder error: a call that succeeds or fails in another way
        // leaves the count as it was.
        const auto expectRefusal = [&](const std::function<void()>& action) {
            try {
                action();
            } catch (const platform::foundation::StandardDirectoryError&) {
                ++refused;
            } catch (...) {
            }
        };
        expectRefusal([] { CampPlusModels::modelsRoot(); });
        expectRefusal([] { CampPlusModels::download(); });
        expectRefusal([] { CampPlusModels::downloadAndLoad(); });
        expectRefusal([] { CampPlusEmbedder::load(); });
        ::_exit(refused);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The exit status has a meaning only after a normal exit, so a child ended by a signal stops
    // the test here.
    ASSERT_TRUE(WIFEXITED(status));
    // Four calls, four refusals. A failed change of user gives 10, which no count can reach.
    EXPECT_EQ(WEXITSTATUS(status), 4);
}

} // namespace
} // namespace korvane
