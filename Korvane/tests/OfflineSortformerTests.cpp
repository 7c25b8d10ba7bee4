/*
 * Runs the offline diarizer end to end on tiny generated Core ML programs whose output can be
 * worked out by hand, so a wrong window start, band, speaker slot or average appears as a wrong
 * number. The fixtures write such a program to a temporary folder, load it and hand it to a
 * diarizer. Tests feed it seeded noise, compute the mel features a second time with the same front
 * end and compare the two, mostly for exact equality. Log lines supply the window count, which
 * predictions alone do not show. Loading from packages, bundles and a loopback hub, refusals and
 * concurrent calls are covered too.
 */
#include "AudioFixtures.h"
#include "HubRepositoryFixtures.h"
#include "Korvane/Audio/AudioMelSpectrogram.h"
#include "Korvane/Diarizer/Sortformer/Offline/OfflineSortformerDiarizer.h"
#include "Korvane/Diarizer/Sortformer/Offline/OfflineSortformerModels.h"
#include "Korvane/Diarizer/Sortformer/SortformerError.h"
#include "Korvane/Diarizer/Timeline/DiarizerTimeline.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/tests/DiarizerLogCapture.h"
#include "Korvane/tests/Nemotron3TestNetworks.h"
#include "platform/coreml/IntraOpThreads.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/coreml/testing/CompilerScratchFolder.h"
#include "platform/coreml/testing/TestBundleWriter.h"
#include "platform/coreml/testing/TestPackageWriter.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace korvane::testing;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModel;
using platform::testing::TemporaryDirectory;

// Chooses how the generated program departs from the expected one: missing gives its output
// another name, and short_ gives 10 rows instead of 384. The trailing underscore is there because
// short is a keyword.
enum class WindowOutput { normal, missing, short_ };

// A stand-in for the offline model whose output is a known function of its
// input: speakers 0 to 2 of output frame f are mel bands 0, 42 and 84 at mel
// frame 8f, and speaker 3 is the valid frame count / 4096, so window order,
// the transposition and the window a value came from all show in the
// result. The three bands lie far apart, so the speaker alignment always
// keeps them in place; a shared offset in every column would leave it to
// rounding.
constexpr int bandStep = 42;
// 4096 is a power of two, so the division is exact in float for these counts and tests can compare
// with plain equality: 3072 gives 0.75, 100 gives 0.0244140625.
float lengthValue(int validFrames) {
    return static_cast<float>(validFrames) / 4096.0f;
}

// The reshape picks the frames. After the transpose, 8 mel frames of 128 bands fill one row of
// 1024 values, so column b of row f is band b at mel frame 8f. Slicing up to column 126 with
// stride 42 then leaves columns 0, 42 and 84. Multiplying the first column by zero serves to get a
// tensor of one column with the right number of rows; adding the one-element scaled count spreads
// that count over all of them.
std::string windowProgram(WindowOutput output = WindowOutput::normal) {
    const std::string name = output == WindowOutput::missing ? "other" : "speaker_preds";
    const long rows = output == WindowOutput::short_ ? 10 : 384;
    const auto tensor = [&](long columns) { return "tensor<fp32, [1, " + dims({rows, columns}) + "]> "; };
    return "program(1.3)\n{\n    func main<ios17>(tensor<fp32, [1, 128, 3072]> mel, tensor<int32, [1]> mel_length) "
           "{\n"
           "            tensor<fp32, [1, 3072, 128]> tm = transpose(perm = " +
           intTensor({0, 2, 1}) +
           ", x = mel)[name = string(\"tm\")];\n"
           "            tensor<fp32, [1, 384, 1024]> rows = reshape(shape = " +
           intTensor({1, 384, 1024}) + ", x = tm)[name = string(\"rows\")];\n            " + tensor(3) +
           "bands = slice_by_index(begin = " + intTensor({0, 0, 0}) + ", end = " + intTensor({1, rows, 3 * bandStep}) +
           ", stride = " + intTensor({1, 1, bandStep}) + ", x = rows)[name = string(\"bands\")];\n            " +
           tensor(1) + "first = slice_by_index(begin = " + intTensor({0, 0, 0}) + ", end = " + intTensor({1, rows, 1}) +
           ", x = rows)[name = string(\"first\")];\n            " + tensor(1) +
           "zero = mul(x = first, y = fp32(0x0p+0))[name = string(\"zero\")];\n"
           "            tensor<fp32, [1]> count = cast(dtype = string(\"fp32\"), x = mel_length)[name = "
           "string(\"count\")];\n"
           "            tensor<fp32, [1]> scaled = mul(x = count, y = fp32(0x1p-12))[name = string(\"scaled\")];\n     "
           "       " +
           tensor(1) + "length = add(x = zero, y = scaled)[name = string(\"length\")];\n            " + tensor(4) +
           name + " = concat(axis = int32(2), values = (bands, length))[name = string(\"" + name +
           "\")];\n"
           "        } -> (" +
           name + ");\n}";
}

