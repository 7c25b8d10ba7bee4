/*
 * Checks the planning half of ChunkProcessor, which decides where a long recording is cut before
 * anything is decoded. A layout gives window size and stride, regularChunkStarts or
 * silenceAlignedChunkStarts turn these into start decisions, and windowPlan turns the decisions
 * into windows with read, decode and end positions. Most signals are built per frame of 1280
 * samples, so that energies and expected cuts can be worked out by hand. A source that records its
 * reads also shows how much audio each step touches and that read errors reach the caller.
 */
#include "Korvane/ASR/ChunkProcessor.h"
#include "Korvane/Audio/ArrayAudioSampleSource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <stdexcept>

namespace korvane {
namespace {

using Decision = ChunkProcessor::ChunkStartDecision;
using Window = ChunkProcessor::PlannedWindow;
using Frames = ChunkProcessor::WindowFrames;
using Layout = ChunkProcessor::ChunkLayout;

constexpr std::int64_t frame = 1280;

// An in-memory source that records every read, and can be told to fail.
class CountingSampleSource : public AudioSampleSource {
public:
    struct Read {
        std::int64_t offset;
        std::int64_t count;
        // Lets a whole list of reads be compared with the expected one in a single check.
        bool operator==(const Read&) const = default;
    };

    explicit CountingSampleSource(std::vector<float> samples) : samples_(std::move(samples)) {}

    int64_t sampleCount() const override { return samples_.sampleCount(); }
    void copySamples(float* destination, int64_t offset, int64_t count) const override {
        // Recorded before the failure check, so a failing read is counted as well. There is no
        // lock, so this source suits only planning on one thread.
        reads.push_back({offset, count});
        if (failing) throw std::runtime_error("sample file became unreadable");
        samples_.copySamples(destination, offset, count);
    }

