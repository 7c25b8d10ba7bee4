// Streaming and one-shot synthesis of whole texts on fixture packs whose
// flow-LM scripts the end of speech by cache position and whose Mimi
// decoder numbers its frames.

#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/TTS/PocketTTS/PocketTTSError.h"
#include "Korvane/TTS/PocketTTS/PocketTtsModelStore.h"
#include "Korvane/TTS/PocketTTS/PocketTtsSynthesizer.h"
#include "Korvane/TTS/PocketTTS/testing/PocketTtsTestSupport.h"
#include "Korvane/TTS/PocketTTS/testing/PocketTtsTestFiles.h"
#include "Korvane/TTS/PocketTTS/testing/PocketTtsTestModels.h"
#include "platform/testing/LoopbackHub.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <thread>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace pockettts::testing;
using Synth = PocketTtsSynthesizer;
using Frame = Synth::AudioFrame;
constexpr auto english = PocketTtsLanguage::english;

// Give the prefix up to the space after a number: "Stream chunk 1 step " does not count the lines
// of chunk 10.
std::size_t linesStartingWith(const std::vector<std::string>& lines, std::string_view prefix) {
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(prefix); }));
}

// Each test installs a scripted fixture pack under its own temporary root and loads it through
// store(). Cache positions in the scripts are worked out from the voice's length and the text's
// token count, so a step's number is its position minus the position where generation starts.
class PocketTtsSynthesisTest : public ::testing::Test {
protected:
    platform::testing::LoopbackHub hub;
    platform::testing::ScopedEnvironment environment;
    platform::testing::TemporaryDirectory root;
    // Token count of the normalised "Hi.", measured with the pack's tokenizer in SetUp, because
    // the positions in the scripts depend on it.
    std::int64_t hiTokens = 0;

    // The registry address and the online mode have to be set before the first store loads. A
    // throwaway store then supplies the tokenizer for hiTokens.
    void SetUp() override {
        environment.set("REGISTRY_URL", hub.baseURL());
        ModelHub::setOfflineMode(false);
        auto probe = store(FixturePack{});
        hiTokens = static_cast<std::int64_t>(
            probe->constants()->tokenizer->encode(Synth::normalizeText("Hi.", false, english).text).size());
        // The tests install their own packs under the same root, so the probe's files are cleared
        // away first. Tests that load a second pack for the same language repeat this step.
        fs::remove_all(root.path() / "Models");
    }

    std::shared_ptr<PocketTtsModelStore> store(FixturePack pack,
                                               PocketTtsModelPlacement placement = PocketTtsModelPlacement::gpu,
                                               PocketTtsLanguage language = english) {
        // The pack must lie in the language's own folder before loadIfNeeded looks for it. A store
        // returned from here is loaded and ready for use.
        pack.install(root.path(), PocketTtsLanguages::repoSubdirectory(language));
        auto store = std::make_shared<PocketTtsModelStore>(language, root.path(), PocketTtsPrecision::fp16, placement,
                                                           PocketTtsComputeUnits::defaultUnits());
        store->loadIfNeeded();
        return store;
    }
    // The first step of "Hi." spoken with the voice "alba" (two positions).
    std::int64_t hiStart() const { return 2 + hiTokens; }
};

