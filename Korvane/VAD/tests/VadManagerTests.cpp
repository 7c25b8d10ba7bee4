#include "Korvane/ModelHub/DownloadError.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/VAD/VadError.h"
#include "Korvane/VAD/VadManager.h"
#include "Korvane/tests/AudioFixtures.h"
#include "Korvane/tests/ModelHubTestSupport.h"
#include "VadModelStandIns.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using korvane::ModelHub;
using korvane::VadConfig;
using korvane::VadError;
using korvane::VadManager;
using korvane::VadResult;
using korvane::VadSegment;
using korvane::VadSegmentationConfig;
using korvane::VadState;
using korvane::VadStreamResult;
using korvane::VadStreamState;
using korvane::testing::FakeHub;
using korvane::testing::SileroStandIn;
using platform::coreml::MLModel;
using platform::testing::TemporaryDirectory;

namespace {

// Samples scored at a time, 256 ms at 16 kHz.
constexpr std::size_t chunk = 4096;

std::shared_ptr<const MLModel> standIn(const fs::path& folder, const SileroStandIn& model = {}) {
    return std::make_shared<const MLModel>(model.write(folder));
}

// Samples that differ from each other, so a probe says which one it read.
std::vector<float> numbered(std::size_t count) {
    std::vector<float> samples(count);
    // Counting from 1 keeps the first sample apart from zero padding. Division by 65536 is exact
    // in float for these counts, so the tests can compare with EXPECT_EQ.
    for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<float>(i + 1) / 65536.0f;
    return samples;
}

// Chunks whose first sample is the probability the stand-in reports.
std::vector<float> chunksScoring(const std::vector<float>& probabilities) {
    // {0.5, 0.25} gives 8192 samples with 0.5 at 0, 0.25 at 4096 and zeros elsewhere.
    std::vector<float> samples(probabilities.size() * chunk, 0.0f);
    for (std::size_t k = 0; k < probabilities.size(); ++k) samples[k * chunk] = probabilities[k];
    return samples;
}

// Returns the error that scoring one full chunk raises. If nothing is thrown the test has already
// failed at ADD_FAILURE, and the last return only supplies a value.
VadError processingError(VadManager& manager) {
    try {
        manager.processChunk(numbered(chunk));
    } catch (const VadError& error) {
        return error;
    }
    ADD_FAILURE() << "no error";
    return VadError::notInitialized();
}

TEST(VadManagerTest, WholeArraysAreScoredChunkByChunkWithThePaddedRestAndTheCarriedContext) {
    TemporaryDirectory tmp;
    // Three chunks: two full ones, then samples 8192 to 9999, which are 1808 samples followed by
    // 2288 copies of the last one.
    const std::vector<float> samples = numbered(10000);
    // `index` is a position in the model's 4160 input values, `expected` what it holds for each of
    // the three chunks.
    struct Probe {
        std::int64_t index;
        std::vector<float> expected;
    };
    const std::vector<Probe> probes = {
        // The first new sample of each chunk.
        {64, {samples[0], samples[4096], samples[8192]}},
        // The rest of the last chunk, then copies of the last sample.
        {64 + 1807, {samples[1807], samples[4096 + 1807], samples[9999]}},
        {64 + 1808, {samples[1808], samples[4096 + 1808], samples[9999]}},
        {4159, {samples[4095], samples[8191], samples[9999]}},
        // The context: zeros first, then the previous chunk's last 64 samples.
        {0, {0.0f, samples[4032], samples[4096 + 4032]}},
        {63, {0.0f, samples[4095], samples[8191]}},
    };
    for (const Probe& probe : probes) {
        SCOPED_TRACE(probe.index);
        VadManager manager(VadConfig{}, standIn(tmp.path() / std::to_string(probe.index), {.probeIndex = probe.index}));
        const std::vector<VadResult> results = manager.processAudioSamples(samples);
        ASSERT_EQ(results.size(), 3u);
        for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(results[k].probability, probe.expected[k]) << "chunk " << k;
    }

    VadManager manager(VadConfig{}, standIn(tmp.path() / "plain"));
    const std::vector<VadResult> results = manager.process(samples);
    EXPECT_EQ(results[0].outputState.context, std::vector<float>(samples.begin() + 4032, samples.begin() + 4096));
    // The end of the padded chunk is all padding, so the context carried on holds 64 copies of the
    // last sample.
    EXPECT_EQ(results[2].outputState.context, std::vector<float>(64, samples[9999]));
    EXPECT_TRUE(manager.processAudioSamples({}).empty());
}

TEST(VadManagerTest, AChunkIsCutOrPaddedToFullLengthAndItsStateIsPassedThrough) {
    TemporaryDirectory tmp;
    VadState state;
    state.hiddenState = {1, 2, 3};
    state.cellState = std::vector<float>(200, 0.5f);
    state.context = std::vector<float>(64, 0.25f);

    struct Probe {
        std::int64_t index;
        std::vector<float> samples;
        float expected;
    };
    // With no samples the new part is zeros, at its first position as at its last, while index 0
    // still reads the context's 0.25. Of 5000 samples the last input position holds number 4095,
    // so the rest is dropped.
    const std::vector<Probe> probes = {
        {64, {}, 0.0f},
        {4159, {}, 0.0f},
        {0, {}, 0.25f},
        {4159, numbered(5000), numbered(5000)[4095]},
    };
    for (const Probe& probe : probes) {
        SCOPED_TRACE(probe.index);
        VadManager manager(VadConfig{}, standIn(tmp.path() / std::to_string(probe.index), {.probeIndex = probe.index}));
        const VadResult result = manager.processChunk(probe.samples, state);
        EXPECT_EQ(result.probability, probe.expected);
        EXPECT_GE(result.processingTime, 0.0);
        std::vector<float> hidden(128, 0.0f);
        hidden[0] = 1;
        hidden[1] = 2;
        hidden[2] = 3;
        EXPECT_EQ(result.outputState.hiddenState, hidden);
        EXPECT_EQ(result.outputState.cellState, std::vector<float>(128, 0.5f));
    }
    VadManager manager(VadConfig{}, standIn(tmp.path() / "plain"));
    EXPECT_EQ(manager.processChunk({}).outputState.context, std::vector<float>(64, 0.0f));
    // The default threshold separates 0.9 from 0.8.
    EXPECT_TRUE(manager.processChunk({0.9f}).isVoiceActive);
    EXPECT_FALSE(manager.processChunk({0.8f}).isVoiceActive);
}

TEST(VadManagerTest, OutputsAreFoundRegardlessOfCaseOrSurroundingTextAndAnExactNameWins) {
    TemporaryDirectory tmp;
    const std::vector<float> samples = numbered(chunk);
    struct Case {
        std::string name;
        SileroStandIn model;
        float expected;
    };
    // The extra output reads index 65, the second new sample, and the regular one index 64.
    // Getting samples[0] or samples[1] therefore tells which output was chosen.
    const std::vector<Case> cases = {
        {"other case", {.probabilityName = "VAD_Output", .hiddenName = "New_Hidden_State"}, samples[0]},
        {"inside a longer name",
         {.probabilityName = "silero_vad_output_0", .cellName = "x_new_cell_state"},
         samples[0]},
        {"exact beats containing", {.extraOutputs = {{"a_vad_output", 65}}}, samples[0]},
        {"containing only", {.probabilityName = "", .extraOutputs = {{"a_vad_output", 65}}}, samples[1]},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VadManager manager(VadConfig{}, standIn(tmp.path() / std::to_string(&c - cases.data()), c.model));
        VadState state = VadState::initial();
        // A marked value that must come back, which shows that the hidden state output was found
        // as well as the probability.
        state.hiddenState[5] = 0.75f;
        const VadResult result = manager.processChunk(samples, state);
        EXPECT_EQ(result.probability, c.expected);
        EXPECT_EQ(result.outputState.hiddenState[5], 0.75f);
    }
}

TEST(VadManagerTest, MissingOutputsAndAMissingModelAreReported) {
    TemporaryDirectory tmp;
    const struct {
        SileroStandIn model;
        std::string detail;
    } cases[] = {
        {{.probabilityName = ""}, "Model processing failed: No VAD output"},
        {{.hiddenName = ""}, "Model processing failed: No new hidden state output"},
        {{.cellName = ""}, "Model processing failed: No new cell state output"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.detail);
        VadManager manager(VadConfig{}, standIn(tmp.path() / c.detail, c.model));
        const VadError error = processingError(manager);
        EXPECT_EQ(error.kind(), VadError::Kind::modelProcessingFailed);
        // The detail already starts with "Model processing failed: ", so the full description
        // below contains that prefix twice.
        EXPECT_EQ(error.detail(), c.detail);
        EXPECT_EQ(error.errorDescription(), "Model processing failed: " + c.detail);
    }

    // A null model makes a manager that exists but is not available. Scoring, streaming and
    // segmenting then throw instead of returning empty results.
    VadManager empty(VadConfig{}, std::shared_ptr<const MLModel>{});
    EXPECT_FALSE(empty.isAvailable());
    const VadError error = processingError(empty);
    EXPECT_EQ(error.kind(), VadError::Kind::notInitialized);
    EXPECT_STREQ(error.what(), "VAD system not initialized");
    EXPECT_THROW(empty.processStreamingChunk({0.9f}, empty.makeStreamState()), VadError);
    EXPECT_THROW(empty.segmentSpeech(std::vector<float>(100, 0.0f)), VadError);
}

TEST(VadManagerTest, StreamingReportsStartAndEndWithHysteresis) {
    TemporaryDirectory tmp;
    VadManager manager(VadConfig{}, standIn(tmp.path()));
    VadStreamState state = manager.makeStreamState();
    std::vector<VadStreamResult> results;
    const std::vector<std::pair<float, std::size_t>> chunks = {
        {0.9f, chunk}, {0.8f, chunk}, {0.5f, chunk}, {0.75f, chunk}, {0.6f, chunk}, {0.8f, chunk}, {0.1f, 2000},
    };
    for (const auto& [probability, count] : chunks) {
        std::vector<float> samples(count, 0.0f);
        samples[0] = probability;
        results.push_back(manager.processStreamingChunk(samples, state, {}, true, 1));
        // Without this the next chunk would start from a fresh state, with no speech under way and
        // no samples counted.
        state = results.back().state;
    }
    ASSERT_TRUE(results[0].event.has_value());
    EXPECT_TRUE(results[0].event->isStart());
    // Padding would move the start before the audio, so it is held at 0.
    EXPECT_EQ(results[0].event->sampleIndex, 0);
    EXPECT_EQ(results[0].event->time, 0.0);
    for (std::size_t i = 1; i < 6; ++i) EXPECT_FALSE(results[i].event.has_value()) << i;
    EXPECT_EQ(results[2].state.tempEndSample, 3 * 4096);
    ASSERT_TRUE(results[6].event.has_value());
    EXPECT_TRUE(results[6].event->isEnd());
    // The end is dated from the marked silence, not from the chunk that reports it: 12288 + 1600
    // of padding − 2000, the length of this chunk, gives 11888.
    EXPECT_EQ(results[6].event->sampleIndex, 3 * 4096 + 1600 - 2000);
    // The short chunk counts with the 2000 samples handed in, not with the 4096 it is padded to.
    EXPECT_EQ(results[6].state.processedSamples, 6 * 4096 + 2000);
    EXPECT_EQ(results[6].probability, 0.1f);
    EXPECT_EQ(results[6].state.modelState.context, std::vector<float>(64, 0.0f));
}

TEST(VadManagerTest, SegmentsAndTheirSamplesComeFromTheScoredAudio) {
    TemporaryDirectory tmp;
    VadManager manager(VadConfig{}, standIn(tmp.path()));
    std::vector<float> samples = chunksScoring({0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f});

    const std::vector<VadSegment> segments = manager.segmentSpeech(samples);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].startTime, 0.0);
    // Five speech chunks end at 20480, and 1600 samples of padding bring the end to 22080, or 1.38
    // s.
    EXPECT_EQ(segments[0].endSample(16000), 5 * 4096 + 1600);
    // Chunks scored beforehand give the same segments. This overload sees no audio, so it has to
    // be told the number of samples.
    EXPECT_EQ(manager.segmentSpeech(manager.processAudioSamples(samples), 10 * 4096), segments);

    const auto slices = manager.segmentSpeechAudio(samples);
    ASSERT_EQ(slices.size(), 1u);
    EXPECT_EQ(slices[0], std::vector<float>(samples.begin(), samples.begin() + 5 * 4096 + 1600));

    // An explicit end threshold also sets the speech threshold (0.4 + 0.15).
    samples = chunksScoring({0.6f, 0.6f, 0.6f, 0.6f, 0.1f, 0.1f, 0.1f, 0.1f});
    // 0.6 is below the default speech threshold, so four such chunks give no segment.
    EXPECT_TRUE(manager.segmentSpeech(samples).empty());
    VadSegmentationConfig config;
    config.negativeThreshold = 0.4f;
    // The same audio now counts as speech, since 0.6 is above 0.55.
    ASSERT_EQ(manager.segmentSpeech(samples, config).size(), 1u);
}