// Rows every full window gives, and the rows a shorter (last) window gives:
// the same talker, found in slot 1 instead of slot 0 and a little weaker.
constexpr float fullRow[4] = {0.9f, 0.1f, 0.3f, 0.05f};
// Slots 2 and 3 hold the same values as in the full row, so swapping slots 0 and 1 is the mapping
// that brings the two rows closest together.
constexpr float shortRow[4] = {0.1f, 0.7f, 0.3f, 0.05f};

// A window model that ignores the features and numbers its speakers
// differently in a window with fewer than 3072 valid frames.
std::string renumberingProgram() {
    // The comparison yields one boolean, which select spreads over all 384 rows, so a window is
    // numbered one way throughout: 3072 valid frames give the full rows, 801 give the part rows.
    // The names full and part must match the weights the fixture adds.
    return "program(1.3)\n{\n    func main<ios17>(tensor<fp32, [1, 128, 3072]> mel, tensor<int32, [1]> mel_length) "
           "{\n"
           "            tensor<fp32, [1, 384, 4]> full = const()[name = string(\"full\"), val = {{full}}];\n"
           "            tensor<fp32, [1, 384, 4]> part = const()[name = string(\"part\"), val = {{part}}];\n"
           "            tensor<bool, [1]> partial = less(x = mel_length, y = int32(3072))[name = "
           "string(\"partial\")];\n"
           "            tensor<fp32, [1, 384, 4]> speaker_preds = select(cond = partial, a = part, b = full)[name = "
           "string(\"speaker_preds\")];\n"
           "        } -> (speaker_preds);\n}";
}

const OfflineSortformerConfig& offlineConfig() {
    return OfflineSortformerConfig::offlineV2_1;
}

// Values that differ per frame and band, so any misplaced one shows.
std::vector<float> bandRamp(int frames) {
    // Starting at 1 keeps every value different from the zeros of a cleared frame, and staying far
    // below 2^24 keeps them exact in float. The modulus is not a multiple of 128, so when the ramp
    // wraps after about 781 frames it restarts in a different band.
    std::vector<float> values(static_cast<std::size_t>(frames) * 128);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i % 100003) + 1.0f;
    return values;
}

// Loud noise; `melFrames` centred frames need (melFrames − 1) × 160 samples.
std::vector<float> audioFor(int melFrames) {
    // 101 mel frames give 16000 samples, one second at 16 kHz. The count must be at least 1: zero
    // would make the factor negative, and the conversion would turn it into a huge size.
    std::vector<float> samples(static_cast<std::size_t>(melFrames - 1) * 160);
    std::uint32_t seed = 777;
    for (float& sample : samples) {
        // Unsigned 32-bit arithmetic wraps by definition, so the noise is the same on each run and
        // host. The top 24 bits fit a float exactly, which puts the samples in the range from -0.5
        // up to but not including 0.5.
        seed = seed * 1664525u + 1013904223u;
        sample = static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) - 0.5f;
    }
    return samples;
}

