/*
 * Runs the Nemotron streaming recognizer on small scripted model folders, where a table of (stream
 * frame, step) decides which token the joint picks. Audio goes in through appendAudio(), is cut
 * into chunks by processBufferedAudio(), and finish() pads and decodes the rest; the encoder
 * callback records what the encoder was given, so features, caches and frame counts can be checked
 * from outside. Later tests make a stage fail and check that the state is as before the chunk. A
 * second fixture loads the models through the real hub client from a local server.
 */
#include "Korvane/ASR/ASRError.h"
#include "Korvane/ModelHub/ModelCachePreservingError.h"
#include "Korvane/Shared/PlatformSupport.h"
#include "Korvane/Streaming/NemotronMelExtractor.h"
#include "Korvane/Streaming/StreamingNemotronAsrManager.h"
#include "Korvane/tests/HubRepositoryFixtures.h"
#include "StreamingTestModels.h"
#include "platform/testing/LoopbackHub.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using korvane::ASRError;
using korvane::NemotronChunkSize;
using korvane::PlatformSupport;
using korvane::StreamingNemotronAsrManager;
using korvane::testing::chooseToken;
using korvane::testing::NemotronLogits;
using korvane::testing::NemotronModelFolder;
using platform::audio::AudioFormat;
using platform::audio::PcmBuffer;
using platform::coreml::MLMultiArray;
using platform::testing::TemporaryDirectory;

namespace {

// Samples in one chunk: 14 encoder frames of 1280 samples, or 1120 ms at 80 ms a frame.
constexpr std::int64_t chunk = 17920;
using korvane::testing::buffer;
using korvane::testing::nemotron::blank;

// A tone whose mel frames differ from one another.
std::vector<float> sweep(std::size_t count, std::size_t offset = 0) {
    // The phase grows with the square of the sample index, so the pitch keeps rising and a feature
    // frame taken from the wrong position shows up as a different value.
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] =
            0.2f * std::sin(0.01f * static_cast<float>(i + offset) * (1.0f + 0.0001f * static_cast<float>(i + offset)));
    return samples;
}

// Logits by (stream frame, step), blank elsewhere.
using LogitsScript = std::map<std::pair<std::int64_t, std::int64_t>, NemotronLogits>;

// What the encoder saw of each chunk, through its echo.
struct EncoderCall {
    std::vector<float> mel; // [128 × 121], channel-major
    // The range of encoder frames to decode within this chunk, {0, 14} for a whole one.
    std::pair<std::int64_t, std::int64_t> frames;
    // Stream frames counted before this chunk; base plus the local frame is the first key of the
    // script.
    std::int64_t base;
};

// Keeps the scripted folders and the recorded encoder calls for one test. Managers made by
// loaded() all append to the same calls vector, so a test with several managers clears it or
// checks it before the next one runs.
class StreamingNemotronAsrManagerTest : public ::testing::Test {
protected:
    // The override is global to the process; left in place, a refusal set by one test would make
    // later tests fail to load.
    void TearDown() override { PlatformSupport::setCanRunModelsOnThisHost(nullptr); }

    fs::path writeFolder(LogitsScript script, std::function<void(NemotronModelFolder&)> adjust = {}) {
        NemotronModelFolder spec;
        // Copies the script, since the folder is written from the spec after this lambda is
        // stored. A pair that is not in the table gives nullopt, which stands for blank.
        spec.logits = [script](std::int64_t frame, std::int64_t step) -> std::optional<NemotronLogits> {
            const auto found = script.find({frame, step});
            if (found == script.end()) return std::nullopt;
            return found->second;
        };
        // Runs after the script is set, so a test can change any part of the spec, the logits
        // included.
        if (adjust) adjust(spec);
        return spec.write(tmp.path() / ("models-" + std::to_string(folders++)));
    }