    // Mutable because copySamples is const in the interface.
    mutable std::vector<Read> reads;
    bool failing = false;

private:
    ArrayAudioSampleSource samples_;
};

// The fixed 2.0 is the overlap in seconds: 32000 samples, or 25 whole frames, at 16 kHz. The
// processor reads through the given source later, so the source must outlive it.
ChunkProcessor makeProcessor(const AudioSampleSource& source, std::int64_t warmupFrames = 0) {
    return ChunkProcessor(source, source.sampleCount(), AppLogger("ChunkProcessor"), 2.0, 1280, warmupFrames);
}

// A square wave whose amplitude is chosen per 1280-sample frame, so every
// frame's mean square is exactly the amplitude squared.
std::vector<float> framedSignal(std::int64_t totalSamples, const std::function<float(std::int64_t)>& amplitudeOfFrame) {
    std::vector<float> samples(static_cast<std::size_t>(totalSamples));
    for (std::int64_t i = 0; i < totalSamples; ++i) {
        const float amplitude = amplitudeOfFrame(i / frame);
        // Alternating signs keep the square of each sample the same. The function takes an
        // amplitude, not an energy: to get 6 % of full energy, pass the square root of 0.06.
        samples[static_cast<std::size_t>(i)] = i % 2 == 0 ? amplitude : -amplitude;
    }
    return samples;
}

// The returned function owns its set of frames, so it may outlive the argument. Frames in the set
// get the quiet amplitude and all others the loud one.
std::function<float(std::int64_t)> loudExcept(std::set<std::int64_t> frames, float quiet = 0.0f, float loud = 1.0f) {
    return [frames = std::move(frames), quiet, loud](std::int64_t f) { return frames.contains(f) ? quiet : loud; };
}

// Both ends are included: 150 to 153 is four frames.
std::set<std::int64_t> frameRange(std::int64_t first, std::int64_t last) {
    std::set<std::int64_t> frames;
    for (std::int64_t f = first; f <= last; ++f) frames.insert(f);
    return frames;
}

TEST(ChunkProcessorPlanning, LayoutFollowsMelContextAndVersion) {
    ArrayAudioSampleSource source(std::vector<float>(10));
    const ChunkProcessor plain = makeProcessor(source);
    const ChunkProcessor withWarmup = makeProcessor(source, 5);
    struct Case {
        const ChunkProcessor* processor;
        bool melChunkContext;
        std::optional<AsrModelVersion> version;
        Layout layout;
    };
    // The layout lists window, stride, mel context and warm-up, in samples. Mel context takes one
    // frame out of the window: 187 frames (239360) become 186 (238080), and the stride falls from
    // 162 to 161 so that the overlap stays at 25 frames. A warm-up length appears only without mel
    // context and for a version that supports it. An unknown version gets none.
    const std::vector<Case> cases = {
        {&plain, true, AsrModelVersion::v2, {238080, 161 * frame, 1280, 0}},
        {&plain, false, AsrModelVersion::v3, {239360, 162 * frame, 0, 0}},
        {&plain, false, AsrModelVersion::tdtJa, {239360, 162 * frame, 0, 0}},
        {&plain, true, std::nullopt, {238080, 161 * frame, 1280, 0}},
        {&withWarmup, false, AsrModelVersion::tamsel3Clean, {239360, 162 * frame, 0, 5 * frame}},
        {&withWarmup, true, AsrModelVersion::v3, {238080, 161 * frame, 1280, 0}},
        {&withWarmup, false, AsrModelVersion::tdtJa, {239360, 162 * frame, 0, 0}},
        {&withWarmup, false, std::nullopt, {239360, 162 * frame, 0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.processor->chunkLayout(c.melChunkContext, c.version), c.layout)
            << c.melChunkContext << " " << (c.version ? static_cast<int>(*c.version) : -1);
    }
}

TEST(ChunkProcessorPlanning, StrideKeepsTheOverlapToWholeFramesAndAtMostHalfTheWindow) {
    ArrayAudioSampleSource source(std::vector<float>(10));
    struct Case {
        double overlapSeconds;
        std::int64_t chunkSamples;
        std::int64_t stride;
    };
    // The overlap is first capped at half the window, then rounded down to whole frames, and the
    // rest of the window is the stride. For 1e300 the cap is 119680 samples, or 93.5 frames, so 93
    // frames overlap and 187 - 93 = 94 remain. That value also needs the cap before any conversion
    // to an integer, which could not hold it.
    const std::vector<Case> cases = {
        {2.0, 238080, 161 * frame},
        {2.0, 239360, 162 * frame},
        {2.0, 51200, 25600},   // overlap limited to half the window
        {2.0, 1280, 1280},     // half a frame of overlap rounds down to none
        {0.0, 239360, 239360}, // no overlap
        {0.05, 239360, 239360},
        {0.09, 239360, 238080},      // 1440 samples: one whole frame
        {1e300, 239360, 94 * frame}, // any overlap is capped at half the window
        {2.0, 100, 1280},            // never below one frame
    };
    for (const Case& c : cases) {
        const ChunkProcessor processor(source, 10, AppLogger("ChunkProcessor"), c.overlapSeconds, 1280, 0);
        EXPECT_EQ(processor.strideSamples(c.chunkSamples), c.stride) << c.overlapSeconds << " " << c.chunkSamples;
    }
}

TEST(ChunkProcessorPlanning, RejectsAnOverlapThatIsNotAFiniteNonNegativeNumber) {
    ArrayAudioSampleSource source(std::vector<float>(10));
    // NaN needs its own case because it compares false with everything, so a plain test for a
    // negative value would let it through. Zero is valid, as the stride cases show.
    for (double overlap : {-0.5, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        EXPECT_THROW(ChunkProcessor(source, 10, AppLogger("ChunkProcessor"), overlap, 1280, 0), std::invalid_argument)
            << overlap;
    }
}

// Blocks of 1280 samples are checked from the end backwards, and the end of the first one with
// sound is the result. For sound at 100000 of 200000 samples, 78 blocks are passed and the next
// one ends at 200000 - 78 × 1280 = 100160. A wholly silent recording gives its full length, not 0,
// so nothing is trimmed from it.
TEST(ChunkProcessorPlanning, SpeechEndIsTheEndOfTheLastBlockWithSound) {
    struct Case {
        std::string name;
        std::int64_t totalSamples;
        std::vector<std::pair<std::int64_t, float>> sounds;
        std::int64_t speechEnd;
    };
    const std::vector<Case> cases = {
        // Blocks run back from the end, so the first block is [0, 641).
        {"sound only at sample 0", 240001, {{0, 1.0f}}, 641},
        {"silent throughout", 240001, {}, 240001},
        {"sound in the middle", 200000, {{100000, 1.0f}}, 100160},
        {"sound in the last sample", 200000, {{199999, 1.0f}}, 200000},
        {"shorter than one block", 500, {{10, 1.0f}}, 500},
        {"empty", 0, {}, 0},
    };
    for (const Case& c : cases) {
        std::vector<float> samples(static_cast<std::size_t>(c.totalSamples));
        for (const auto& [index, value] : c.sounds) samples[static_cast<std::size_t>(index)] = value;
        CountingSampleSource source(std::move(samples));
        EXPECT_EQ(makeProcessor(source).speechEndSamples(), c.speechEnd) << c.name;
        // The scan must stay within one block of memory per read, however long the recording is.
        for (const auto& read : source.reads) EXPECT_LE(read.count, frame) << c.name;
    }
}

TEST(ChunkProcessorPlanning, SpeechEndCountsARmsBelowTheThresholdAsSilence) {
    // RMS 0.0004 throughout, then one block at RMS 0.0006 in the middle.
    std::vector<float> samples(100 * frame, 0.0004f);
    // The two levels lie on either side of the silence threshold, which pins it between RMS 0.0004
    // and 0.0006.
    for (std::int64_t i = 40 * frame; i < 41 * frame; ++i) samples[static_cast<std::size_t>(i)] = 0.0006f;
    CountingSampleSource source(std::move(samples));
    EXPECT_EQ(makeProcessor(source).speechEndSamples(), 41 * frame);
    // It stopped at the first block with sound instead of reading everything.
    EXPECT_EQ(source.reads.size(), 60u);
    EXPECT_EQ(source.reads.front(), (CountingSampleSource::Read{99 * frame, frame}));
}

TEST(ChunkProcessorPlanning, SpeechEndPassesReadErrorsOn) {
    CountingSampleSource source(std::vector<float>(5000));
    source.failing = true;
    // If the error were swallowed, an unreadable file could pass for a silent one and be planned
    // as if it were complete.
    EXPECT_THROW(makeProcessor(source).speechEndSamples(), std::runtime_error);
}

TEST(ChunkProcessorPlanning, RegularStartsAreMultiplesOfTheStrideBelowTheEnd) {
    struct Case {
        std::int64_t totalSamples;
        std::int64_t stride;
        std::vector<std::int64_t> starts;
    };
    // A start equal to the length is left out, since no sample would follow it: 322 frames of
    // audio stop at start 161, and one more sample adds start 322. Empty audio still gives the
    // single start 0, which windowPlan later turns into no window.
    const std::vector<Case> cases = {
        {480000, 161 * frame, {0, 161 * frame, 322 * frame}},
        {322 * frame, 161 * frame, {0, 161 * frame}},
        {322 * frame + 1, 161 * frame, {0, 161 * frame, 322 * frame}},
        {0, 161 * frame, {0}},
    };
    for (const Case& c : cases) {
        ArrayAudioSampleSource source(std::vector<float>(static_cast<std::size_t>(c.totalSamples)));
        std::vector<Decision> expected;
        for (std::int64_t start : c.starts) expected.push_back({start, false, false});
        EXPECT_EQ(makeProcessor(source).regularChunkStarts(c.stride), expected) << c.totalSamples;
    }
    ArrayAudioSampleSource source(std::vector<float>(10));
    // A stride of zero would repeat the same start for ever, so it is refused.
    EXPECT_THROW(makeProcessor(source).regularChunkStarts(0), std::invalid_argument);
}

struct PlanCase {
    std::string name;
    std::int64_t totalSamples;
    bool melChunkContext;
    AsrModelVersion version;
    std::int64_t warmupFrames;
    // Regular starts when empty.
    std::vector<Decision> starts;
    // With trim set, speechEnd bounds the final window. Without it, the cases pass the full
    // length.
    bool trim;
    std::int64_t speechEnd;
    bool ladder;
    std::vector<Window> windows;
    // Expected decode range of each window in whole frames. The end is rounded down: 440000 / 1280
    // = 343.75 gives 343.
    std::vector<Frames> frames;
};

// Each window lists index, start, warm-up, context, window end, audio end and a flag. The two ends
// differ only where a pause cut shortens the audio. The flag is not simply the last entry of the
// plan: in these cases it is true where a window reaches the end of the recording, and stays false
// for a last window pulled back to the speech end. That window keeps its full 187 frames, 344 -
// 187 = 157, and records the distance to its start at 324 as a warm-up of 167 frames.
TEST(ChunkProcessorPlanning, WindowPlan) {
    const std::vector<PlanCase> cases = {
        {"mel context, regular starts",
         480000,
         true,
         AsrModelVersion::v2,
         0,
         {},
         false,
         480000,
         false,
         {{0, 0, 0, 0, 238080, 238080, false},
          {1, 161 * frame, 0, 1280, 347 * frame, 347 * frame, false},
          {2, 322 * frame, 0, 1280, 480000, 480000, true}},
         {{0, 186}, {161, 347}, {322, 375}}},
        {"the second window already reaches the end",
         440000,
         true,
         AsrModelVersion::v2,
         0,
         {},
         false,
         440000,
         false,
         {{0, 0, 0, 0, 238080, 238080, false}, {1, 161 * frame, 0, 1280, 440000, 440000, true}},
         {{0, 186}, {161, 343}}},
        {"the final window is pulled back to the speech end",
         480000,
         false,
         AsrModelVersion::tdtJa,
         0,
         {},
         true,
         344 * frame,
         false,
         {{0, 0, 0, 0, 239360, 239360, false},
          {1, 162 * frame, 0, 0, 349 * frame, 349 * frame, false},
          {2, 324 * frame, 167 * frame, 0, 344 * frame, 344 * frame, false}},
         {{0, 187}, {162, 349}, {157, 344}}},
        {"a final window wholly in trailing silence is dropped",
         480000,
         false,
         AsrModelVersion::tdtJa,
         0,
         {},
         true,
         235 * frame,
         false,
         {{0, 0, 0, 0, 239360, 239360, false}, {1, 162 * frame, 0, 0, 349 * frame, 349 * frame, false}},
         {{0, 187}, {162, 349}}},
        {"a short recording speaking only at its start is one window",
         250000,
         false,
         AsrModelVersion::tdtJa,
         0,
         {},
         true,
         100 * frame,
         false,
         {{0, 0, 0, 0, 239360, 239360, false}},
         {{0, 187}}},
        {"a pause cut ends the previous window's audio with an encoder ladder",
         480000,
         false,
         AsrModelVersion::v3,
         0,
         {{0, false, false}, {150 * frame, false, true}},
         false,
         480000,
         true,
         {{0, 0, 0, 0, 239360, 150 * frame, false},
          {1, 150 * frame, 0, 0, 337 * frame, 337 * frame, false},
          {2, 312 * frame, 0, 0, 480000, 480000, true}},
         {{0, 150}, {150, 337}, {312, 375}}},
        {"without an encoder ladder a pause cut does not end the previous window",
         480000,
         false,
         AsrModelVersion::v3,
         0,
         {{0, false, false}, {150 * frame, false, true}},
         false,
         480000,
         false,
         {{0, 0, 0, 0, 239360, 239360, false},
          {1, 150 * frame, 0, 0, 337 * frame, 337 * frame, false},
          {2, 312 * frame, 0, 0, 480000, 480000, true}},
         {{0, 187}, {150, 337}, {312, 375}}},
        {"a warm-up prefix is decoded before a later window, never the first",
         480000,
         false,
         AsrModelVersion::v3,
         5,
         {{0, true, false}, {150 * frame, true, true}, {300 * frame, false, false}},
         false,
         480000,
         false,
         {{0, 0, 0, 0, 239360, 239360, false},
          {1, 150 * frame, 5 * frame, 0, 332 * frame, 332 * frame, false},
          {2, 300 * frame, 0, 0, 480000, 480000, true}},
         {{0, 187}, {145, 332}, {300, 375}}},
        {"nothing to plan in empty audio", 0, true, AsrModelVersion::v2, 0, {}, false, 0, false, {}, {}},
    };
    for (const PlanCase& c : cases) {
        ArrayAudioSampleSource source(std::vector<float>(static_cast<std::size_t>(c.totalSamples)));
        const ChunkProcessor processor = makeProcessor(source, c.warmupFrames);
        const Layout layout = processor.chunkLayout(c.melChunkContext, c.version);
        // An empty list stands for regular starts. No case needs a truly empty one, since
        // regularChunkStarts gives at least start 0.
        const auto starts = c.starts.empty() ? processor.regularChunkStarts(layout.strideSamples) : c.starts;
        const auto plan = processor.windowPlan(starts, layout, c.trim, c.speechEnd, c.ladder);
        EXPECT_EQ(plan, c.windows) << c.name;
        std::vector<Frames> frames;
        for (const Window& window : plan) frames.push_back(window.frames());
        EXPECT_EQ(frames, c.frames) << c.name;
    }
}

TEST(ChunkProcessorPlanning, WindowsReadTheirWarmUpOrContextBeforeTheirStart) {
    // Context moves only the read position: samples are read from frame 160, but decoding starts
    // at 161. A warm-up moves both, so its frames 157 to 323 are decoded too.
    const Window context{1, 161 * frame, 0, 1280, 347 * frame, 347 * frame, false};
    EXPECT_EQ(context.readStart(), 160 * frame);
    EXPECT_EQ(context.frames().decodeStart, 161); // context is listened to, not decoded
    const Window warmup{2, 324 * frame, 167 * frame, 0, 344 * frame, 344 * frame, false};
    EXPECT_EQ(warmup.readStart(), 157 * frame);
    EXPECT_EQ(warmup.frames(), (Frames{157, 344}));
}

TEST(ChunkProcessorPlanning, EnergySumsAreReadInBatchesOf256Frames) {
    CountingSampleSource source(std::vector<float>(700000, 0.5f));
    const auto sums = makeProcessor(source).frameEnergySums();
    using Read = CountingSampleSource::Read;
    // 256 frames are 327680 samples, which bounds the memory a long recording needs. The last
    // batch holds the remaining 44640 samples, 34 full frames and a partial one.
    EXPECT_EQ(source.reads, (std::vector<Read>{{0, 327680}, {327680, 327680}, {655360, 44640}}));
    ASSERT_EQ(sums.size(), 547u); // the last frame holds 1120 samples
    // These are sums of squares, not means: 1280 × 0.25 = 320, and the short last frame gives 1120
    // × 0.25 = 280. All are exact in float, so they can be compared for equality.
    EXPECT_EQ(sums.front(), 320.0f);
    EXPECT_EQ(sums[545], 320.0f);
    EXPECT_EQ(sums.back(), 280.0f);

    CountingSampleSource empty(std::vector<float>{});
    EXPECT_TRUE(makeProcessor(empty).frameEnergySums().empty());
    EXPECT_TRUE(empty.reads.empty());
}

// A boundary lies between two frames and is quiet only when both are. Quiet frames 150 to 153 give
// the boundaries 151, 152 and 153, and the cut falls on the middle one, 152. Only the last five
// seconds of the window count, here from frame 124.5 up to 186, one frame before the window end at
// 187.
TEST(ChunkProcessorPlanning, LatestPauseCutNeedsThreeQuietBoundariesLateInTheWindow) {
    constexpr std::int64_t total = 480000;
    constexpr std::int64_t chunk = 239360;
    ArrayAudioSampleSource source{std::vector<float>(total)};
    const ChunkProcessor processor = makeProcessor(source);
    struct Case {
        std::string name;
        std::int64_t previousStart;
        std::set<std::int64_t> quietFrames;
        float loudEnergy;
        float quietEnergy;
        std::optional<std::int64_t> cut;
    };
    // Four quiet frames make three quiet boundaries between them.
    const std::vector<Case> cases = {
        {"three quiet boundaries", 0, frameRange(150, 153), 1.0f, 0.0f, 152 * frame},
        {"two quiet boundaries are no pause", 0, frameRange(150, 152), 1.0f, 0.0f, std::nullopt},
        {"an even run cuts at its lower middle", 0, frameRange(150, 154), 1.0f, 0.0f, 152 * frame},
        {"the latest pause wins", 0,
         [] {
             auto frames = frameRange(130, 133);
             frames.merge(frameRange(170, 173));
             return frames;
         }(),
         1.0f, 0.0f, 172 * frame},
        {"a pause before the last five seconds is ignored", 0, frameRange(100, 103), 1.0f, 0.0f, std::nullopt},
        {"a pause up to one frame before the window end", 0, frameRange(183, 186), 1.0f, 0.0f, 185 * frame},
        {"quiet is relative to the loudest boundary", 0, frameRange(150, 153), 1.0f, 0.01f, 152 * frame},
        {"but not that relative", 0, frameRange(150, 153), 1.0f, 0.04f, std::nullopt},
        {"faint audio is quiet throughout", 0, {}, 1e-6f, 0.0f, 155 * frame},
        {"silence has no loudest boundary", 0, frameRange(0, 374), 1.0f, 0.0f, std::nullopt},
        {"a later window", 150 * frame, frameRange(300, 303), 1.0f, 0.0f, 302 * frame},
        {"no room before the end of the audio", 370000, frameRange(300, 373), 1.0f, 0.0f, std::nullopt},
    };
    for (const Case& c : cases) {
        // One sum for each frame of 480000 samples. The energies in the cases are means, so they
        // are multiplied by the frame length to match what frameEnergySums returns.
        std::vector<float> sums(375);
        for (std::size_t f = 0; f < sums.size(); ++f)
            sums[f] = (c.quietFrames.contains(static_cast<std::int64_t>(f)) ? c.quietEnergy : c.loudEnergy) * frame;
        EXPECT_EQ(processor.latestPauseCut(c.previousStart, chunk, sums), c.cut) << c.name;
    }
}

struct StartsCase {
    std::string name;
    std::int64_t totalSamples;
    std::function<float(std::int64_t)> amplitude;
    std::int64_t chunk;
    std::int64_t stride;
    bool canUseWarmupPrefix;
    bool preferLatePause;
    std::vector<Decision> decisions;
};

// Each decision holds the start, whether it wants a warm-up, and whether it is a cut at a pause. A
// quiet boundary is judged against the median energy: 4 % passes the wide search and counts as a
// cut, while 6 % is accepted only close to the nominal start and does not.
TEST(ChunkProcessorPlanning, SilenceAlignedStarts) {
    // Square roots, because framedSignal squares the amplitude again when its energy is measured.
    const float sixPercent = std::sqrt(0.06f);
    const float fourPercent = std::sqrt(0.04f);
    // Moving one start does not shift the later nominal ones: after 160 the next is 324 = 2 × 162,
    // not 322. A late-pause cut does shift them: 152 + 162 = 314. The list also runs on while a
    // start lies below the end of the audio: with 10000 samples, 7680 is kept although the window
    // from 5120 already reaches the end.
    const std::vector<StartsCase> cases = {
        {"digital silence takes the earliest candidate as a cut",
         480000,
         loudExcept(frameRange(100, 230), 0.0f, 0.5f),
         239360,
         162 * frame,
         false,
         false,
         // The second search finds only loud boundaries up to the window
         // limit, and none at all near its nominal start: the limit stands.
         {{0, false, false}, {112 * frame, false, true}, {293 * frame, false, false}}},
        {"a boundary at 4 % of the median passes the wide search",
         480000,
         loudExcept({159, 160}, fourPercent),
         239360,
         162 * frame,
         false,
         false,
         {{0, false, false}, {160 * frame, false, true}, {324 * frame, false, false}}},
        {"a boundary at 6 % of the median is taken by the narrow search",
         480000,
         loudExcept({159, 160}, sixPercent),
         239360,
         162 * frame,
         false,
         false,
         {{0, false, false}, {160 * frame, false, false}, {324 * frame, false, false}}},
        {"a boundary at 6 % outside the narrow search leaves the nominal start",
         480000,
         loudExcept({169, 170}, sixPercent),
         239360,
         162 * frame,
         false,
         false,
         {{0, false, false}, {162 * frame, false, false}, {324 * frame, false, false}}},
        {"a pause late in the window cuts it",
         480000,
         loudExcept(frameRange(150, 153)),
         239360,
         162 * frame,
         false,
         true,
         {{0, false, false}, {152 * frame, false, true}, {314 * frame, false, false}}},
        {"starts that cannot move forward advance by the stride",
         10000,
         loudExcept({}),
         6400,
         2 * frame,
         false,
         false,
         {{0, false, false}, {2560, false, false}, {5120, false, false}, {7680, false, false}}},
        {"one window", 5000, loudExcept({}), 6400, 5000, false, true, {{0, false, false}}},
    };
    for (const StartsCase& c : cases) {
        ArrayAudioSampleSource source(framedSignal(c.totalSamples, c.amplitude));
        EXPECT_EQ(
            makeProcessor(source).silenceAlignedChunkStarts(c.chunk, c.stride, c.canUseWarmupPrefix, c.preferLatePause),
            c.decisions)
            << c.name;
    }
}

TEST(ChunkProcessorPlanning, QuietBoundaryAsksForWarmUpWhenSoundFollowsClosely) {
    // Windows of 50 frames; with a stride of 40 frames the nominal second
    // start is frame 40, and the window from a start at frame 21 would end
    // at frame 65.
    constexpr std::int64_t chunk = 50 * frame;
    struct Case {
        std::string name;
        std::int64_t totalSamples;
        std::int64_t stride;
        std::set<std::int64_t> quietFrames;
        bool canUseWarmupPrefix;
        Decision second;
    };
    // The 0.2 s limit is 3200 samples, or 2.5 frames. With frames 20 and 21 quiet, sound returns
    // one frame after the boundary at 21, so a warm-up is wanted. With 20 to 23 quiet, three
    // silent frames follow, 3840 samples, and none is needed. In the last case only 1000 samples
    // remain, and the end of the audio counts like sound.
    const std::vector<Case> cases = {
        {"sound within 0.2 s", 200000, 40 * frame, {20, 21, 64, 65}, true, {21 * frame, true, true}},
        {"no warm-up when it is not allowed", 200000, 40 * frame, {20, 21, 64, 65}, false, {21 * frame, false, true}},
        {"no sound within 0.2 s", 200000, 40 * frame, frameRange(20, 23), true, {21 * frame, false, true}},
        // Loud at the nominal start and where the moved window would end:
        // the quiet boundary is not worth moving for.
        {"loud around both ends keeps the nominal start",
         200000,
         40 * frame,
         {20, 21},
         true,
         {40 * frame, false, false}},
        {"quiet at the nominal start keeps the quiet boundary",
         200000,
         40 * frame,
         {20, 21, 39, 40},
         true,
         {21 * frame, true, true}},
        // The boundary lies 1000 samples before the end of the audio.
        {"the audio ends within 0.2 s", 39 * frame + 1000, 32 * frame, {38, 39}, true, {39 * frame, true, true}},
    };
    for (const Case& c : cases) {
        CountingSampleSource source(framedSignal(c.totalSamples, loudExcept(c.quietFrames)));
        const auto decisions =
            makeProcessor(source).silenceAlignedChunkStarts(chunk, c.stride, c.canUseWarmupPrefix, false);
        // Only the second decision is under test, so its presence is checked before it is indexed.
        ASSERT_GE(decisions.size(), 2u) << c.name;
        EXPECT_EQ(decisions[1], c.second) << c.name;
        // Candidates read at most two frames each; nothing reads the whole audio.
        for (const auto& read : source.reads) EXPECT_LE(read.count, 2 * frame) << c.name;
    }
}

TEST(ChunkProcessorPlanning, PreferringLatePausesReadsTheAudioOnceInBatches) {
    CountingSampleSource source(std::vector<float>(400000, 0.25f));
    // The stride is longer than the audio, so there is no second start to search for. The energy
    // pass therefore stands alone: 327680 + 72320 = 400000 samples, each read once.
    const auto decisions = makeProcessor(source).silenceAlignedChunkStarts(239360, 500000, false, true);
    EXPECT_EQ(decisions, (std::vector<Decision>{{0, false, false}}));
    using Read = CountingSampleSource::Read;
    EXPECT_EQ(source.reads, (std::vector<Read>{{0, 327680}, {327680, 72320}}));

    CountingSampleSource untouched(std::vector<float>(400000, 0.25f));
    makeProcessor(untouched).silenceAlignedChunkStarts(239360, 500000, false, false);
    // Without late pauses, audio is read only to test candidates, and a single start has none.
    EXPECT_TRUE(untouched.reads.empty());
}

TEST(ChunkProcessorPlanning, SilenceAlignedStartsPassReadErrorsOn) {
    // The two modes read in different places, one in the energy pass up front and the other while
    // testing candidates, so the error has to come through both.
    for (bool preferLatePause : {false, true}) {
        CountingSampleSource source(std::vector<float>(480000));
        source.failing = true;
        EXPECT_THROW(makeProcessor(source).silenceAlignedChunkStarts(239360, 162 * frame, false, preferLatePause),
                     std::runtime_error);
    }
    ArrayAudioSampleSource source(std::vector<float>(10));
    EXPECT_THROW(makeProcessor(source).silenceAlignedChunkStarts(239360, 0, false, false), std::invalid_argument);
}

} // namespace
} // namespace korvane