// With the end of speech at step 10, this longer text speaks three frames from there, 10, 11 and
// 12, which makes 13 in all. The short "Hi." in the next test gets five.
TEST_F(PocketTtsSynthesisTest, EndOfSpeechAboveTheThresholdEndsTheChunkAfterItsTail) {
    const std::string text = "the quick brown fox jumps.";
    auto probe = store(FixturePack{});
    // The voice takes 2 positions and the text one per token, so the first generating step runs at
    // this position and step 10 at start + 10.
    const auto start = 2 + static_cast<std::int64_t>(
                               probe->constants()->tokenizer->encode(Synth::normalizeText(text, false, english).text).size());
    fs::remove_all(root.path() / "Models");
    auto s = store(FixturePack{.eosByPosition = eosAt(start + 10)});
    CollectedFrames collected;
    // This run serves only the log lines. The synthesis is repeated below for its frames, so those
    // are checked even where no journal could be captured.
    auto capture = platform::log::testing::captureJournal([&] {
        collect(Synth::synthesizeStreaming({s}, text, "alba", std::nullopt, 1, 512, english));
    });
    if (capture) {
        const auto lines = journalMessages(*capture, "PocketTtsSynthesizer");
        // Frames 0 to 12 are decoded; the flow-LM runs once more at step 13.
        EXPECT_EQ(linesStartingWith(lines, "Stream chunk 1 step "), 14u);
        EXPECT_EQ(linesStartingWith(lines, "Stream chunk 1 EOS at step 10"), 1u);
    }
    collected = collect(Synth::synthesizeStreaming({s}, text, "alba", std::nullopt, 1, 512, english));
    ASSERT_FALSE(collected.error) << *collected.error;
    ASSERT_EQ(collected.frames.size(), 13u);
    for (std::size_t i = 0; i < 13; ++i) {
        EXPECT_EQ(collected.frames[i].frameIndex, static_cast<std::int64_t>(i));
        // Plain streaming leaves the utterance index empty; a stateful session fills it in.
        EXPECT_EQ(collected.frames[i].utteranceIndex, std::nullopt);
    }
}

TEST_F(PocketTtsSynthesisTest, AShortChunkSpeaksFiveFramesFromItsEndOfSpeechAndTheThresholdItselfIsNone) {
    // The end of speech falls on step 4, and five frames from there, 4 to 8, bring the total to 9.
    auto s = store(FixturePack{.eosByPosition = eosAt(hiStart() + 4)});
    auto collected = collect(Synth::synthesizeStreaming({s}, "Hi.", "alba", std::nullopt, 1, 512, english));
    ASSERT_EQ(collected.frames.size(), 9u);
    EXPECT_FALSE(collected.error);

    fs::remove_all(root.path() / "Models");
    // A script with one entry serves later positions too, so each step reports exactly -4. The
    // comparison is strict: a logit equal to the threshold does not end the chunk.
    auto threshold = store(FixturePack{.eosByPosition = {-4.0f}});
    collected = collect(Synth::synthesizeStreaming({threshold}, "Hi.", "alba", std::nullopt, 1, 512, english));
    EXPECT_FALSE(collected.error);
    // No end of speech: the text's estimate of 37 frames ends the chunk.
    EXPECT_EQ(collected.frames.size(), 37u);
}

TEST_F(PocketTtsSynthesisTest, TheCacheRoomLimitsAChunkAndRunningOutIsAnError) {
    // The voice's length is chosen so that voice and text together end at position 500, whatever
    // the tokenizer makes of "Hi.". That leaves 512 - 500 = 12 positions, hence 12 frames. They
    // are still delivered before the error arrives.
    const PocketTtsVoiceData late = snapshotVoice(500 - hiTokens);
    auto none = store(FixturePack{});
    auto collected = collect(Synth::synthesizeStreaming({none}, "Hi.", late, std::nullopt, 1, 512, english));
    EXPECT_EQ(collected.frames.size(), 12u);
    EXPECT_EQ(collected.error, "Processing failed: PocketTTS generation exhausted the KV cache before completing the "
                               "text: conditioning ended at position 500, capacity 512");

    // An end of speech whose tail fits the room ends the chunk cleanly.
    fs::remove_all(root.path() / "Models");
    // Position 506 is step 6, and five frames from there end the chunk after 11, one fewer than
    // the room allows.
    auto early = store(FixturePack{.eosByPosition = eosAt(506)});
    collected = collect(Synth::synthesizeStreaming({early}, "Hi.", late, std::nullopt, 1, 512, english));
    EXPECT_FALSE(collected.error);
    EXPECT_EQ(collected.frames.size(), 11u);
}

