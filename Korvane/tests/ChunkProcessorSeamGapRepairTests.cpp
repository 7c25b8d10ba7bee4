/*
 * Checks how ChunkProcessor finds stretches of audio between decoded tokens that hold speech but
 * no words, and how it decodes them again to fill the hole. The early tests take the stages one at
 * a time: a loudness threshold, a scan with its limits, probes chosen from a token list, and the
 * sample stretches tried for a hole. The later ones run repairSeamGaps as a whole against a
 * scripted recognizer whose answers depend only on window position and sound, so the expected
 * timestamps can be worked out by hand. Positions are counted in frames of 1280 samples, 0.08 s at
 * 16 kHz. A scan object carries state between calls to seamGapProbes, so tests that need
 * independent results build a new one.
 */
#include "Korvane/ASR/ASRError.h"
#include "Korvane/ASR/AsrManager.h"
#include "Korvane/ASR/ChunkProcessor.h"
#include "Korvane/ASR/ChunkWorkerPool.h"
#include "Korvane/Audio/ArrayAudioSampleSource.h"
#include "ScriptedRecognizer.h"
#include "platform/log/testing/JournalCapture.h"
#include "platform/testing/AudioSignals.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace korvane {
namespace {

using Placement = ChunkProcessor::SeamGapPlacement;
using platform::testing::TemporaryDirectory;

using testing::frame;
using testing::processorFor;
// The SentencePiece word-start marker. A token that carries it begins a new word; one without it
// continues the word before or, like the comma, attaches to it.
const std::string mark = "\xE2\x96\x81"; // U+2581

// A square wave whose amplitude is chosen per 1280-sample block, so each
// block's RMS is the amplitude.
std::vector<float> blocks(std::int64_t totalSamples, const std::function<float(std::int64_t)>& amplitudeOfBlock) {
    std::vector<float> samples(static_cast<std::size_t>(totalSamples));
    for (std::int64_t i = 0; i < totalSamples; ++i) {
        // Integer division gives the block index, so samples 0 to 1279 ask for block 0 and sample
        // 1280 for block 1. A trailing partial block gets an index of its own.
        const float amplitude = amplitudeOfBlock(i / frame);
        // Alternating the sign keeps the square of each sample equal to the squared amplitude,
        // which makes the RMS exact for any whole block.
        samples[static_cast<std::size_t>(i)] = i % 2 == 0 ? amplitude : -amplitude;
    }
    return samples;
}

// Records the offset of every read.
class ReadLog : public AudioSampleSource {
public:
    explicit ReadLog(std::vector<float> samples) : samples_(std::move(samples)) {}
    int64_t sampleCount() const override { return samples_.sampleCount(); }
    void copySamples(float* destination, int64_t offset, int64_t count) const override {
        {
            // The lock covers only the log entry. Reads may come from several threads, and the
            // copy below needs no lock because the samples do not change after construction.
            std::lock_guard lock(mutex_);
            offsets_.push_back(offset);
        }
        samples_.copySamples(destination, offset, count);
    }
    // Matches the exact start of a read, not a range that covers the offset. A caller must
    // therefore ask for the very sample at which the measurement begins, such as 101 * frame.
    bool readAt(std::int64_t offset) const {
        std::lock_guard lock(mutex_);
        return std::find(offsets_.begin(), offsets_.end(), offset) != offsets_.end();
    }
    // Lets one source serve several cases without a read from an earlier case counting for a later
    // one.
    void clear() {
        std::lock_guard lock(mutex_);
        offsets_.clear();
    }

private:
    ArrayAudioSampleSource samples_;
    mutable std::mutex mutex_;
    // Mutable, like the mutex, because copySamples is const in the interface and still has to
    // record.
    mutable std::vector<std::int64_t> offsets_;
};

// ▁one … ▁seven, a comma, a full stop and the continuation "teen".
TokenVocabulary numberAndPunctuationVocabulary() {
    TokenVocabulary vocabulary;
    const std::vector<std::string> words{"one", "two", "three", "four", "five", "six", "seven"};
    // Ids start at 1, so the id equals the number the word names: token 3 is "three". The expected
    // token lists below rely on this.
    for (std::size_t i = 0; i < words.size(); ++i) vocabulary[static_cast<int>(i + 1)] = mark + words[i];
    vocabulary[8] = ",";
    vocabulary[9] = mark + ".";
    vocabulary[10] = "teen";
    return vocabulary;
}

// The last field is the duration in frames. With a duration of 1, a token at frame 100 leaves a
// hole that starts at frame 101.
DecodedToken at(std::int64_t token, std::int64_t timestamp) {
    return {token, timestamp, 0.9f, 1};
}

} // namespace