    // The callback captures the fixture, so the manager must not outlive the test body.
    std::unique_ptr<StreamingNemotronAsrManager> loaded(LogitsScript script = {},
                                                        std::function<void(NemotronModelFolder&)> adjust = {}) {
        auto manager = std::make_unique<StreamingNemotronAsrManager>();
        manager->loadModels(writeFolder(std::move(script), std::move(adjust)));
        manager->setEncoderOutputCallback([this](const StreamingNemotronAsrManager::Arrays& outputs,
                                                 std::pair<std::int64_t, std::int64_t> frames, std::int64_t base) {
            const MLMultiArray& echo = *outputs.at("mel_echo");
            std::vector<float> mel(static_cast<std::size_t>(echo.count()));
            for (std::int64_t i = 0; i < echo.count(); ++i)
                mel[static_cast<std::size_t>(i)] = static_cast<float>(echo.value(i));
            // The observer gets the encoder's result but not the cache length, which the manager
            // keeps to itself.
            EXPECT_TRUE(outputs.contains("encoded"));
            EXPECT_FALSE(outputs.contains("cache_len_out"));
            calls.push_back({std::move(mel), frames, base});
        });
        return manager;
    }

    TemporaryDirectory tmp;
    int folders = 0;
    std::vector<EncoderCall> calls;
};

// Frame t, bin m of a [1, 128, frames] array.
float at(const std::vector<float>& mel, std::int64_t frames, std::int64_t m, std::int64_t t) {
    // Channel-major: a bin's frames lie side by side, so with 121 frames bin 1, frame 0 is at
    // index 121.
    return mel[static_cast<std::size_t>(m * frames + t)];
}

TEST_F(StreamingNemotronAsrManagerTest, TheChunkLoopAndFinishDecodeEveryChunk) {
    auto manager = loaded();
    EXPECT_EQ(manager->displayName(), "Nemotron 0.6B (1120ms)");
    // 40000 samples are two chunks of 17920 and a rest of 4160, which stays buffered until
    // finish().
    const std::vector<float> audio = sweep(40000);
    manager->appendAudio(*buffer(audio));
    manager->processBufferedAudio();
    EXPECT_EQ(manager->processedChunks(), 2);
    EXPECT_EQ(manager->bufferedSampleCount(), 4160u);
    // Two chunks of 14 frames. The cache length starts at 1 and the scripted encoder raises it by
    // one per chunk, hence 3.
    EXPECT_EQ(manager->absoluteFrameBase(), 28);
    EXPECT_EQ(manager->cacheLength(), 3);

    EXPECT_EQ(manager->finish(), "");
    EXPECT_EQ(manager->processedChunks(), 3);
    EXPECT_EQ(manager->bufferedSampleCount(), 0u);
    // The third chunk: the last 4160 samples and 13760 zeros.
    std::vector<float> last(audio.begin() + 2 * chunk, audio.end());
    last.resize(chunk, 0.0f);
    const auto expected = korvane::NemotronMelExtractor::make(128).melSpectrogram(last);
    ASSERT_EQ(calls.size(), 3u);
    // The encoder input has 121 frames per bin: 9 cached ones, then 112 of the chunk's own. The
    // extractor yields 113 per bin, so the two arrays need different strides, and feature t sits
    // at 9 + t.
    for (std::int64_t m : {0, 64, 127})
        for (std::int64_t t : {0, 50, 111})
            EXPECT_EQ(at(calls[2].mel, 121, m, 9 + t), static_cast<float>(expected->value(m * 113 + t)));

    // Audio never processed is decoded in whole chunks first.
    auto unprocessed = loaded();
    unprocessed->appendAudio(*buffer(audio));
    unprocessed->finish();
    EXPECT_EQ(unprocessed->processedChunks(), 3);
    EXPECT_EQ(unprocessed->absoluteFrameBase(), 42);
}