// A logit of 0 at each step ends speech at step 0, so both chunks are exactly five frames long.
TEST_F(PocketTtsSynthesisTest, ChunksRestartTheirFramesButContinueTheDecoderAndNoise) {
    auto s = store(FixturePack{.eosByPosition = {0.0f}});
    const auto& tokenizer = *s->constants()->tokenizer;
    // The larger of the two token counts is the limit: each sentence fits alone, but the two do
    // not fit together, which forces a split into two chunks.
    const auto limit = static_cast<std::int64_t>(
        std::max(tokenizer.encode(Synth::normalizeText("Hi.", false, english).text).size(),
                 tokenizer.encode(Synth::normalizeText("Yes.", false, english).text).size()));
    auto collected = collect(Synth::synthesizeStreaming({s}, "Hi. Yes.", "alba", 0.7f, 9, limit, english));
    ASSERT_FALSE(collected.error) << *collected.error;
    ASSERT_EQ(collected.frames.size(), 10u);
    // Frame 7 overall is chunk 1, frame 2, but its first sample is 7: the decoder's own count runs
    // on across the chunk boundary while frameIndex starts again.
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(collected.frames[i].chunkIndex, static_cast<std::int64_t>(i / 5));
        EXPECT_EQ(collected.frames[i].frameIndex, static_cast<std::int64_t>(i % 5));
        EXPECT_EQ(collected.frames[i].chunkCount, 2);
        EXPECT_EQ(collected.frames[i].samples[0], static_cast<float>(i));
    }
    // The same seed must reproduce the frames exactly, and seed 10 must change them.
    auto again = collect(Synth::synthesizeStreaming({s}, "Hi. Yes.", "alba", 0.7f, 9, limit, english));
    EXPECT_EQ(again.frames, collected.frames);
    auto other = collect(Synth::synthesizeStreaming({s}, "Hi. Yes.", "alba", 0.7f, 10, limit, english));
    EXPECT_NE(other.frames, collected.frames);
}