// The expected values follow from 0.3 times the chosen level, held between 0.0005 and 0.008. A
// level of 0.01 gives 0.003, 0.001 would give 0.0003 and is raised, and 0.05 would give 0.015 and
// is lowered. With no sound at all the result is the upper bound.
TEST(ChunkProcessorSeamGapRepairTest, TheSpeechThresholdIsAThirdOfTheUpperQuartileLevelWithinItsBounds) {
    struct Case {
        const char* name;
        std::function<float(std::int64_t)> amplitude;
        float threshold;
    };
    const std::vector<Case> cases{
        {"digital silence", [](std::int64_t) { return 0.0f; }, 0.008f},
        {"0.01", [](std::int64_t) { return 0.01f; }, 0.003f},
        {"0.001 raised", [](std::int64_t) { return 0.001f; }, 0.0005f},
        {"0.05 lowered", [](std::int64_t) { return 0.05f; }, 0.008f},
        // Four blocks with sound among silent ones: position 3 is the largest.
        {"four blocks",
         [](std::int64_t block) {
             // Silent blocks are left out before the level is picked: the sorted levels are 0.001,
             // 0.002, 0.003 and 0.02, and 0.3 * 0.02 = 0.006. If the four silent blocks counted
             // too, position 3 of the sorted list would be silence.
             const float levels[] = {0, 0.001f, 0, 0.002f, 0.003f, 0, 0.02f, 0};
             return levels[block];
         },
         0.006f},
    };
    for (const Case& test : cases) {
        // The partial block at the end is ignored.
        std::vector<float> samples = blocks(8 * frame, test.amplitude);
        samples.resize(samples.size() + 1000, 0.9f);
        const ArrayAudioSampleSource source(std::move(samples));
        EXPECT_NEAR(processorFor(source).adaptiveSpeechRmsThreshold(), test.threshold, 1e-6) << test.name;
    }
}

TEST(ChunkProcessorSeamGapRepairTest, SpeechLikeSecondsCountWholeBlocksStrictlyAboveTheThreshold) {
    const ArrayAudioSampleSource source(blocks(4 * frame, [](std::int64_t block) { return block == 0 ? 0.5f : 0.75f; }));
    const ChunkProcessor processor = processorFor(source);
    // 3200 samples hold two whole blocks; the first sits exactly on the
    // threshold and does not count.
    EXPECT_DOUBLE_EQ(processor.speechLikeSeconds(0, 3200, 0.5f), 0.08);
    EXPECT_DOUBLE_EQ(processor.speechLikeSeconds(0, 3200, 0.4f), 0.16);
    // Four blocks of 0.08 s, all above 0.4.
    EXPECT_DOUBLE_EQ(processor.speechLikeSeconds(0, 4 * frame, 0.4f), 0.32);
    // 1279 samples are one short of a block, so nothing is counted even with a threshold of zero.
    EXPECT_DOUBLE_EQ(processor.speechLikeSeconds(frame, frame + 1279, 0.0f), 0.0);
}

