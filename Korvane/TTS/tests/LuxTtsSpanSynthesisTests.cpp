#include "Korvane/Audio/AudioWAV.h"
#include "Korvane/Shared/CancellationError.h"
#include "Korvane/TTS/LuxTTS/LuxTtsError.h"
#include "Korvane/TTS/LuxTTS/LuxTtsMelExtractor.h"
#include "Korvane/TTS/LuxTTS/LuxTtsSpanSynthesis.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <fstream>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using Ids = std::vector<std::int64_t>;

// Token ids as in the fixture's table: 1 a letter, 3 the space, 4 ",".
const LuxTtsTokenizer tokenTable(LuxTtsTokenizer::TokenTable{
    {"_", 0}, {"a", 1}, {" ", 3}, {",", 4}, {".", 5}, {";", 6}, {":", 7}, {"!", 8}, {"?", 9}, {"-", 10}});

// One call of the pass as the span synthesis made it.
struct PassCall {
    Ids promptIds, textIds;
    std::size_t promptSamples;
    float speed;
    std::uint64_t seed;
};

// 48 kHz audio of (frames of 512 samples, level) stretches.
std::vector<float> frames(const std::vector<std::pair<int, float>>& parts) {
    std::vector<float> samples;
    for (const auto& [count, level] : parts) samples.insert(samples.end(), std::size_t(count) * 512, level);
    return samples;
}

// A pass scripted by the test: `audio` gives the samples of each call from
// its index and seed, and every call is recorded.
class ScriptedPasses {
public:
    using Audio = std::function<std::vector<float>(std::size_t call, std::uint64_t seed)>;
    explicit ScriptedPasses(Audio audio) : audio_(std::move(audio)) {}

    LuxTtsSpanSynthesis::Pass pass() {
        return [this](const Ids& promptIds, const Ids& textIds, std::span<const float> prompt, float speed,
                      std::uint64_t seed) {
            calls.push_back({promptIds, textIds, prompt.size(), speed, seed});
            if (onCall) onCall(calls.size());
            std::vector<float> samples = audio_(calls.size() - 1, seed);
            const std::int64_t promptFrames =
                LuxTtsMelExtractor::frameCount(std::min<std::int64_t>(std::int64_t(prompt.size()), 120000));
            const auto generated = std::int64_t(samples.size() / 512 + 1);
            return LuxTtsSynthesisResult{std::move(samples), 48000, promptFrames, generated, promptFrames + generated,
                                         0, 0};
        };
    }
    std::vector<std::uint64_t> seeds() const {
        std::vector<std::uint64_t> seeds;
        for (const auto& call : calls) seeds.push_back(call.seed);
        return seeds;
    }

    std::vector<PassCall> calls;
    std::function<void(std::size_t)> onCall;

private:
    Audio audio_;
};

class LuxTtsSpanSynthesisPrompts : public ::testing::Test {
protected:
    // A 24 kHz prompt file of a 375 Hz square wave.
    fs::path prompt(double seconds) {
        std::vector<float> samples(std::size_t(seconds * 24000));
        for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = (i / 32) % 2 == 0 ? 0.3f : -0.3f;
        const fs::path file = folder.path() / ("prompt" + std::to_string(++prompts) + ".wav");
        const auto bytes = AudioWAV::data(samples, 24000, false);
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return file;
    }
    LuxTtsSynthesisResult run(ScriptedPasses& passes, const Ids& text, const fs::path& promptFile, const Ids& promptIds,
                              std::int64_t maxRedraws, std::uint64_t seed = 42, float speed = 1.0f,
                              const std::vector<double>& positions = {}, std::stop_token stop = {}) {
        return LuxTtsSpanSynthesis::synthesize(
            passes.pass(), [] { return std::optional(tokenTable); }, logger, text, promptFile, promptIds, speed, seed,
            maxRedraws, positions, stop);
    }
    static LuxTtsError failure(const std::function<void()>& body) {
        try {
            body();
        } catch (const LuxTtsError& error) {
            return error;
        }
        ADD_FAILURE() << "no LuxTtsError";
        return LuxTtsError::notInitialized();
    }