TEST_F(StreamingNemotronAsrManagerTest, TheMelCacheCarriesTheLastNineFramesOfTheChunk) {
    auto manager = loaded();
    // A fresh manager starts at 1, not 0.
    EXPECT_EQ(manager->cacheLength(), 1);
    const std::vector<float> audio = sweep(2 * chunk);
    manager->appendAudio(*buffer(audio));
    manager->processBufferedAudio();
    ASSERT_EQ(calls.size(), 2u);
    const auto extractor = korvane::NemotronMelExtractor::make(128);
    const auto first = extractor.melSpectrogram(std::vector<float>(audio.begin(), audio.begin() + chunk));
    for (std::int64_t m = 0; m < 128; m += 9) {
        for (std::int64_t j = 0; j < 9; ++j) {
            // Nothing comes before the first chunk, so its cache part is zeros.
            EXPECT_EQ(at(calls[0].mel, 121, m, j), 0.0f);
            // The second input opens with frames 104..112 of the first
            // chunk's own features, not of its encoder input.
            EXPECT_EQ(at(calls[1].mel, 121, m, j), static_cast<float>(first->value(m * 113 + 104 + j)));
        }
        EXPECT_EQ(at(calls[0].mel, 121, m, 9), static_cast<float>(first->value(m * 113)));
        // Input frame 120 is feature 111, the last that fits. Feature 112 does not reach the
        // encoder with its own chunk; it arrives with the next one, as the last of the nine cached
        // frames.
        EXPECT_EQ(at(calls[0].mel, 121, m, 120), static_cast<float>(first->value(m * 113 + 111)));
    }

    // Without "cache_len_out" the length stays and decoding goes on.
    auto keeping = loaded({{{0, 1}, chooseToken(5)}}, [](NemotronModelFolder& f) { f.omitCacheLenOutput = true; });
    keeping->appendAudio(*buffer(audio));
    keeping->processBufferedAudio();
    EXPECT_EQ(keeping->cacheLength(), 1);
    EXPECT_EQ(keeping->processedChunks(), 2);
    EXPECT_EQ(keeping->getPartialTranscript(), "hel");
}

TEST_F(StreamingNemotronAsrManagerTest, GreedyDecodingTakesTenTokensAFrameAndTheFirstMaximum) {
    // Ties are settled by the lowest id, whatever that id is: here 5 beats blank, and below 7
    // beats 9. The NaN at id 3 comes earlier than both and still must not win.
    NemotronLogits tie = chooseToken(blank);
    tie[5] = 1.0f; // equal to the blank: the lower id wins
    NemotronLogits late = chooseToken(7);
    late[9] = 1.0f;
    late[3] = std::nanf("");
    LogitsScript script;
    // Steps 11 and 12 are scripted as well, so without the limit of ten tokens a frame, frame 0
    // would give more of them.
    for (std::int64_t step = 1; step <= 12; ++step) script[{0, step}] = chooseToken(6);
    // The step rises with each token and not with a blank. Ten tokens on frame 0 make it 11 on
    // frame 1; token 5 makes it 12, which frame 1 answers with blank and frame 2 with token 7.
    script[{1, 11}] = tie;
    script[{2, 12}] = late;
    for (bool fused : {false, true}) {
        calls.clear();
        // Both ways of running the decoder and joint, as one fused model or as a pair, must give
        // the same tokens, times and text.
        auto manager = loaded(script, [fused](NemotronModelFolder& f) {
            f.withFusedStep = fused;
            // With the fused step there, the separate pair would fail if run.
            f.omitLogitsOutput = fused;
            f.omitDecoderOutput = fused;
        });
        std::vector<std::string> partials;
        manager->setPartialCallback([&](const std::string& text) { partials.push_back(text); });
        manager->appendAudio(*buffer(sweep(2 * chunk)));
        manager->processBufferedAudio();
        const auto timings = manager->getTokenTimings();
        std::vector<std::int64_t> ids;
        for (const auto& timing : timings) ids.push_back(timing.tokenId);
        std::vector<std::int64_t> expected(10, 6);
        expected.push_back(5);
        expected.push_back(7);
        EXPECT_EQ(ids, expected) << fused;
        EXPECT_EQ(manager->lastToken(), 7);
        // Tokens of one frame share its start time, so the tenth is still at 0.0 and the eleventh
        // moves on to frame 1.
        EXPECT_EQ(timings[9].startTime, 0.0);
        EXPECT_EQ(timings[10].startTime, 0.08);
        EXPECT_EQ(timings[10].token, "\u2581hel");
        EXPECT_EQ(timings[11].token, "\u2581world");
        // The second chunk gave nothing and called nothing.
        EXPECT_EQ(partials, std::vector<std::string>{"lolololololololololo hel world"}) << fused;
    }
}