TEST(ChunkProcessorSeamGapRepairTest, ScanSettingsFollowTheMinimumGapTheLadderAndTheLength) {
    const ArrayAudioSampleSource twoMinutes(std::vector<float>(120 * 16000, 0.0f));
    const ArrayAudioSampleSource fiveMinutes(std::vector<float>(300 * 16000, 0.0f));
    struct Case {
        const AudioSampleSource* source;
        std::vector<double> ladder;
        double minGapSeconds;
        bool hasSet;
        std::int64_t threshold;
        std::int64_t window;
        std::int64_t budget;
    };
    // The gap threshold is the minimum gap in whole frames: 0.5 / 0.08 = 6.25 gives 6, and 1.0 s
    // gives 12. Without a splice-safe set it is at least 18, so 0.5 s becomes 18 while 2.0 s stays
    // at 25. With no ladder, 240000 samples shrink to 187 whole frames, 239360 samples; with one,
    // the window follows the 2.0 s entry and is 24 frames. Twelve probes a minute give 24 for two
    // minutes, raised to 32, and 60 for five.
    for (const Case& test : {Case{&twoMinutes, {}, 0.5, true, 6, 239360, 32},
                             Case{&twoMinutes, {}, 0.5, false, 18, 239360, 32},
                             Case{&twoMinutes, {2.0, 15.0}, 1.0, true, 12, 30720, 32},
                             Case{&fiveMinutes, {}, 2.0, false, 25, 239360, 60}}) {
        const ChunkProcessor::SeamGapScan scan =
            processorFor(*test.source).seamGapScan(240000, test.ladder, test.minGapSeconds, test.hasSet, false);
        EXPECT_EQ(scan.gapThresholdFrames, test.threshold) << test.minGapSeconds;
        EXPECT_EQ(scan.repairWindowSamples, test.window) << test.minGapSeconds;
        EXPECT_EQ(scan.probeBudget, test.budget) << test.minGapSeconds;
    }
}

TEST(ChunkProcessorSeamGapRepairTest, OnlyHolesLongEnoughAreMeasured) {
    ReadLog source(blocks(480000, [](std::int64_t) { return 0.3f; }));
    const ChunkProcessor processor = processorFor(source);
    const TokenVocabulary vocabulary = numberAndPunctuationVocabulary();
    const auto spliceSafe = ChunkProcessor::spliceSafeTokenIds(vocabulary);
    struct Case {
        bool hasSet;
        std::int64_t gapFrames;
        bool measured;
    };
    // Each pair sits on either side of a limit: 6 frames when a splice-safe set is given, 18 when
    // none is. The limit itself is long enough.
    for (const Case& test : {Case{true, 6, true}, Case{true, 5, false}, Case{false, 18, true}, Case{false, 17, false}}) {
        source.clear();
        // A scan remembers the hole starts it has already probed. These cases share the start at
        // frame 101, so reusing one scan would suppress the later ones.
        ChunkProcessor::SeamGapScan scan = processor.seamGapScan(240000, {}, 0.5, test.hasSet, false);
        const std::vector<DecodedToken> tokens{at(1, 100), at(2, 101 + test.gapFrames)};
        processor.seamGapProbes(tokens, scan, 0.01f, test.hasSet ? spliceSafe : std::nullopt, vocabulary);
        // The read at the first sample of the hole is the sign that its loudness was measured. A
        // hole that is too short is dropped before any audio is fetched.
        EXPECT_EQ(source.readAt(101 * frame), test.measured) << test.hasSet << " " << test.gapFrames;
    }
}

TEST(ChunkProcessorSeamGapRepairTest, AHoleEndingAtPunctuationOrOutsideTheSpliceSafeSetIsNeverProbed) {
    ReadLog source(blocks(480000, [](std::int64_t) { return 0.3f; }));
    const ChunkProcessor processor = processorFor(source);
    const TokenVocabulary vocabulary = numberAndPunctuationVocabulary();
    const auto spliceSafe = ChunkProcessor::spliceSafeTokenIds(vocabulary);
    // 8 is a comma and 9 a marked full stop (splice-safe, no content), 10 a
    // continuation (not splice-safe), 3 a word.
    for (const std::int64_t next : {8, 9, 10, 3}) {
        source.clear();
        ChunkProcessor::SeamGapScan scan = processor.seamGapScan(240000, {}, 0.5, true, false);
        const auto probes =
            processor.seamGapProbes({at(1, 100), at(next, 130)}, scan, 0.01f, spliceSafe, vocabulary);
        EXPECT_EQ(probes.size(), next == 3 ? 1u : 0u) << next;
        // The rejected tokens cause no read either, which shows that the check on the closing
        // token comes before the loudness measurement.
        EXPECT_EQ(source.readAt(101 * frame), next == 3) << next;
    }
    // An empty set allows no hole at all.
    ChunkProcessor::SeamGapScan scan = processor.seamGapScan(240000, {}, 0.5, true, false);
    // The token is an ordinary word that was accepted above. An empty set means that no token may
    // close a hole, whereas std::nullopt means that no such restriction applies; the two must not
    // be merged.
    EXPECT_TRUE(
        processor.seamGapProbes({at(1, 100), at(3, 130)}, scan, 0.01f, ChunkProcessor::TokenIdSet{}, vocabulary)
            .empty());
}