// The diarizer's own front end, to know what the window model saw.
std::vector<float> melOf(const std::vector<float>& audio) {
    // These settings have to stay equal to the diarizer's own, since the tests compare its output
    // with this result bit for bit. Centre padding with a hop of 160 turns 16000 samples into 101
    // frames. The flat result is frame major: band b of frame t lies at t * 128 + b.
    AudioMelSpectrogram mel(16000, 128, 512, 160, 400, 0.97f, 1, std::ldexp(1.0f, -24),
                            AudioMelSpectrogram::LogFloorMode::additive, false, std::nullopt, std::nullopt);
    return mel.computeFlatTransposed(audio, 0.0f, AudioMelSpectrogram::PaddingMode::center, std::nullopt).mel;
}

// What one run logs. The run happens in a forked child, which has none of
// the parent's kernel threads; on one thread its kernels never wait for them.
std::optional<std::vector<std::string>> messagesOfRun(OfflineSortformerDiarizer& diarizer,
                                                      const std::vector<float>& audio) {
    // An empty optional means that nothing could be captured, and callers then skip their log
    // checks. The thread count is set inside the child, so the parent keeps its own setting.
    return loggedMessages([&] {
        platform::coreml::setIntraOpThreadCount(1);
        diarizer.processComplete(audio);
    });
}