TEST_F(StreamingNemotronAsrManagerTest, TimingsCountFramesSinceTheResetAndTheObserverSeesEachChunkFirst) {
    // Frame 31 is local frame 3 of the third chunk, as 28 + 3 = 31. A time counted from the
    // chunk's start would be 0.24 s instead of 2.48 s.
    auto manager = loaded({{{31, 1}, chooseToken(8)}});
    std::vector<std::size_t> transcriptLengthsSeen;
    manager->appendAudio(*buffer(sweep(3 * chunk)));
    manager->processBufferedAudio();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2].frames, (std::pair<std::int64_t, std::int64_t>{0, 14}));
    EXPECT_EQ(calls[2].base, 28);
    const auto timings = manager->getTokenTimings();
    ASSERT_EQ(timings.size(), 1u);
    EXPECT_EQ(timings[0].startTime, 31 * 0.08);
    EXPECT_EQ(timings[0].endTime, 31 * 0.08 + 0.08);
    EXPECT_EQ(timings[0].confidence, 1.0f);

    // Three whole chunks are already decoded, so nothing is padded here: the count checked below
    // stays at 42.
    const auto finished = manager->finishWithTokenTimings();
    EXPECT_EQ(finished.text, "again");
    EXPECT_EQ(finished.timings, timings);
    EXPECT_EQ(manager->lastFinishTokenTimings(), timings);
    // The first finish handed over the text and its timings, so a second one without new audio
    // returns nothing and also replaces the stored timings with an empty list.
    EXPECT_EQ(manager->finish(), "");
    EXPECT_TRUE(manager->lastFinishTokenTimings().empty());
    // finish() keeps the frame count; reset() starts over.
    EXPECT_EQ(manager->absoluteFrameBase(), 42);
    manager->reset();
    EXPECT_EQ(manager->absoluteFrameBase(), 0);
    EXPECT_EQ(manager->cacheLength(), 1);
    EXPECT_EQ(manager->lastToken(), blank);
}