TEST(ChunkProcessorSeamGapRepairTest, AHoleNeedsHalfASecondOfSpeechLikeAudio) {
    // A hole of 15 frames (1.2 s) with 6 or 7 loud blocks.
    for (const std::int64_t loud : {6, 7}) {
        const ArrayAudioSampleSource source(
            blocks(480000, [loud](std::int64_t block) { return block >= 101 && block < 101 + loud ? 0.3f : 0.0f; }));
        const ChunkProcessor processor = processorFor(source);
        ChunkProcessor::SeamGapScan scan = processor.seamGapScan(240000, {}, 0.5, false, false);
        // Without a set the scan asks for 18 frames, which would reject this 15-frame hole on
        // length alone and leave the speech rule untested.
        scan.gapThresholdFrames = 6;
        const auto probes = processor.seamGapProbes({at(1, 100), at(2, 116)}, scan, 0.01f, std::nullopt, {});
        EXPECT_EQ(probes.size(), loud == 7 ? 1u : 0u) << loud;
    }
}

TEST(ChunkProcessorSeamGapRepairTest, AProbeRecordsItsHoleNeighbourWordsAndStartOnce) {
    const ArrayAudioSampleSource source(blocks(480000, [](std::int64_t) { return 0.3f; }));
    const ChunkProcessor processor = processorFor(source);
    const TokenVocabulary vocabulary = numberAndPunctuationVocabulary();
    const auto spliceSafe = ChunkProcessor::spliceSafeTokenIds(vocabulary);
    // The last argument permits a probe before the first token; the other scans here pass false.
    ChunkProcessor::SeamGapScan scan = processor.seamGapScan(240000, {}, 0.5, true, true);
    // The middle token lasts 3 frames, so its hole starts at 40 + 3 = 43, not 41. The sound goes
    // on after the last token, yet three probes are expected: the tail of the audio is not treated
    // as a hole.
    const std::vector<DecodedToken> tokens{at(1, 30), {2, 40, 0.9f, 3}, at(3, 60)};
    const auto probes = processor.seamGapProbes(tokens, scan, 0.01f, spliceSafe, vocabulary);
    ASSERT_EQ(probes.size(), 3u);
    // Before the first token, then after each token's duration.
    EXPECT_EQ(probes[0].gapStartFrame, 0);
    EXPECT_EQ(probes[0].gapEndFrame, 30);
    EXPECT_EQ(probes[0].leadWord, std::nullopt);
    EXPECT_EQ(probes[0].tailWord, (ChunkProcessor::NeighborWord{"one", 30}));
    EXPECT_EQ(probes[1].gapStartFrame, 31);
    EXPECT_EQ(probes[1].leadWord, (ChunkProcessor::NeighborWord{"one", 30}));
    EXPECT_EQ(probes[2].gapStartFrame, 43);
    EXPECT_EQ(probes[2].gapEndFrame, 60);
    EXPECT_EQ(probes[2].tailWord, (ChunkProcessor::NeighborWord{"three", 60}));
    // The count lives in the scan, so the probe budget spans passes that share it.
    EXPECT_EQ(scan.probeCount, 3);

    // A later pass does not probe the same starts again.
    EXPECT_TRUE(processor.seamGapProbes(tokens, scan, 0.01f, spliceSafe, vocabulary).empty());
}