    AppLogger logger{"LuxTtsManager"};
    platform::testing::TemporaryDirectory folder;
    int prompts = 0;
};

// Speech with no pause, one pause, two pauses.
const auto clean = frames({{40, 0.5f}});
const auto onePause = frames({{20, 0.5f}, {12, 0.0f}, {20, 0.5f}});
const auto twoPauses = frames({{20, 0.5f}, {12, 0.0f}, {20, 0.5f}, {12, 0.0f}, {20, 0.5f}});

TEST_F(LuxTtsSpanSynthesisPrompts, TheEstimateDecidesBetweenOneCallAndSpans) {
    // 3 s (281 frames) over 30 prompt tokens: 60 text tokens would need 562
    // frames, more than the largest vocoder, so two spans of at most 49.
    ScriptedPasses split([](std::size_t, std::uint64_t) { return clean; });
    const auto joined = run(split, Ids(60, 1), prompt(3.0), Ids(30, 1), 3, 42, 1.0f);
    ASSERT_EQ(split.calls.size(), 2u);
    EXPECT_EQ(split.calls[0].textIds.size() + split.calls[1].textIds.size(), 60u);
    EXPECT_EQ(split.calls[0].promptIds, Ids(30, 1));
    EXPECT_EQ(split.calls[0].promptSamples, 72000u);
    // The second span is conditioned on the first: its tokens, and its audio
    // at 24 kHz fitted to its generated frames.
    EXPECT_EQ(split.calls[1].promptIds, split.calls[0].textIds);
    EXPECT_EQ(split.calls[1].promptSamples, 41u * 256);
    EXPECT_EQ(split.seeds(), (std::vector<std::uint64_t>{42, 106}));
    EXPECT_EQ(joined.promptFrames, 281);
    EXPECT_EQ(joined.generatedFrames, 82);
    EXPECT_EQ(joined.featuresLength, 281 + 82);
    EXPECT_EQ(joined.sampleRate, 48000);

    // 2 s (188 frames) with 40 + 50 tokens fits one call, whose result comes
    // back as it is.
    ScriptedPasses single([](std::size_t, std::uint64_t) { return onePause; });
    const auto once = run(single, Ids(50, 1), prompt(2.0), Ids(40, 1), 0, 7, 1.25f);
    ASSERT_EQ(single.calls.size(), 1u);
    EXPECT_EQ(single.calls[0].speed, 1.25f);
    EXPECT_EQ(once.samples, onePause);
    EXPECT_EQ(once.promptFrames, 188);
    EXPECT_EQ(once.residualPauses, 1);

    // 10 s over a five-word transcript is far too slow a prompt for spans.
    ScriptedPasses none([](std::size_t, std::uint64_t) { return clean; });
    EXPECT_EQ(std::string(failure([&] { run(none, Ids(150, 1), prompt(10.0), Ids(20, 1), 3); }).what()),
              "LuxTTS input exceeds the fixed CoreML shape bucket: prompt yields 23.4 mel frames per token (plausible "
              "≤ 12) at speed 1.0, leaving spans of 19 tokens (minimum 8); trim prompt silence or check that the "
              "transcript matches the clip");
    EXPECT_TRUE(none.calls.empty());
}