TEST_F(StreamingNemotronAsrManagerTest, AFailedChunkLeavesStateAndTranscriptAsBefore) {
    struct Case {
        const char* message;
        std::function<void(NemotronModelFolder&)> adjust;
    };
    // One case per stage that can fail; the message names the stage, and the fused step has one of
    // its own.
    for (const Case& c : std::vector<Case>{
             {"ASR processing failed: Fused decoder_joint failed",
              [](NemotronModelFolder& f) {
                  f.withFusedStep = true;
                  f.omitFusedLogitsOutput = true;
              }},
             {"ASR processing failed: Decoder failed", [](NemotronModelFolder& f) { f.omitDecoderOutput = true; }},
             {"ASR processing failed: Joint failed", [](NemotronModelFolder& f) { f.omitLogitsOutput = true; }},
             {"ASR processing failed: Encoder failed to produce output",
              [](NemotronModelFolder& f) { f.omitEncodedOutput = true; }},
         }) {
        auto manager = loaded({}, c.adjust);
        // The 100 samples beyond the chunk show that a failure removes nothing at all from the
        // buffer, neither the chunk nor what follows it.
        manager->appendAudio(*buffer(sweep(chunk + 100)));
        try {
            manager->processBufferedAudio();
            // Without this, a chunk that decoded without an error would slip past the catch block
            // unnoticed.
            ADD_FAILURE() << c.message;
        } catch (const ASRError& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
        EXPECT_EQ(manager->processedChunks(), 0);
        EXPECT_EQ(manager->absoluteFrameBase(), 0);
        EXPECT_EQ(manager->cacheLength(), 1) << c.message;
        EXPECT_EQ(manager->bufferedSampleCount(), static_cast<std::size_t>(chunk + 100));
    }

    // Tokens on the second chunk's first frames, then a frame the joint's
    // table lacks: nothing of that chunk stays.
    auto manager = loaded({{{0, 1}, chooseToken(5)}, {{14, 2}, chooseToken(6)}, {{15, 3}, chooseToken(7)}},
                          [](NemotronModelFolder& f) { f.streamFrames = 17; });
    calls.clear();
    manager->appendAudio(*buffer(sweep(2 * chunk)));
    EXPECT_ANY_THROW(manager->processBufferedAudio());
    // The failed chunk is still in the buffer, so this call tries it again and fails the same way.
    EXPECT_ANY_THROW(manager->processBufferedAudio());
    EXPECT_EQ(manager->getPartialTranscript(), "hel");
    EXPECT_EQ(manager->getTokenTimings().size(), 1u);
    EXPECT_EQ(manager->lastToken(), 5);
    EXPECT_EQ(manager->absoluteFrameBase(), 14);
    EXPECT_EQ(manager->cacheLength(), 2);
    EXPECT_EQ(manager->processedChunks(), 1);
    EXPECT_EQ(manager->bufferedSampleCount(), static_cast<std::size_t>(chunk));
    // Both attempts saw the same input: the mel cache stayed.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].mel, calls[2].mel);
    EXPECT_EQ(calls[2].base, 14);
}

TEST_F(StreamingNemotronAsrManagerTest, DecodingNeedsModelsAndTheAudioStays) {
    StreamingNemotronAsrManager manager(std::nullopt, NemotronChunkSize::ms560);
    // Before a load the name does not follow the size asked for in the constructor.
    EXPECT_EQ(manager.displayName(), "Nemotron 0.6B (2240ms)");
    manager.appendAudio(*buffer(sweep(1000)));
    EXPECT_THROW(manager.finish(), ASRError);
    EXPECT_THROW(manager.processBufferedAudio(), ASRError);
    EXPECT_THROW(manager.process(*buffer(sweep(10))), ASRError);
    // Still 1000: finish() threw without dropping the audio, and process() threw without adding
    // its 10 samples.
    EXPECT_EQ(manager.bufferedSampleCount(), 1000u);
    manager.reset();
    EXPECT_EQ(manager.cacheLength(), 1);
    EXPECT_EQ(manager.getPartialTranscript(), "");

    // A geometry the decoding cannot serve is refused at load.
    const fs::path folder = writeFolder({}, [](NemotronModelFolder& f) { f.geometry.preEncodeCache = 122; });
    EXPECT_THROW(manager.loadModels(folder), ASRError);
    // The refused folder leaves no trace, not even in the name.
    EXPECT_EQ(manager.displayName(), "Nemotron 0.6B (2240ms)");
}

TEST_F(StreamingNemotronAsrManagerTest, AHostThatCannotRunTheModelsIsRefused) {
    PlatformSupport::setCanRunModelsOnThisHost([] { return false; });
    StreamingNemotronAsrManager manager;
    try {
        manager.loadModels(writeFolder({}));
        ADD_FAILURE() << "loaded";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.kind(), ASRError::Kind::unsupportedPlatform);
        EXPECT_STREQ(error.what(),
                     "Nemotron int8 streaming models require Apple Silicon (ANE). Intel Macs are not supported.");
        // Must be called inside the handler, where current_exception() still holds the error. A
        // true result tells the loading code to keep the downloaded files, as they are not at
        // fault.
        EXPECT_TRUE(korvane::preservesModelCache(std::current_exception()));
    }
    // Audio is still accepted after the refusal, but with no models a whole chunk cannot be
    // decoded.
    manager.appendAudio(*buffer(sweep(chunk)));
    EXPECT_THROW(manager.processBufferedAudio(), ASRError);
}