TEST(ChunkProcessorSeamGapRepairTest, TheProbeBudgetIsTwelvePerMinuteAndAtLeast32) {
    for (const std::int64_t minutes : {2, 5}) {
        const ArrayAudioSampleSource source(blocks(minutes * 60 * 16000, [](std::int64_t) { return 0.3f; }));
        const ChunkProcessor processor = processorFor(source);
        ChunkProcessor::SeamGapScan scan = processor.seamGapScan(240000, {}, 0.5, false, false);
        std::vector<DecodedToken> tokens;
        // Tokens 40 frames apart leave holes of 39 frames. Two minutes are 1500 frames and contain
        // 37 such holes, five minutes contain all 79, so in both cases the budget is what stops
        // the probing.
        for (std::int64_t i = 0; i < 80; ++i) tokens.push_back(at(1, 20 + i * 40));
        const auto probes = processor.seamGapProbes(tokens, scan, 0.01f, std::nullopt, {});
        EXPECT_EQ(probes.size(), minutes == 2 ? 32u : 60u) << minutes;
    }
}

TEST(ChunkProcessorSeamGapRepairTest, LongHolesAreTriedStartAlignedCentredAndPaddedShortOnesOnlyPadded) {
    std::vector<float> samples(480000);
    // Each sample holds its own index, so comparing slices proves where a stretch was cut and not
    // just its length. Floats represent integers of this size exactly.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i);
    const ArrayAudioSampleSource source(samples);
    const ChunkProcessor processor = processorFor(source);
    // End-exclusive, in samples.
    auto slice = [&](std::int64_t start, std::int64_t end) {
        return std::vector<float>(samples.begin() + start, samples.begin() + end);
    };

    // 100 to 117: 17 frames, the hole with 0.8 s on either side.
    EXPECT_EQ(processor.seamGapPlacements(100, 117, false, 239360),
              (std::vector<Placement>{{115200, slice(115200, 162560), false}}));
    // 100 to 118: 18 frames; the centred start (139520 - 119680) is rounded
    // down to a whole frame.
    EXPECT_EQ(processor.seamGapPlacements(100, 118, false, 239360),
              (std::vector<Placement>{{128000, slice(128000, 367360), false},
                                      {19200, slice(19200, 258560), false},
                                      {115200, slice(115200, 163840), false}}));
    // Near the end a stretch is moved back and rounded down, so it may end
    // short of the audio; it is the last only when it reaches the end.
    const ArrayAudioSampleSource shorter(slice(0, 479500));
    // The hole with 12800 samples of padding on either side spans 460800 to 491520, past the end
    // at 479500. Moving its 30720 samples back gives 448780, rounded down to frame 350 at 448000,
    // so it stops at 478720 and is not the last.
    EXPECT_EQ(processorFor(shorter).seamGapPlacements(370, 374, false, 239360),
              (std::vector<Placement>{{448000, slice(448000, 478720), false}}));
    // This hole runs past the audio. Counting it only up to 479500 plus padding makes 31500
    // samples, and 479500 - 31500 is exactly 448000, so no rounding shortens the stretch and it is
    // marked as last.
    EXPECT_EQ(processorFor(shorter).seamGapPlacements(370, 376, false, 239360),
              (std::vector<Placement>{{448000, slice(448000, 479500), true}}));
    // Before the first token: from the start of the audio to the token or
    // one repair window, whichever comes first.
    EXPECT_EQ(processor.seamGapPlacements(0, 40, true, 30720),
              (std::vector<Placement>{{0, slice(0, 30720), false}}));
    // Frame 20 is sample 25600, below the window of 30720, so the token is the limit here; no
    // padding is added.
    EXPECT_EQ(processor.seamGapPlacements(0, 20, true, 30720), (std::vector<Placement>{{0, slice(0, 25600), false}}));
}

namespace {

// A recognizer (by default v2: no probe before the first token) that hears
// "three four five" at window frames 14, 18 and 22 of any window with sound.
struct SeamNumberRecognizer {
    // Declared before the manager so that it is destroyed after it, which keeps the model
    // directory in place for the manager's whole life.
    TemporaryDirectory models;
    std::unique_ptr<AsrManager> manager;