// Returns a text even when nothing is thrown, so a comparison with the expected message fails with
// a readable difference instead of needing its own try block.
std::string errorText(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

// Supplies diarizers and model sets built on the generated programs. The temporary folder belongs
// to the fixture, so the bundles stay on disk for as long as a test body uses them.
class OfflineSortformerTest : public ::testing::Test {
protected:
    // One test may build several bundles in the same folder; the counter keeps a later one from
    // landing on the files of an earlier one.
    OfflineSortformerModels models(WindowOutput output = WindowOutput::normal) {
        const auto bundle = platform::coreml::testing::TestBundleWriter(windowProgram(output))
                                .write(tmp.path(), "Window" + std::to_string(bundles++));
        return OfflineSortformerModels(offlineConfig(), std::make_shared<const MLModel>(bundle), 0);
    }
    // The overlap counts output frames of 80 ms, not mel frames. It belongs to the diarizer's
    // configuration, while the window model stays the same for any overlap.
    std::unique_ptr<OfflineSortformerDiarizer> ready(int overlap = 100, WindowOutput output = WindowOutput::normal) {
        auto diarizer = std::make_unique<OfflineSortformerDiarizer>(
            OfflineSortformerConfig(OfflineSortformerConfig::ModelPrecision::fp16, overlap));
        diarizer->initialize(models(output));
        return diarizer;
    }
    // Uses the default configuration, so the frame numbers in the renumbering test depend on the
    // default overlap of 100.
    std::unique_ptr<OfflineSortformerDiarizer> renumbering() {
        const auto rows = [](const float* row) {
            // Repeats one row of four values for all 384 output frames. Widening float to double
            // and storing it as fp32 again loses nothing, so the test can expect the row constants
            // exactly.
            std::vector<double> values;
            for (int f = 0; f < 384; ++f) values.insert(values.end(), row, row + 4);
            return values;
        };
        using platform::coreml::testing::WeightDataType;
        const auto bundle = platform::coreml::testing::TestBundleWriter(renumberingProgram())
                                .addWeight("full", WeightDataType::fp32, {1, 384, 4}, rows(fullRow))
                                .addWeight("part", WeightDataType::fp32, {1, 384, 4}, rows(shortRow))
                                .write(tmp.path(), "Renumbering" + std::to_string(bundles++));
        auto diarizer = std::make_unique<OfflineSortformerDiarizer>();
        diarizer->initialize(OfflineSortformerModels(offlineConfig(), std::make_shared<const MLModel>(bundle), 0));
        return diarizer;
    }

    TemporaryDirectory tmp;
    int bundles = 0;
};

TEST(OfflineSortformerConfigTest, GeometryIsFixedWhateverTheOverlap) {
    // The overlaps -5 and 400 make no sense for a window of 384 output frames, yet the
    // configuration stores them unchanged. The limit is applied when audio is processed, as the
    // case with overlap 400 further down shows.
    for (int overlap : {0, -5, 100, 400}) {
        const OfflineSortformerConfig c(OfflineSortformerConfig::ModelPrecision::palettized, overlap);
        EXPECT_EQ(c.frameDurationSeconds(), 0.08f);
        EXPECT_EQ(c.windowMelFrames(), 3072);
        EXPECT_EQ(c.overlapOutputFrames, overlap);
    }
    EXPECT_EQ(offlineConfig().precision, OfflineSortformerConfig::ModelPrecision::fp16);
    EXPECT_EQ(offlineConfig().overlapOutputFrames, 100);
}

TEST_F(OfflineSortformerTest, WindowRunsTransposeClampAndClearTheInput) {
    const auto set = models();
    // The pointer is taken once, before the first run, so the checks below rely on runOffline
    // filling the same arrays on each call. If it swapped in new arrays, these reads would show
    // stale data.
    const auto* mel = static_cast<const float*>(set.melArray->dataPointer());
    const auto length = [&] { return static_cast<const std::int32_t*>(set.melLengthArray->dataPointer())[0]; };

    // 5000 frames: the first 3072 are used, band major.
    const auto full = bandRamp(5000);
    // The length passed to the model has to be cut along with the features: 5000 would claim
    // frames that the array has no room for.
    auto preds = set.runOffline(full, 5000);
    EXPECT_EQ(length(), 3072);
    for (int m = 0; m < 128; ++m)
        for (int t = 0; t < 3072; ++t)
            ASSERT_EQ(mel[m * 3072 + t], full[static_cast<std::size_t>(t) * 128 + m]) << m << "," << t;
    ASSERT_EQ(preds.size(), 384u * 4);
    // Output frame 5 starts at mel frame 40, and speaker 2 is band 84, so this is ramp index 40 *
    // 128 + 84 = 5204, which holds 5205.
    EXPECT_EQ(preds[5 * 4 + 2], full[40 * 128 + 2 * bandStep]);
    EXPECT_EQ(preds[5 * 4 + 3], lengthValue(3072));

    // 100 frames after a full window: nothing of it remains past frame 99.
    preds = set.runOffline(std::span(full).first(100 * 128), 100);
    EXPECT_EQ(length(), 100);
    for (int m = 0; m < 128; ++m) {
        EXPECT_EQ(mel[m * 3072 + 99], full[99 * 128 + m]);
        for (int t = 100; t < 3072; ++t) ASSERT_EQ(mel[m * 3072 + t], 0.0f) << m << "," << t;
    }
    // Output frame 12 starts at mel frame 96, inside the 100 valid ones. Frame 13 starts at 104
    // and must read zero, although the full window before had put values there.
    EXPECT_EQ(preds[12 * 4 + 1], full[96 * 128 + bandStep]);
    EXPECT_EQ(preds[13 * 4 + 1], 0.0f);
    EXPECT_EQ(preds[13 * 4 + 3], lengthValue(100));

    // Zero frames is a valid call, not an error: the model still runs, on an array cleared
    // completely.
    preds = set.runOffline({}, 0);
    EXPECT_EQ(length(), 0);
    EXPECT_TRUE(std::all_of(mel, mel + 128 * 3072, [](float v) { return v == 0.0f; }));
    EXPECT_TRUE(std::all_of(preds.begin(), preds.end(), [](float v) { return v == 0.0f; }));
}

TEST_F(OfflineSortformerTest, WindowRunsRefuseShortInputAndMissingOutput) {
    const auto set = models();
    const auto few = bandRamp(5);
    // The input holds 5 frames but the call claims 10, so the count has to be checked against the
    // size of the span before anything is copied.
    try {
        set.runOffline(few, 10);
        ADD_FAILURE() << "read past the input";
    } catch (const SortformerError& error) {
        EXPECT_EQ(error.kind(), SortformerError::Kind::invalidState);
    }
    EXPECT_EQ(errorText([&] { models(WindowOutput::missing).runOffline(few, 5); }),
              "Inference failed: Missing speaker_preds");
}

TEST_F(OfflineSortformerTest, HubResultWithoutTheBundleIsRefused) {
    const auto model = models().mainModel;
    const std::string palettized =
        ModelNames::Sortformer::offlineBundle(OfflineSortformerConfig::ModelPrecision::palettized);
    const std::string fp16 = ModelNames::Sortformer::offlineBundle(OfflineSortformerConfig::ModelPrecision::fp16);
    EXPECT_EQ(OfflineSortformerModels::requireBundle({{fp16, model}}, fp16), model);
    // Three ways to lack the bundle end in the same message: nothing loaded, the other precision
    // loaded, and the right name with a null model. The last shows that finding the key is not
    // enough.
    for (const ModelHub::LoadedModels& loaded : {ModelHub::LoadedModels{}, ModelHub::LoadedModels{{fp16, model}},
                                                 ModelHub::LoadedModels{{palettized, nullptr}}})
        EXPECT_EQ(errorText([&] { OfflineSortformerModels::requireBundle(loaded, palettized); }),
                  "Failed to load Sortformer model: Failed to load offline Sortformer model from HuggingFace");
}

TEST_F(OfflineSortformerTest, PackagesAreCompiledAndCompiledBundlesLoadedDirectly) {
    // Has to exist before the load below, so that it can tell whether the compile step leaves
    // anything behind.
    const platform::coreml::testing::CompilerScratchFolder scratch;
    const fs::path package =
        platform::coreml::testing::TestPackageWriter(windowProgram()).write(tmp.path() / "pkg", "Window");
    ASSERT_EQ(package.extension(), ".mlpackage");
    const auto compiled = OfflineSortformerModels::load(offlineConfig(), package, MLComputeUnits::cpuOnly);
    EXPECT_EQ(compiled.mainModel->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_GE(compiled.compilationDuration, 0.0);
    EXPECT_TRUE(scratch.isEmpty()) << "the compiled copy was left behind";
    // Runs the model after the scratch folder was found empty, so the loaded model must work
    // without its compiled files. Output frame 0 of speaker 2 is ramp index 84, value 85.
    EXPECT_EQ(compiled.runOffline(bandRamp(8), 8)[2], bandRamp(8)[2 * bandStep]);

    const fs::path bundle =
        platform::coreml::testing::TestBundleWriter(windowProgram()).write(tmp.path() / "bundle", "Window");
    ASSERT_EQ(bundle.extension(), ".mlmodelc");
    // Counts the entries beside the bundle before and after loading; a compiled copy written next
    // to it would raise the count.
    const auto before = std::distance(fs::directory_iterator(bundle.parent_path()), fs::directory_iterator());
    const auto direct = OfflineSortformerModels::load(offlineConfig(), bundle, MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(direct.mainModel->configuration().computeUnits, MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(std::distance(fs::directory_iterator(bundle.parent_path()), fs::directory_iterator()), before);
    EXPECT_EQ(direct.runOffline(bandRamp(8), 8)[1], bandRamp(8)[bandStep]);
}

// The loopback hub serves both precisions' bundles.
class OfflineSortformerModelsHubTest : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path staging = tmp.path() / "staging";
        platform::coreml::testing::TestBundleWriter(windowProgram()).write(staging, "SortformerOffline_v2.1");
        RepositoryFiles files;
        // Both precisions get identical bytes, so the predictions cannot tell which one was
        // loaded. The requested paths and the stored configuration have to.
        for (const auto& [path, content] : filesBelow(staging)) {
            files["v3/fp16/" + path] = content;
            files["v3/palettized/" + path] = content;
        }
        hostFiles(hub, remote, "main", files);
    }

    // Keeps the requests for file contents and strips the common prefix, leaving paths relative to
    // the repository. Other requests to the hub are dropped.
    std::vector<std::string> fetched() const {
        std::vector<std::string> paths;
        const std::string prefix = "/" + remote + "/resolve/main/";
        for (const auto& request : hub.requests())
            if (request.path.rfind(prefix, 0) == 0) paths.push_back(request.path.substr(prefix.size()));
        return paths;
    }

    // The settings are built from the hub, so the hub has to be declared first; members are
    // destroyed in reverse order, which also lets it outlive them.
    platform::testing::LoopbackHub hub;
    HubSettings settings{hub};
    TemporaryDirectory tmp;
    const std::string remote{remotePath(Repo::sortformer)};
};

TEST_F(OfflineSortformerModelsHubTest, FetchesOnlyTheChosenPrecision) {
    const OfflineSortformerConfig palettized(OfflineSortformerConfig::ModelPrecision::palettized, 100);
    const auto loaded =
        OfflineSortformerModels::loadFromHuggingFace(palettized, tmp.path() / "Models", MLComputeUnits::cpuOnly);
    const auto paths = fetched();
    // Without this check the loop below would pass when nothing at all was requested.
    EXPECT_FALSE(paths.empty());
    for (const auto& path : paths)
        EXPECT_EQ(path.rfind("v3/palettized/SortformerOffline_v2.1.mlmodelc/", 0), 0u) << path;
    EXPECT_TRUE(fs::exists(tmp.path() / "Models" / "sortformer" / "v3/palettized/SortformerOffline_v2.1.mlmodelc"));
    EXPECT_EQ(loaded.config.precision, OfflineSortformerConfig::ModelPrecision::palettized);
    EXPECT_EQ(loaded.runOffline(bandRamp(8), 8)[3], lengthValue(8));
}

TEST_F(OfflineSortformerTest, OneSecondIsOneWindowOfThirteenFrames) {
    const auto diarizer = ready();
    const auto audio = audioFor(101);
    const auto mel = melOf(audio);
    const auto timeline = diarizer->processComplete(audio);
    // 101 mel frames round up to 13 output frames, (101 + 7) / 8. The last one starts at mel frame
    // 96 and has just 5 real frames behind it, but is still reported.
    EXPECT_EQ(timeline->numFrames(), 13);
    const auto p = timeline->finalizedPredictions();
    ASSERT_EQ(p.size(), 13u * 4);
    EXPECT_EQ(p[12 * 4 + 2], mel[96 * 128 + 2 * bandStep]);
    EXPECT_EQ(p[12 * 4 + 3], lengthValue(101));

    // The audio is run again because predictions made in the child are lost with it; the values
    // above had to come from this process.
    const auto messages = messagesOfRun(*diarizer, audio);
    if (messages) {
        EXPECT_EQ(std::count(messages->begin(), messages->end(), "Offline diarization: 1 window(s), 13 frames"), 1);
    }
}

// Each case: mel frames, overlap, and the frames whose value is checked with
// the valid counts of the windows that wrote it, in order: a later window
// averages its value with what is there, so three counts weigh the last
// twice as much as the first two. Windows with equal counts look alike, so
// a window's start shows where a new count joins.
TEST_F(OfflineSortformerTest, WindowsOverlapAndAverageWhereTheyMeet) {
    struct Check {
        int frame;
        std::vector<int> validCounts;
    };
    struct Case {
        int melFrames;
        int overlap;
        std::string line;
        std::vector<Check> checks;
    };
    // Windows start (384 - overlap) * 8 mel frames apart, 2272 for an overlap of 100. A recording
    // of exactly 3072 frames therefore gets a second window at 2272 with 800 valid frames, which
    // writes output frames 284 to 383 again. With one mel frame more, the second window holds 801,
    // which round up to 101 output frames, and frame 384 is its own. Without overlap the starts
    // are 0, 3072, 6144 and 9216, and the last holds 784.
    const std::vector<Case> cases = {
        {3072,
         100,
         "Offline diarization: 2 window(s), 384 frames",
         {{283, {3072}}, {284, {3072, 800}}, {383, {3072, 800}}}},
        {3073, 100, "Offline diarization: 2 window(s), 385 frames", {{383, {3072, 801}}, {384, {801}}}},
        {10000, 0, "Offline diarization: 4 window(s), 1250 frames", {{383, {3072}}, {384, {3072}}, {1152, {784}}}},
        // Windows at 0, 2272, 4544, 6816 and 9088; the last holds 912 valid
        // frames and gives 114 output frames from 1136.
        {10000,
         100,
         "Offline diarization: 5 window(s), 1250 frames",
         {{1135, {3072}}, {1136, {3072, 912}}, {1235, {3072, 912}}, {1236, {912}}, {1249, {912}}}},
        // Overlap 400 is cut to 383: windows 8 mel frames apart, at 0, 8, 16,
        // 24 and 32, the last with 3068 valid frames.
        {3100,
         400,
         "Offline diarization: 5 window(s), 388 frames",
         {{3, {3072, 3072, 3072, 3072}}, {4, {3072, 3072, 3072, 3072, 3068}}, {386, {3072, 3068}}, {387, {3068}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto diarizer = ready(c.overlap);
        const auto audio = audioFor(c.melFrames);
        const auto mel = melOf(audio);
        const auto p = diarizer->processComplete(audio)->finalizedPredictions();
        ASSERT_EQ(p.size(), static_cast<std::size_t>((c.melFrames + 7) / 8) * 4);
        for (const auto& check : c.checks) {
            // Every window saw the same features at this frame.
            for (int s = 0; s < 3; ++s)
                EXPECT_EQ(p[static_cast<std::size_t>(check.frame) * 4 + s],
                          mel[static_cast<std::size_t>(check.frame) * 8 * 128 + s * bandStep])
                    << "frame " << check.frame << " speaker " << s;
            // Repeats the running average in the order the windows wrote. Frame 284 of the first
            // case starts at 3072 / 4096 = 0.75, then takes in 800 / 4096 = 0.1953125 and ends at
            // 0.47265625.
            float expected = lengthValue(check.validCounts[0]);
            for (std::size_t k = 1; k < check.validCounts.size(); ++k)
                expected = (expected + lengthValue(check.validCounts[k])) * 0.5f;
            EXPECT_FLOAT_EQ(p[static_cast<std::size_t>(check.frame) * 4 + 3], expected) << "frame " << check.frame;
        }
        const auto messages = messagesOfRun(*diarizer, audio);
        if (messages) {
            EXPECT_EQ(std::count(messages->begin(), messages->end(), c.line), 1);
        }
    }
}

// The last window numbers the talker of slot 0 as its slot 1: it is mapped
// back before it is averaged in, and the frames it alone writes follow the
// same map.
TEST_F(OfflineSortformerTest, LaterWindowsAreRenumberedBeforeAveraging) {
    // firstShared is the first output frame of the last window, and frames is the total for the
    // recording.
    struct Case {
        int melFrames;
        int firstShared;
        int frames;
    };
    // The last window shares 100 frames with the one before and writes the
    // rest alone.
    for (const Case c : {Case{3073, 284, 385}, Case{10000, 1136, 1250}}) {
        SCOPED_TRACE(c.melFrames);
        const auto p = renumbering()->processComplete(audioFor(c.melFrames))->finalizedPredictions();
        ASSERT_EQ(p.size(), static_cast<std::size_t>(c.frames) * 4);
        const auto row = [&](int frame) {
            return std::vector<float>(p.begin() + frame * 4, p.begin() + frame * 4 + 4);
        };
        const std::vector<float> alone(fullRow, fullRow + 4);
        // Written as sums so that they round in float just as the averaging does. Without the
        // mapping, slots 0 and 1 would come out near 0.5 and 0.4 instead of 0.8 and 0.1.
        const std::vector<float> averaged = {(0.9f + 0.7f) * 0.5f, (0.1f + 0.1f) * 0.5f, 0.3f, 0.05f};
        const std::vector<float> lastAlone = {0.7f, 0.1f, 0.3f, 0.05f};
        EXPECT_EQ(row(0), alone);
        EXPECT_EQ(row(c.firstShared - 1), alone);
        EXPECT_EQ(row(c.firstShared), averaged);
        EXPECT_EQ(row(c.firstShared + 99), averaged);
        EXPECT_EQ(row(c.firstShared + 100), lastAlone);
        EXPECT_EQ(row(c.frames - 1), lastAlone);
    }
}

TEST_F(OfflineSortformerTest, InputRatesEmptyInputAndMissingModel) {
    const auto diarizer = ready();
    const auto audio = audioFor(101);
    EXPECT_EQ(diarizer->processComplete(audio, 16000.0)->finalizedPredictions(),
              diarizer->processComplete(audio)->finalizedPredictions());
    // A second at 44.1 kHz becomes a second at 16 kHz: 13 frames, not 35.
    EXPECT_EQ(diarizer->processComplete(std::vector<float>(44100, 0.25f), 44100.0)->numFrames(), 13);

    // Empty audio gives an empty timeline rather than an error, and the missing log line shows
    // that the window loop was not reported as run.
    EXPECT_EQ(diarizer->processComplete(std::span<const float>())->numFrames(), 0);
    const auto messages = loggedMessages([&] { diarizer->processComplete(std::span<const float>()); });
    if (messages) {
        for (const auto& message : *messages) EXPECT_EQ(message.find("Offline diarization"), std::string::npos);
    }

    // A recording on disk is read at the model's rate: a 16 kHz float file
    // gives exactly what its samples give.
    const fs::path file = tmp.path() / "one-second.wav";
    // Float samples avoid the rounding of a 16-bit file, which would break the exact comparison.
    writeAudioFile(file, 16000, {audio}, platform::audio::CommonFormat::pcmFloat32);
    EXPECT_EQ(diarizer->processComplete(file)->finalizedPredictions(),
              diarizer->processComplete(audio)->finalizedPredictions());
    EXPECT_ANY_THROW(diarizer->processComplete(tmp.path() / "absent.wav"));

    // An object without a model can be built and asked whether it is available; processing is what
    // throws.
    OfflineSortformerDiarizer idle;
    EXPECT_FALSE(idle.isAvailable());
    EXPECT_EQ(errorText([&] { idle.processComplete(audio); }),
              "Sortformer diarizer not initialized. Call initialize() first.");
}

TEST_F(OfflineSortformerTest, RefusesOtherSpeakerCountsAndShortPredictions) {
    // The model has four speaker columns, so counts on both sides of four are tried. The refusal
    // comes from the constructor, before any model is involved.
    for (int speakers : {0, 2, 5}) {
        auto timeline = DiarizerTimelineConfig::defaultConfig(speakers, 0.08f);
        try {
            OfflineSortformerDiarizer diarizer(offlineConfig(), timeline);
            ADD_FAILURE() << speakers << " speakers accepted";
        } catch (const SortformerError& error) {
            EXPECT_EQ(error.kind(), SortformerError::Kind::configurationError);
        }
    }
    // 13 frames are needed from a model that gives 10.
    const auto diarizer = ready(100, WindowOutput::short_);
    try {
        diarizer->processComplete(audioFor(101));
        ADD_FAILURE() << "read past the predictions";
    } catch (const SortformerError& error) {
        EXPECT_EQ(error.kind(), SortformerError::Kind::inferenceFailed);
    }
}

TEST_F(OfflineSortformerTest, FailedInitialiseKeepsTheEarlierModelAndCallsRunOneAtATime) {
    const auto diarizer = ready();
    // A load that throws must leave the model already in place untouched, so the diarizer stays
    // usable for the rest of this test.
    EXPECT_ANY_THROW(diarizer->initialize(tmp.path() / "absent.mlmodelc", MLComputeUnits::cpuOnly));
    EXPECT_TRUE(diarizer->isAvailable());

    // Shared input arrays and mel scratch: overlapping calls would mix them.
    const auto shortAudio = audioFor(101), longAudio = audioFor(3073);
    // Results from undisturbed calls serve as the reference. The long audio needs two windows and
    // the short one a single window, so values carried over between calls would show as
    // differences.
    const auto shortAlone = diarizer->processComplete(shortAudio)->finalizedPredictions();
    const auto longAlone = diarizer->processComplete(longAudio)->finalizedPredictions();
    std::vector<float> shortTogether, longTogether;
    // Each thread writes its own vector, and both are read after the joins, so the test itself
    // adds no data race. The loops repeat to make the calls overlap; the vectors keep the last
    // result.
    std::thread first([&] {
        for (int i = 0; i < 3; ++i) longTogether = diarizer->processComplete(longAudio)->finalizedPredictions();
    });
    std::thread second([&] {
        for (int i = 0; i < 10; ++i) shortTogether = diarizer->processComplete(shortAudio)->finalizedPredictions();
    });
    first.join();
    second.join();
    EXPECT_EQ(shortTogether, shortAlone);
    EXPECT_EQ(longTogether, longAlone);
}

} // namespace
} // namespace korvane