TEST_F(PocketTtsSynthesisTest, ALeavingConsumerStopsTheGeneration) {
    auto s = store(FixturePack{});
    auto capture = platform::log::testing::captureJournal([&] {
        {
            // The stream lives only in this inner block. Leaving it after one frame destroys the
            // stream, and that is what has to stop the generation behind it.
            auto stream = Synth::synthesizeStreaming({s}, "Hi.", "alba", std::nullopt, 1, 512, english);
            stream.next();
        }
        // The wait gives a generation that failed to stop time to log its remaining steps. Run to
        // its end, "Hi." would take at least the 37 steps of its frame estimate.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    });
    if (!capture) GTEST_SKIP() << "no private journal";
    EXPECT_LT(linesStartingWith(journalMessages(*capture, "PocketTtsSynthesizer"), "Stream chunk 1 step "), 37u);
}

// The errors have to leave the call itself, not arrive later through the stream. That is why no
// returned stream is read here.
TEST_F(PocketTtsSynthesisTest, SetupFailuresComeBeforeAnyStream) {
    // Success is turned into a text as well, so a call that does not throw shows up as "no error"
    // in the comparison.
    auto failure = [](auto body) {
        try {
            body();
        } catch (const std::exception& error) {
            return std::string(error.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(failure([] { Synth::synthesizeStreaming({}, "Hi.", "alba", std::nullopt, 1, 512, english); }),
              "Processing failed: PocketTtsSynthesizer requires a model store context.");
    // loadIfNeeded is deliberately not called on this store. The three calls below show which
    // check comes first: ready voice data gets as far as the missing constants, while a voice
    // given by name needs the repository before that.
    auto unloaded = std::make_shared<PocketTtsModelStore>(english, root.path(), PocketTtsPrecision::fp16,
                                                          PocketTtsModelPlacement::gpu, PocketTtsComputeUnits{});
    EXPECT_EQ(failure([&] { Synth::synthesizeStreaming({unloaded}, "Hi.", PocketTtsVoiceData{}, std::nullopt, 1, 512, english); }),
              "Model PocketTTS constants not loaded not found");
    EXPECT_EQ(failure([&] { Synth::synthesizeStreaming({unloaded}, "Hi.", "alba", std::nullopt, 1, 512, english); }),
              "Model PocketTTS repository not loaded not found");
    // The store is still unloaded, yet the voice's length is reported, so the room is checked
    // before the constants are. 511 of 512 positions would leave one.
    EXPECT_EQ(failure([&] { Synth::synthesizeStreaming({unloaded}, "Hi.", snapshotVoice(511), std::nullopt, 1, 512, english); }),
              "Processing failed: PocketTTS voice conditioning uses 511 of 512 cache positions, leaving too little "
              "room for generation");
}

TEST_F(PocketTtsSynthesisTest, TheStatefulPlacementHandsTheTextToASession) {
    auto s = store(FixturePack{.eosByPosition = {0.0f}}, PocketTtsModelPlacement::aneState);
    auto collected = collect(Synth::synthesizeStreaming({s}, "Hi.", PocketTtsVoiceData{}, std::nullopt, 4, 512, english));
    ASSERT_FALSE(collected.error) << *collected.error;
    // The end of speech at step 0 gives the five frames of a short chunk here too, as on the other
    // placement.
    EXPECT_EQ(collected.frames.size(), 5u);
    EXPECT_EQ(collected.frames.front().utteranceIndex, 0);
    // A blank text yields no chunk: the stream ends at once, and the
    // one-shot result is an empty WAV file.
    EXPECT_TRUE(collect(Synth::synthesizeStreaming({s}, "   ", PocketTtsVoiceData{}, std::nullopt, 4, 512, english))
                    .frames.empty());
    // The 44 bytes are the WAV header alone. With no frames there is also no step at which speech
    // could have ended.
    const auto result = Synth::synthesize({s}, "  ", PocketTtsVoiceData{}, std::nullopt, 4, false, 512, english);
    EXPECT_EQ(result.frameCount, 0);
    EXPECT_TRUE(result.samples.empty());
    EXPECT_EQ(result.audio.size(), 44u);
    EXPECT_EQ(result.eosStep, std::nullopt);
}

// 50 frames of 1920 samples make 96000, and at the logged 4.00 s that is 24000 samples a second,
// or 80 ms a frame. The WAV file adds its 44-byte header and takes two bytes a sample.
TEST_F(PocketTtsSynthesisTest, OneShotResultsGatherEveryFrame) {
    // "Hi there." may take 50 frames, and never meets an end of speech.
    auto s = store(FixturePack{});
    Synth::SynthesisResult result;
    auto capture = platform::log::testing::captureJournal(
        [&] { Synth::synthesize({s}, "Hi there.", "alba", std::nullopt, 5, false, 512, english); });
    if (capture) {
        auto lines = journalMessages(*capture, "PocketTtsSynthesizer");
        EXPECT_EQ(linesStartingWith(lines, "Audio duration: 4.00s"), 1u);
        EXPECT_EQ(linesStartingWith(lines, "Generated 50 frames in "), 1u);
    }
    result = Synth::synthesize({s}, "Hi there.", "alba", std::nullopt, 5, false, 512, english);
    EXPECT_EQ(result.frameCount, 50);
    ASSERT_EQ(result.samples.size(), 96000u);
    // The one-shot call with the same seed must equal the streamed frames laid end to end, so
    // neither path may add, drop or alter samples.
    const auto frames =
        collect(Synth::synthesizeStreaming({s}, "Hi there.", "alba", std::nullopt, 5, 512, english)).frames;
    std::vector<float> joined;
    for (const auto& frame : frames) joined.insert(joined.end(), frame.samples.begin(), frame.samples.end());
    EXPECT_EQ(result.samples, joined);
    EXPECT_EQ(result.audio.size(), 44u + 2 * 96000);

    auto deEssed = Synth::synthesize({s}, "Hi there.", "alba", std::nullopt, 5, true, 512, english);
    // The filter runs over the joined signal in one go. Applied frame by frame it would start
    // afresh at each boundary and give other samples.
    Synth::deEss(joined);
    EXPECT_EQ(deEssed.samples, joined);
}

TEST_F(PocketTtsSynthesisTest, AStopEndsTheSynthesisWithTheFramesReceivedSoFar) {
    auto s = store(FixturePack{});
    // Several sentences make the synthesis longer than the 50 frames of a single one, which leaves
    // room for a stop to land in the middle.
    const std::string text = "Hi there. Hi there. Hi there. Hi there. Hi there. Hi there.";
    const auto whole = Synth::synthesize({s}, text, "alba", std::nullopt, 5, false, 512, english);
    ASSERT_GT(whole.frameCount, 50);

    std::stop_source stopped;
    // A stop requested before the call yields no frames and a bare header, not an error.
    stopped.request_stop();
    const auto none = Synth::synthesize({s}, text, "alba", std::nullopt, 5, false, 512, english, stopped.get_token());
    EXPECT_EQ(none.frameCount, 0);
    EXPECT_EQ(none.audio.size(), 44u);

    // Wherever the stop lands, the result is an ordinary one: the frames
    // that had arrived, in order.
    std::stop_source stop;
    // The thread races with the synthesis, so the result may hold anything from no frame to all of
    // them, and the checks below allow for both ends. The stop source is declared first because
    // the jthread uses it and joins before the source is destroyed.
    std::jthread stopper([&] { stop.request_stop(); });
    const auto part = Synth::synthesize({s}, text, "alba", std::nullopt, 5, false, 512, english, stop.get_token());
    // Besides checking the count, this guards the std::equal below, which reads as many samples
    // from whole as part holds.
    ASSERT_LE(part.frameCount, whole.frameCount);
    ASSERT_EQ(part.samples.size(), static_cast<std::size_t>(part.frameCount) * 1920);
    EXPECT_TRUE(std::equal(part.samples.begin(), part.samples.end(), whole.samples.begin()));
    EXPECT_EQ(part.audio.size(), 44u + 2 * part.samples.size());
}

TEST_F(PocketTtsSynthesisTest, TheLanguageGivesTheDefaultTemperature) {
    // Compares the last 32 samples of the first frame, 1888 to 1919, as many as a latent has
    // values.
    auto latentsOf = [](const Synth::SynthesisResult& result) {
        return std::vector<float>(result.samples.begin() + 1888, result.samples.begin() + 1920);
    };
    auto s = store(FixturePack{.eosByPosition = {0.0f}});
    // The seed is fixed, so only the temperature can change the samples. No temperature must equal
    // 0.3 for English and differ from 0.7; without the second comparison, a synthesis that ignored
    // the temperature would pass.
    EXPECT_EQ(latentsOf(Synth::synthesize({s}, "Hi.", "alba", std::nullopt, 3, false, 512, english)),
              latentsOf(Synth::synthesize({s}, "Hi.", "alba", 0.3f, 3, false, 512, english)));
    EXPECT_NE(latentsOf(Synth::synthesize({s}, "Hi.", "alba", std::nullopt, 3, false, 512, english)),
              latentsOf(Synth::synthesize({s}, "Hi.", "alba", 0.7f, 3, false, 512, english)));
    // German installs into its own folder, so the English pack can stay where it is.
    auto german = store(FixturePack{.eosByPosition = {0.0f}}, PocketTtsModelPlacement::gpu, PocketTtsLanguage::german);
    EXPECT_EQ(latentsOf(Synth::synthesize({german}, "Hi.", "alba", std::nullopt, 3, false, 512, PocketTtsLanguage::german)),
              latentsOf(Synth::synthesize({german}, "Hi.", "alba", 0.7f, 3, false, 512, PocketTtsLanguage::german)));
}

// The streaming call hands out 12 frames before this error; the one-shot call throws and gives no
// partial result. message() is the payload alone, without the "Processing failed: " that what()
// puts in front.
TEST_F(PocketTtsSynthesisTest, AGenerationErrorAfterSomeFramesIsThrown) {
    auto s = store(FixturePack{});
    try {
        Synth::synthesize({s}, "Hi.", snapshotVoice(500 - hiTokens), std::nullopt, 1, false, 512, english);
        ADD_FAILURE() << "no error";
    } catch (const PocketTTSError& error) {
        EXPECT_EQ(error.message(), "PocketTTS generation exhausted the KV cache before completing the text: "
                                   "conditioning ended at position 500, capacity 512");
    }
}

TEST(PocketTtsDeEssTest, TheHighPassNeedsTwoSamplesAndTheShelfThree) {
    // The coefficient is given by its bits so that the two-sample result can be compared exactly.
    // In decimal it is about 0.97948569.
    const float a = std::bit_cast<float>(std::uint32_t(0x3F7ABF93));
    std::vector<float> one = {0.5f};
    Synth::deEss(one);
    EXPECT_EQ(one, std::vector<float>{0.5f});
    // The first sample stays as it is, and the second becomes the scaled difference: (-0.25 - 0.5)
    // * 0.97948569, about -0.7346. The shelf has not acted on either.
    std::vector<float> two = {0.5f, -0.25f};
    Synth::deEss(two);
    EXPECT_EQ(two, (std::vector<float>{0.5f, (-0.25f - 0.5f) * a}));
    EXPECT_FLOAT_EQ(two[1], 0.97948569f * -0.75f);
    // With three samples the shelf changes even the first one.
    std::vector<float> three = {1.0f, 0.0f, 0.0f};
    Synth::deEss(three);
    EXPECT_FLOAT_EQ(three[0], 0.84139514f);
    // A constant signal is removed by the high-pass.
    std::vector<float> flat(2400, 1.0f);
    Synth::deEss(flat);
    EXPECT_LT(std::fabs(flat.back()), 1e-3f);
}

} // namespace
} // namespace korvane

namespace korvane {
namespace {

// Iterating the directory opens a descriptor of its own, which is counted too. That adds the same
// amount to each call, so compare two results and do not read one as an exact number.
std::size_t openDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// Replacing a file has to be all or nothing. When the flush fails, the error must reach the
// caller, no descriptor may stay open, no second file may remain in the folder and the target
// keeps its old bytes.
TEST(PocketTtsFileReplacementTest, AFailedFlushClosesTheFileAndKeepsTheOldOne) {
    platform::testing::TemporaryDirectory folder;
    const auto target = folder.path() / "speech.wav";
    { std::ofstream(target) << "old"; }
    const std::vector<std::uint8_t> bytes(64, 7);
    // In a child whose fsync always fails with EIO.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // A seccomp filter cannot be taken off again, so it is confined to the child. The child leaves
    // through _exit, which skips destructors: the temporary folder stays in place for the parent
    // to inspect.
    if (child == 0) {
        // The program loads the system call's number and compares it with fsync. On a match it
        // goes on to the next instruction, which returns EIO; otherwise it skips that one and
        // allows the call.
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fsync, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EIO & SECCOMP_RET_DATA)),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
        // An unprivileged process may install a filter only after giving up new privileges, so the
        // order of the two calls matters. Exit status 2 marks a setup that failed, as distinct
        // from 1 for a failed check.
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            ::_exit(2);
        // Counted after the filter is in place, so that only replaceFile lies between the two
        // counts.
        const std::size_t before = openDescriptors();
        bool refused = false;
        try {
            PocketTtsSynthesizer::replaceFile(bytes, target);
        } catch (const std::filesystem::filesystem_error& error) {
            // Any other error code would mean that the call failed for a reason the test did not
            // arrange.
            refused = error.code().value() == EIO;
        }
        // One entry means that just the target is left and no temporary file lies beside it.
        const bool leftAlone = std::distance(std::filesystem::directory_iterator(folder.path()), {}) == 1;
        ::_exit(refused && openDescriptors() == before && leftAlone ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit status, so this comes before reading one.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the descriptor leaked, the failure was not reported or a file was left";
    // The parent reads the target after the child is gone, so it sees what is really left in the
    // folder.
    std::ifstream kept(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "old");
}

} // namespace
} // namespace korvane