    explicit SeamNumberRecognizer(AsrModelVersion version = AsrModelVersion::v2) {
        testing::ScriptedSetSpec spec{.version = version,
                                      .script =
                                          [version](const testing::FrontEndFrame& frame) {
                                              // The time is relative to the decoded window, not to
                                              // the recording. A word's final timestamp is
                                              // therefore the first frame of the stretch plus 14,
                                              // 18 or 22, which reveals the stretch it came from.
                                              if (frame.sound && frame.t == 14) return testing::tokenAnswer(3, 0.9f);
                                              if (frame.sound && frame.t == 18) return testing::tokenAnswer(4, 0.9f);
                                              if (frame.sound && frame.t == 22) return testing::tokenAnswer(5, 0.9f);
                                              return testing::blankAnswer(version);
                                          },
                                      .vocabulary = numberAndPunctuationVocabulary()};
        manager = std::make_unique<AsrManager>(ASRConfig{}, testing::writeScriptedSet(models.path(), spec));
    }
};

} // namespace

TEST(ChunkProcessorSeamGapRepairTest, ARecoveredStretchIsSplicedIntoItsHoleAndLogged) {
    SeamNumberRecognizer recognizer;
    const ArrayAudioSampleSource source(platform::testing::sine(440, 16000, 320000, 0.3f));
    const ChunkProcessor processor = processorFor(source);
    const TokenVocabulary vocabulary = numberAndPunctuationVocabulary();
    const auto spliceSafe = ChunkProcessor::spliceSafeTokenIds(vocabulary);
    // A hole from frame 179 to 196; its padded stretch starts at frame 169,
    // so the words land at 183, 187 and 191.
    const std::vector<DecodedToken> merged{at(1, 176), at(2, 178), at(6, 196), at(7, 197)};
    // Run twice, once for the tokens and once for the log. The input list is const and the script
    // has no memory, so both runs recover the same words.
    auto repair = [&] {
        return processor.repairSeamGaps(merged, ChunkWorkerPool(*recognizer.manager), 2, 240000, {}, 0.5, 0.01f, spliceSafe,
                                        vocabulary, std::nullopt);
    };

    EXPECT_EQ(repair(), (std::vector<DecodedToken>{at(1, 176), at(2, 178), at(3, 183), at(4, 187), at(5, 191),
                                                   at(6, 196), at(7, 197)}));

    auto capture = platform::log::testing::captureJournal([&] { repair(); });
    // The token check above has already run by then, so an environment without a journal socket
    // skips only the log message.
    if (!capture) GTEST_SKIP() << "no private mount namespace for a journal socket";
    // The times are the hole's edges: 179 * 0.08 = 14.32 and 196 * 0.08 = 15.68. The literal is
    // split after the dash because the digits of 15.68 would otherwise be read as part of the hex
    // escape.
    EXPECT_EQ(testing::journalMessages(*capture, "ChunkProcessor"),
              std::vector<std::string>{"Seam-gap repair: recovered 3 tokens in 14.32s\xE2\x80\x93" "15.68s gap"});
}

TEST(ChunkProcessorSeamGapRepairTest, WithoutASpliceSafeSetALongHoleIsTriedOnEachStretchInTurn) {
    SeamNumberRecognizer recognizer;
    const ArrayAudioSampleSource source(platform::testing::sine(440, 16000, 320000, 0.3f));
    const ChunkProcessor processor = processorFor(source);
    // The hole 179..200 holds 21 frames. Its start-aligned and centred
    // stretches are both pulled back to end with the audio (from frame 63),
    // so their words fall outside the hole; the padded one, from frame 169,
    // fills it.
    const std::vector<DecodedToken> merged{at(1, 178), at(6, 200), at(7, 201)};
    EXPECT_EQ(processor.repairSeamGaps(merged, ChunkWorkerPool(*recognizer.manager), 2, 240000, {}, 0.5, 0.01f,
                                       std::nullopt, numberAndPunctuationVocabulary(), std::nullopt),
              (std::vector<DecodedToken>{at(1, 178), at(3, 183), at(4, 187), at(5, 191), at(6, 200), at(7, 201)}));
}