TEST_F(LuxTtsSpanSynthesisPrompts, SpuriousPausesAreDrawnAgain) {
    const fs::path file = prompt(2.0);
    // No re-draws allowed: the two pauses are kept, quietly.
    ScriptedPasses kept([](std::size_t, std::uint64_t) { return twoPauses; });
    ::testing::internal::CaptureStderr();
    const auto accepted = run(kept, Ids(20, 1), file, Ids(40, 1), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(kept.calls.size(), 1u);
    EXPECT_EQ(accepted.residualPauses, 2);
    EXPECT_EQ(accepted.redraws, 0);

    // The same excess every time: three re-draws, the first pass kept.
    ScriptedPasses stubborn([](std::size_t call, std::uint64_t) {
        auto samples = onePause;
        samples[0] = 0.1f * float(call + 1);
        return samples;
    });
    ::testing::internal::CaptureStderr();
    const auto first = run(stubborn, Ids(20, 1), file, Ids(40, 1), 3);
    const std::string warned = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(stubborn.seeds(), (std::vector<std::uint64_t>{42, 43, 44, 45}));
    EXPECT_EQ(first.samples[0], 0.1f);
    EXPECT_EQ(first.redraws, 3);
    EXPECT_EQ(first.residualPauses, 1);
    EXPECT_NE(warned.find("LuxTTS span 1/1: 1 spurious pause(s) remain after 3 re-draws; keeping the cleanest pass"),
              std::string::npos)
        << warned;

    // A cleaner pass replaces the first, a clean one ends the re-draws; a
    // comma in the text and an extra position each allow one pause.
    ScriptedPasses better([](std::size_t call, std::uint64_t) { return call == 0 ? twoPauses : call == 1 ? onePause : clean; });
    const auto cleaned = run(better, Ids(20, 1), file, Ids(40, 1), 5);
    EXPECT_EQ(better.calls.size(), 3u);
    EXPECT_EQ(cleaned.samples, clean);
    EXPECT_EQ(cleaned.redraws, 2);
    EXPECT_EQ(cleaned.residualPauses, 0);
    Ids withComma(20, 1);
    withComma[10] = 4;
    ScriptedPasses allowed([](std::size_t, std::uint64_t) { return twoPauses; });
    EXPECT_EQ(run(allowed, withComma, file, Ids(40, 1), 3, 42, 1.0f, {0.2}).redraws, 0);
    EXPECT_EQ(allowed.calls.size(), 1u);
}

TEST_F(LuxTtsSpanSynthesisPrompts, SpansStepTheirSeedsAndRedrawsFollowOn) {
    // 150 tokens in spans of at most 49: four spans. The second span's first
    // pass pauses, its re-draw does not.
    ScriptedPasses passes([](std::size_t, std::uint64_t seed) { return seed == 106 ? onePause : clean; });
    const auto joined = run(passes, Ids(150, 1), prompt(3.0), Ids(30, 1), 3, 42);
    EXPECT_EQ(passes.seeds(), (std::vector<std::uint64_t>{42, 106, 107, 170, 234}));
    EXPECT_EQ(joined.redraws, 1);
    EXPECT_EQ(joined.residualPauses, 0);
    for (std::size_t call = 1; call < passes.calls.size(); ++call) EXPECT_EQ(passes.calls[call].speed, 1.0f);

    // Seeds wrap around.
    ScriptedPasses wrapping([](std::size_t, std::uint64_t) { return clean; });
    run(wrapping, Ids(60, 1), prompt(3.0), Ids(30, 1), 3, 0xFFFFFFFFFFFFFFF0ull);
    EXPECT_EQ(wrapping.seeds(), (std::vector<std::uint64_t>{0xFFFFFFFFFFFFFFF0ull, 0x30}));
}

TEST_F(LuxTtsSpanSynthesisPrompts, SpansAreCutAroundTheirSpeechAndCrossfaded) {
    // The first span ends on a comma and keeps its pause; the second starts
    // 30 ms (to the window) before its speech.
    Ids text(60, 1);
    text[29] = 4;
    const auto first = frames({{40, 0.5f}, {20, 0.0f}});
    const auto second = frames({{20, 0.0f}, {40, 0.5f}});
    ScriptedPasses passes([&](std::size_t call, std::uint64_t) { return call == 0 ? first : second; });
    const auto joined = run(passes, text, prompt(3.0), Ids(30, 1), 0);
    ASSERT_EQ(passes.calls.size(), 2u);
    EXPECT_EQ(passes.calls[0].textIds.back(), 4);
    // Speech of the second span from sample 10240; its first loud window
    // starts at 10080, and the cut 1440 samples before that.
    const std::size_t cut = 10080 - 1440;
    ASSERT_EQ(joined.samples.size(), first.size() + (second.size() - cut) - 1440);
    const std::size_t resumed = first.size() - 1440 + (10240 - cut);
    for (std::size_t i : {std::size_t(0), std::size_t(20479)}) EXPECT_EQ(joined.samples[i], 0.5f) << i;
    for (std::size_t i : {std::size_t(20480), std::size_t(30719), resumed - 1}) EXPECT_EQ(joined.samples[i], 0.0f) << i;
    EXPECT_EQ(joined.samples[resumed], 0.5f);
    EXPECT_EQ(joined.samples.back(), 0.5f);

    // Without the comma the first span is cut 30 ms after its speech too.
    ScriptedPasses plain([&](std::size_t call, std::uint64_t) { return call == 0 ? first : second; });
    const auto tight = run(plain, Ids(60, 1), prompt(3.0), Ids(30, 1), 0);
    // Its last loud window (42) ends at 20640.
    EXPECT_EQ(tight.samples.size(), (20640 + 1440) + (second.size() - cut) - 1440);
}

TEST_F(LuxTtsSpanSynthesisPrompts, CancellationStopsBeforeTheNextPass) {
    std::stop_source stop;
    ScriptedPasses passes([](std::size_t, std::uint64_t) { return clean; });
    passes.onCall = [&](std::size_t call) {
        if (call == 3) stop.request_stop();
    };
    // 200 tokens in five spans; the request comes during the third.
    EXPECT_THROW(run(passes, Ids(200, 1), prompt(3.0), Ids(30, 1), 3, 42, 1.0f, {}, stop.get_token()),
                 CancellationError);
    EXPECT_EQ(passes.calls.size(), 3u);

    // A request during a re-draw stops the next one.
    std::stop_source early;
    ScriptedPasses redraws([](std::size_t, std::uint64_t) { return onePause; });
    redraws.onCall = [&](std::size_t call) {
        if (call == 2) early.request_stop();
    };
    EXPECT_THROW(run(redraws, Ids(20, 1), prompt(2.0), Ids(40, 1), 3, 42, 1.0f, {}, early.get_token()),
                 CancellationError);
    EXPECT_EQ(redraws.calls.size(), 2u);
}

TEST_F(LuxTtsSpanSynthesisPrompts, PromptsAndTokenTablesAreChecked) {
    ScriptedPasses passes([](std::size_t, std::uint64_t) { return clean; });
    const fs::path missing = folder.path() / "missing.wav";
    const auto unreadable = failure([&] { run(passes, Ids(5, 1), missing, Ids(5, 1), 3); });
    EXPECT_EQ(unreadable.kind(), LuxTtsError::Kind::invalidPromptAudio);
    EXPECT_EQ(std::string(unreadable.what()).rfind("LuxTTS prompt audio invalid: cannot load " + missing.string() + ": ", 0),
              0u)
        << unreadable.what();
    std::ofstream(folder.path() / "noise.wav") << "not a sound file";
    EXPECT_EQ(failure([&] { run(passes, Ids(5, 1), folder.path() / "noise.wav", Ids(5, 1), 3); }).kind(),
              LuxTtsError::Kind::invalidPromptAudio);

    const auto noTable = failure([&] {
        LuxTtsSpanSynthesis::synthesize(passes.pass(), [] { return std::optional<LuxTtsTokenizer>(); }, logger,
                                        Ids(5, 1), prompt(2.0), Ids(5, 1), 1.0f, 42, 3, {});
    });
    EXPECT_EQ(noTable.kind(), LuxTtsError::Kind::notInitialized);
    EXPECT_TRUE(passes.calls.empty());

    // A prompt over five seconds conditions with its start only, and says so.
    ::testing::internal::CaptureStderr();
    run(passes, Ids(5, 1), prompt(6.0), Ids(20, 1), 3);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                  "LuxTTS prompt is 6.0 s; only the first 5.0 s condition the model while the whole transcript sets "
                  "the duration ratio — trim the clip and transcript to match"),
              std::string::npos);
    EXPECT_EQ(passes.calls.back().promptSamples, 144000u);
}

} // namespace
} // namespace korvane