TEST(VadManagerTest, FilesAreConvertedBeforeScoring) {
    TemporaryDirectory tmp;
    VadManager manager(VadConfig{}, standIn(tmp.path()));
    // Both values are exact in float, and the file is already 16 kHz mono, so they can be compared
    // for equality after reading.
    const std::vector<float> samples = chunksScoring({0.5f, 0.25f});
    korvane::testing::writeAudioFile(tmp.path() / "speech.wav", 16000, {samples},
                                     platform::audio::CommonFormat::pcmFloat32);
    const std::vector<VadResult> results = manager.process(tmp.path() / "speech.wav");
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].probability, 0.5f);
    EXPECT_EQ(results[1].probability, 0.25f);
}

TEST(VadManagerTest, BuffersAreScoredInTheTargetFormatOrConvertedToIt) {
    TemporaryDirectory tmp;
    VadManager manager(VadConfig{}, standIn(tmp.path()));
    const std::vector<float> samples = chunksScoring({0.5f, 0.25f});

    auto mono = platform::audio::PcmBuffer::make(korvane::AudioConverter::defaultTargetFormat(), 2 * chunk);
    std::copy(samples.begin(), samples.end(), mono->floatChannelData(0));
    // The size given to make is only the capacity. The frame length says how many frames hold
    // audio and has to be set for the samples to count.
    mono->setFrameLength(2 * chunk);
    const std::vector<VadResult> direct = manager.process(*mono);
    ASSERT_EQ(direct.size(), 2u);
    EXPECT_EQ(direct[0].probability, 0.5f);
    EXPECT_EQ(direct[1].probability, 0.25f);

    // Two equal channels at 32 kHz: mixed down and halved in rate.
    auto stereo = platform::audio::PcmBuffer::make(platform::audio::AudioFormat::standard(32000, 2), 4 * chunk);
    // 16384 frames at 32 kHz become 8192 at 16 kHz, which is two chunks. The channels hold only
    // zeros, and just the number of results is checked.
    for (std::uint32_t c = 0; c < 2; ++c) std::fill_n(stereo->floatChannelData(c), 4 * chunk, 0.0f);
    stereo->setFrameLength(4 * chunk);
    EXPECT_EQ(manager.process(*stereo).size(), 2u);
}