// The model hub on 127.0.0.1 through the real hub client, with the models
// folder in a temporary application-support folder.
class StreamingNemotronAsrManagerLoadingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Moves the application-support folder, and so the model cache, into the temporary
        // directory; it has to be set before a manager loads.
        settings.environment.set("XDG_DATA_HOME", (tmp / "data").string());
        NemotronModelFolder spec;
        spec.logits = [](std::int64_t frame, std::int64_t step) -> std::optional<NemotronLogits> {
            if (frame == 0 && step == 1) return chooseToken(7);
            return std::nullopt;
        };
        // The repository as published: with the fused step and the
        // preprocessor, which the recognizer does not use.
        spec.withFusedStep = true;
        const fs::path staging = spec.write(tmp / "staging");
        korvane::testing::writeTinyBundle(staging, "preprocessor.mlmodelc");
        // Lists the staged files only after the preprocessor bundle was added, so that the hub
        // serves it too.
        files = korvane::testing::filesBelow(staging);
        const korvane::Repo repo = korvane::Repo::nemotronStreaming2240;
        // The files are hosted under the repository's subfolder; subPath() is dereferenced, so
        // this only works for a repo that has one.
        korvane::testing::hostFiles(hub, korvane::remotePath(repo), "main", files,
                                    std::string(*korvane::subPath(repo)));
    }
    void TearDown() override { PlatformSupport::setCanRunModelsOnThisHost(nullptr); }

    // Counts only requests whose path holds "/resolve/", the ones for file contents, so other
    // requests to the hub do not change the number.
    std::size_t fileRequests() const {
        std::size_t count = 0;
        for (const auto& request : hub.requests())
            if (request.path.find("/resolve/") != std::string::npos) ++count;
        return count;
    }

    platform::testing::LoopbackHub hub;
    // Built from hub, so it must stay declared after it.
    korvane::testing::HubSettings settings{hub};
    TemporaryDirectory tmp;
    korvane::testing::RepositoryFiles files;
};

TEST_F(StreamingNemotronAsrManagerLoadingTest, WithoutAChunkSizeThe2240msFolderIsLoaded) {
    StreamingNemotronAsrManager manager;
    manager.loadModels();
    const fs::path folder = tmp / "data" / "Korvane" / "Models" / "nemotron-streaming" / "2240ms";
    EXPECT_TRUE(fs::exists(folder / "encoder" / "encoder_int8.mlmodelc" / "model.mil"));
    EXPECT_TRUE(fs::exists(folder / "tokenizer.json"));
    // The name follows the geometry in the loaded folder, which the spec writes as 1120 ms, and
    // not the folder it came from.
    EXPECT_EQ(manager.displayName(), "Nemotron 0.6B (1120ms)");
    manager.appendAudio(*buffer(sweep(100)));
    // 100 samples are padded to a whole chunk, whose frame 0 gives token 7.
    EXPECT_EQ(manager.finish(), "world");
    // Drops the models, after which decoding fails as it does before a load.
    manager.cleanup();
    EXPECT_THROW(manager.processBufferedAudio(), ASRError);
}

TEST_F(StreamingNemotronAsrManagerLoadingTest, TheRefusalKeepsTheCache) {
    StreamingNemotronAsrManager manager;
    manager.loadModels();
    // Taken after a full download: the count shows a second fetch, and the file check at the end
    // shows a deletion. Together they rule out a cache that was emptied and filled again.
    const std::size_t fetched = fileRequests();
    EXPECT_GE(fetched, files.size());

    PlatformSupport::setCanRunModelsOnThisHost([] { return false; });
    StreamingNemotronAsrManager refused;
    EXPECT_THROW(refused.loadModels(), ASRError);
    // Neither deleted nor fetched again.
    EXPECT_EQ(fileRequests(), fetched);
    EXPECT_TRUE(fs::exists(tmp / "data" / "Korvane" / "Models" / "nemotron-streaming" / "2240ms" / "tokenizer.json"));
}

} // namespace