TEST(ChunkProcessorSeamGapRepairTest, SpeechBeforeTheFirstTokenIsProbedForTheV3FamilyOnly) {
    const ArrayAudioSampleSource source(platform::testing::sine(440, 16000, 320000, 0.3f));
    const ChunkProcessor processor = processorFor(source);
    const TokenVocabulary vocabulary = numberAndPunctuationVocabulary();
    const std::vector<DecodedToken> merged{at(6, 196), at(7, 197)};
    for (const AsrModelVersion version : {AsrModelVersion::v2, AsrModelVersion::v3}) {
        // A new recognizer for each version, since the scripted model set is written for one
        // version.
        SeamNumberRecognizer recognizer(version);
        const auto repaired =
            processor.repairSeamGaps(merged, ChunkWorkerPool(*recognizer.manager), 2, 240000, {}, 0.5, 0.01f,
                                     ChunkProcessor::spliceSafeTokenIds(vocabulary), vocabulary, std::nullopt);
        if (version == AsrModelVersion::v2) {
            EXPECT_EQ(repaired, merged);
        } else {
            // The stretch from sample 0 hears the words at frames 14, 18, 22.
            ASSERT_GE(repaired.size(), 5u);
            // Only the front of the list is fixed. The length check above allows more tokens,
            // because the long gap that remains after frame 22 may be filled as well.
            EXPECT_EQ(std::vector<DecodedToken>(repaired.begin(), repaired.begin() + 3),
                      (std::vector<DecodedToken>{at(3, 14), at(4, 18), at(5, 22)}));
        }
    }
}

TEST(ChunkProcessorSeamGapRepairTest, OneFailingProbeFailsTheWholeCall) {
    SeamNumberRecognizer recognizer;
    // A recognizer without models fails every decode.
    std::vector<std::unique_ptr<AsrManager>> broken;
    broken.push_back(std::make_unique<AsrManager>());
    const ChunkWorkerPool pool(*recognizer.manager, std::move(broken));
    const ArrayAudioSampleSource source(platform::testing::sine(440, 16000, 480000, 0.3f));
    const ChunkProcessor processor = processorFor(source);
    const TokenVocabulary vocabulary = numberAndPunctuationVocabulary();
    // Two holes, 179 to 196 and 198 to 240, give the pool more than one probe to hand out, so the
    // recognizer without models can receive work beside the good one.
    const std::vector<DecodedToken> merged{at(1, 176), at(2, 178), at(6, 196), at(7, 197), at(1, 240)};
    // The error reaches the caller; tokens recovered by the other probe are not returned as a
    // partial result.
    EXPECT_THROW(processor.repairSeamGaps(merged, pool, 2, 240000, {}, 0.5, 0.01f,
                                          ChunkProcessor::spliceSafeTokenIds(vocabulary), vocabulary, std::nullopt),
                 ASRError);
}

TEST(ChunkProcessorSeamGapRepairTest, NothingRecoveredLeavesTheListAsItWas) {
    SeamNumberRecognizer recognizer;
    // Loud enough to count as speech for the scan, too quiet for the front
    // end to hear, so every placement decodes to nothing.
    const ArrayAudioSampleSource source(blocks(320000, [](std::int64_t) { return 0.005f; }));
    const ChunkProcessor processor = processorFor(source);
    const TokenVocabulary vocabulary = numberAndPunctuationVocabulary();
    const std::vector<DecodedToken> merged{at(1, 176), at(2, 178), at(6, 196), at(7, 197)};
    // The speech threshold passed here is 0.001, below the 0.005 level, so the 17-frame hole
    // counts as 1.36 s of speech and is probed. With the 0.01 used elsewhere it would be dropped
    // earlier, and the test would pass without decoding anything.
    EXPECT_EQ(processor.repairSeamGaps(merged, ChunkWorkerPool(*recognizer.manager), 2, 240000, {}, 0.5, 0.001f,
                                       ChunkProcessor::spliceSafeTokenIds(vocabulary), vocabulary, std::nullopt),
              merged);
}

} // namespace korvane