TEST(VadManagerLoadingTest, LoadsTheDetectorFromTheModelCache) {
    TemporaryDirectory tmp;
    SileroStandIn{}.write(tmp.path() / "Models" / "silero-vad");
    // The hub is offline and its download list must stay empty, so the model can only have come
    // from the folder written above.
    FakeHub hub(true);
    VadConfig config;
    config.computeUnits = platform::coreml::MLComputeUnits::cpuOnly;
    VadManager manager(config, tmp.path());
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_EQ(manager.processChunk({0.5f}).probability, 0.5f);
    EXPECT_TRUE(hub.downloads.empty());

    // The default base folder is the user's application-support folder.
    platform::testing::ScopedEnvironment environment;
    // With no base folder given, the manager looks below this directory in
    // Korvane/Models/silero-vad.
    environment.set("XDG_DATA_HOME", (tmp.path() / "data").string());
    SileroStandIn{}.write(tmp.path() / "data" / "Korvane" / "Models" / "silero-vad");
    EXPECT_TRUE(VadManager(config).isAvailable());
}

TEST(VadManagerLoadingTest, AHubResultWithoutTheDetectorOrAnEmptyOfflineCacheFails) {
    const korvane::AppLogger logger("VadManager");
    try {
        // The empty argument stands for a hub result that holds no detector. It must end in a
        // loading error and not in a manager without a model.
        VadManager::detectorModel({}, logger);
        ADD_FAILURE() << "no error";
    } catch (const VadError& error) {
        EXPECT_EQ(error.kind(), VadError::Kind::modelLoadingFailed);
        EXPECT_STREQ(error.what(), "Failed to load VAD model");
    }

    TemporaryDirectory tmp;
    FakeHub hub(true);
    // The hub's own DownloadError comes out of the constructor as it is, not turned into a
    // VadError.
    EXPECT_THROW(VadManager(VadConfig{}, tmp.path()), korvane::DownloadError);
    EXPECT_TRUE(hub.downloads.empty());
}

} // namespace
