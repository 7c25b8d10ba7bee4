/*
 * Drives a stream that takes float samples in blocks of any size and hands them out as timed
 * chunks, which may overlap. Chunks are either pulled with readChunkIfAvailable() and
 * withChunkIfAvailable(), or pushed to a bound callback by the write that completes them; both
 * ways consume from the same buffer. The streams here run at 16000 Hz, so 1.0 s is 16000 samples,
 * and many cases write counted values so that a chunk's first value tells where it came from. The
 * cases go from sizes and refusals through the startup and chunking strategies, overflow and timed
 * writes to callbacks, format conversion and concurrent readers.
 */
#include "Korvane/Audio/AudioConverterError.h"
#include "Korvane/Audio/AudioStream.h"
#include "Korvane/Audio/AudioStreamError.h"

#include "platform/testing/AudioSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <thread>

namespace korvane {
namespace {

using Chunking = AudioStreamChunkingStrategy;
using Startup = AudioStreamStartupStrategy;
using platform::audio::AudioFormat;
using platform::audio::CommonFormat;

// Samples first, first + 1, … as floats (exact up to 2^24).
std::vector<float> counting(size_t count, float first = 1) {
    // With the default start, the sample at index k holds k + 1: a chunk that begins with 6101 was
    // cut at sample 6100. No counted value is 0 in that case, so silence stands out.
    std::vector<float> samples(count);
    std::iota(samples.begin(), samples.end(), first);
    return samples;
}

// Takes the first part by value, so the caller's vector is left as it was and calls can be nested.
std::vector<float> concat(std::vector<float> a, const std::vector<float>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(AudioStream, SizesComeFromDurationsRoundedHalfAwayFromZero) {
    // The arguments are chunk duration, skip, time of the first sample, chunking strategy, startup
    // strategy, sample rate and buffer capacity. Without a skip, it equals the duration and chunks
    // do not overlap.
    AudioStream stream(1.0, std::nullopt, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000, std::nullopt);
    EXPECT_EQ(stream.chunkSize(), 16000);
    EXPECT_EQ(stream.skipSize(), 16000);
    EXPECT_EQ(stream.overlapSize(), 0);
    EXPECT_EQ(stream.chunkSkip(), 1.0);
    EXPECT_EQ(stream.chunkOverlap(), 0.0);
    EXPECT_EQ(stream.chunkingStrategy(), Chunking::useFixedSkip);
    // The capacity defaults to skip + duration: 32000 samples.
    stream.write(counting(32001));
    // One sample more than the capacity pushes out the oldest, so the chunk begins with the value
    // 2, and its time moves on by one sample to match.
    auto first = stream.readChunkIfAvailable();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->chunk.front(), 2.0f);
    EXPECT_DOUBLE_EQ(first->chunkStartTime, 1.0 / 16000);

    // 0.0000625 s is one sample at 16000 Hz, so both sizes land on a half. Rounding half to even
    // would turn 2.5 into 2; away from zero gives 3.
    AudioStream rounded(0.0000625 * 2.5, 0.0000625 * 1.5, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000,
                        std::nullopt);
    EXPECT_EQ(rounded.chunkSize(), 3); // 2.5 samples
    EXPECT_EQ(rounded.skipSize(), 2);  // 1.5 samples
    // The overlap is the difference of the rounded sizes, 3 - 2, not a rounding of its own.
    EXPECT_EQ(rounded.overlapSize(), 1);
}

TEST(AudioStream, InvalidGeometryIsRefusedInOrder) {
    struct Case {
        double duration;
        std::optional<double> skip;
        std::optional<double> capacity;
        AudioStreamError::Kind kind;
    };
    // Sizes are judged in samples after rounding: 0.00001 s is 0.16 samples and becomes 0, and
    // 0.99996 s is 15999.36 and becomes 15999, one short of a chunk. Rows with several faults fix
    // the order of the checks: the duration comes first, then the skip, then the capacity.
    const Case cases[] = {
        {1.0, 2.0, std::nullopt, AudioStreamError::Kind::invalidChunkSkip},
        {0.00001, std::nullopt, std::nullopt, AudioStreamError::Kind::invalidChunkDuration},
        {0.00001, 2.0, 0.0, AudioStreamError::Kind::invalidChunkDuration},
        {1.0, 0.00001, std::nullopt, AudioStreamError::Kind::invalidChunkSkip},
        {1.0, -0.5, std::nullopt, AudioStreamError::Kind::invalidChunkSkip},
        {1.0, 2.0, 0.5, AudioStreamError::Kind::invalidChunkSkip},
        {1.0, std::nullopt, 0.5, AudioStreamError::Kind::bufferTooSmall},
        {1.0, 0.5, 0.99996, AudioStreamError::Kind::bufferTooSmall},
    };
    for (const auto& c : cases) {
        try {
            // The constructor itself has to throw; the failure line after it is reached only when
            // the geometry was accepted.
            AudioStream(c.duration, c.skip, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000, c.capacity);
            ADD_FAILURE() << c.duration;
        } catch (const AudioStreamError& error) {
            EXPECT_EQ(error.kind(), c.kind) << c.duration;
        }
    }
    EXPECT_NO_THROW(AudioStream(1.0, 0.5, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000,
                                0.99997)); // 15999.52 → 16000
    // The description carries a number for each error, and these two checks pin 0 and 2.
    EXPECT_STREQ(AudioStreamError::bufferTooSmall().what(),
                 "The operation couldn\u2019t be completed. (Korvane.AudioStreamError error 0.)");
    EXPECT_STREQ(AudioStreamError::invalidChunkDuration().what(),
                 "The operation couldn\u2019t be completed. (Korvane.AudioStreamError error 2.)");
}

TEST(AudioStream, StartSilentGivesAFullChunkAfterOneSkip) {
    // The stream starts as if a chunk less one skip of silence, 16000 - 4000 = 12000 zeros, had
    // come before the start time.
    AudioStream stream(1.0, 0.25, 10.0, Chunking::useFixedSkip, Startup::startSilent, 16000, std::nullopt);
    const auto firstBlock = std::vector<float>(4000, -0.75f);
    // 3999 samples are one short of a skip; the single sample after the check completes the chunk.
    stream.write(std::span(firstBlock).first(3999));
    EXPECT_FALSE(stream.hasNewChunk());
    stream.write(std::span(firstBlock).last(1));
    auto first = stream.readChunkIfAvailable();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->chunk, concat(std::vector<float>(12000, 0.0f), firstBlock));
    // The leading silence lies before the start time of 10.0 s: 10.0 - 12000 / 16000 = 9.25.
    EXPECT_DOUBLE_EQ(first->chunkStartTime, 9.25);
    EXPECT_FALSE(stream.readChunkIfAvailable());

    const auto secondBlock = std::vector<float>(4000, 0.5f);
    stream.write(secondBlock);
    auto second = stream.readChunkIfAvailable();
    ASSERT_TRUE(second);
    // One skip later, 4000 of the zeros have moved out and 8000 remain ahead of the two blocks.
    EXPECT_EQ(second->chunk, concat(concat(std::vector<float>(8000, 0.0f), firstBlock), secondBlock));
    EXPECT_DOUBLE_EQ(second->chunkStartTime, 9.5);
}

TEST(AudioStream, RampUpGrowsChunksBySkipsThenMovesOn) {
    AudioStream stream(1.0, 0.25, 3.0, Chunking::useFixedSkip, Startup::rampUpChunkSize, 16000, std::nullopt);
    const auto audio = counting(32000);
    size_t written = 0;
    auto writeSkip = [&] {
        // Eight calls of 4000 samples, four in each loop below, use up the 32000 samples exactly.
        stream.write(std::span(audio).subspan(written, 4000));
        written += 4000;
    };
    // While ramping up nothing is dropped, so the four chunks all begin with the first sample at
    // 3.0 s and only grow at the end.
    for (size_t expected : {4000u, 8000u, 12000u, 16000u}) {
        writeSkip();
        auto chunk = stream.readChunkIfAvailable();
        ASSERT_TRUE(chunk);
        EXPECT_EQ(chunk->chunk, std::vector<float>(audio.begin(), audio.begin() + expected));
        EXPECT_DOUBLE_EQ(chunk->chunkStartTime, 3.0);
        EXPECT_FALSE(stream.hasNewChunk());
    }
    // From the first full chunk on, the length stays at 16000 and the start moves by one skip: in
    // step 1 it is sample 4000, at 3.25 s.
    for (int step = 1; step <= 4; ++step) {
        writeSkip();
        auto chunk = stream.readChunkIfAvailable();
        ASSERT_TRUE(chunk);
        EXPECT_EQ(chunk->chunk.size(), 16000u);
        EXPECT_EQ(chunk->chunk.front(), audio[4000 * step]);
        EXPECT_DOUBLE_EQ(chunk->chunkStartTime, 3.0 + 0.25 * step);
    }
}

TEST(AudioStream, MostRecentReadsTheNewestSamples) {
    AudioStream stream(1.0, 0.5, 1.0, Chunking::useMostRecent, Startup::waitForFullChunk, 16000, std::nullopt);
    const auto audio = counting(48000);
    // Three seconds go into a buffer of 1.5 s. The newest 16000 samples begin at index 32000,
    // which is 2.0 s after the start time of 1.0, hence 3.0.
    stream.write(audio);
    auto chunk = stream.readChunkIfAvailable();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->chunk, std::vector<float>(audio.end() - 16000, audio.end()));
    EXPECT_DOUBLE_EQ(chunk->chunkStartTime, 3.0);
    // The last half chunk stays as the next chunk's overlap.
    stream.write(counting(7999, 48001));
    EXPECT_FALSE(stream.hasNewChunk());
    // The 8000th new sample completes the chunk: 8000 kept from before, from value 40001 on, plus
    // the 8000 new ones.
    stream.write(std::vector<float>{56000});
    chunk = stream.readChunkIfAvailable();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->chunk, counting(16000, 40001));
    EXPECT_DOUBLE_EQ(chunk->chunkStartTime, 3.5);

    // While ramping up, the newest samples are read and nothing is dropped.
    AudioStream ramp(1.0, 0.5, 0.0, Chunking::useMostRecent, Startup::rampUpChunkSize, 16000, std::nullopt);
    // The first chunk is one skip long, 8000 samples, and is taken from the end of the 10000, so
    // it starts at index 2000.
    ramp.write(counting(10000));
    chunk = ramp.readChunkIfAvailable();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->chunk, counting(8000, 2001));
    EXPECT_DOUBLE_EQ(chunk->chunkStartTime, 2000.0 / 16000);
    // The next chunk needs 16000 samples and only 10000 are buffered.
    EXPECT_FALSE(ramp.readChunkIfAvailable());
    ramp.write(counting(6000, 10001));
    chunk = ramp.readChunkIfAvailable();
    ASSERT_TRUE(chunk);
    // The first 2000 samples, which the earlier chunk passed over, were kept and now open the full
    // one.
    EXPECT_EQ(chunk->chunk, counting(16000, 1));
    EXPECT_DOUBLE_EQ(chunk->chunkStartTime, 0.0);
}

TEST(AudioStream, OverlongWritesKeepOnlyTheirNewestSamples) {
    AudioStream fixed(1.0, 0.5, 0.0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000, std::nullopt);
    fixed.write(counting(100));
    // 30100 samples in all with room for 24000: the oldest 6100 go, whichever write they came
    // from, and the first value left is 6101.
    fixed.write(counting(30000, 101));
    // Capacity 24000: everything older than the last 24000 samples is gone.
    auto chunk = fixed.readChunkIfAvailable();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->chunk, counting(16000, 6101));
    EXPECT_DOUBLE_EQ(chunk->chunkStartTime, 6100.0 / 16000);
    // The rest still makes one more chunk, one skip later.
    chunk = fixed.readChunkIfAvailable();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->chunk, counting(16000, 14101));
    EXPECT_DOUBLE_EQ(chunk->chunkStartTime, 14100.0 / 16000);
    // After the second chunk 8000 samples remain, from value 22101 to 30100, too few for another.
    EXPECT_FALSE(fixed.readChunkIfAvailable());

    AudioStream recent(1.0, 0.5, 0.0, Chunking::useMostRecent, Startup::rampUpChunkSize, 16000, std::nullopt);
    recent.write(counting(30000));
    // While the next chunk is 8000 samples long, only 8000 are kept.
    chunk = recent.readChunkIfAvailable();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->chunk, counting(8000, 22001));
    EXPECT_DOUBLE_EQ(chunk->chunkStartTime, 22000.0 / 16000);
}

TEST(AudioStream, TimedWritesFillGapsWithSilenceAndMoveBackOnOverlaps) {
    // 0.225 s is 3600 samples, just the 1000 ones, 1600 zeros and 1000 twos, so one chunk shows
    // the whole gap.
    AudioStream stream(0.225, std::nullopt, 0.0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000, 10.0);
    const std::vector<float> ones(1000, 1.0f), twos(1000, 2.0f);
    stream.write(ones);
    // 0.1 s (1600 samples) later than the end of what is buffered plus the
    // new samples.
    stream.write(twos, (1000 + 1600 + 1000) / 16000.0);
    // The time given to write() is that of the end of the new samples, not of their beginning.
    auto chunk = stream.readChunkIfAvailable();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->chunk, concat(concat(ones, std::vector<float>(1600, 0.0f)), twos));
    EXPECT_DOUBLE_EQ(chunk->chunkStartTime, 0.0);

    // Ending 300 samples earlier than the buffered end plus the new samples:
    // they overwrite the last 300 buffered samples.
    AudioStream back(0.0625, std::nullopt, 0.0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000, 10.0);
    back.write(counting(3900));
    // Without the time the new samples would end at 3900 + 1000 = 4900. Ending at 4600 they have
    // to begin at 3600, over the buffered samples 3600 to 3899.
    back.write(std::vector<float>(1000, -1.0f), 4600 / 16000.0);
    ASSERT_TRUE(back.readChunkIfAvailable()); // samples 0–999
    ASSERT_TRUE(back.readChunkIfAvailable()); // 1000–1999
    ASSERT_TRUE(back.readChunkIfAvailable()); // 2000–2999
    chunk = back.readChunkIfAvailable();
    ASSERT_TRUE(chunk);
    // The fourth chunk covers samples 3000 to 3999: 600 old ones up to value 3600, then the first
    // 400 new ones.
    EXPECT_EQ(chunk->chunk, concat(counting(600, 3001), std::vector<float>(400, -1.0f)));
    EXPECT_DOUBLE_EQ(chunk->chunkStartTime, 3000.0 / 16000);

    // A time before the start of the buffer moves the buffer's start back.
    AudioStream early(0.0625, std::nullopt, 1.0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000, 10.0);
    // 1000 samples that end at 1.0 s begin at 0.9375 s, before the stream's own start time.
    early.write(std::vector<float>(1000, 0.5f), 1.0);
    chunk = early.readChunkIfAvailable();
    ASSERT_TRUE(chunk);
    EXPECT_DOUBLE_EQ(chunk->chunkStartTime, 1.0 - 1000.0 / 16000);
}

TEST(AudioStream, SilenceBeforeALongTimedWriteLeavesRoomForIt) {
    AudioStream stream(1.0, 0.5, 0.0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000, std::nullopt);
    stream.write(counting(20000));
    // 10000 new samples ending 1 s after the end of all buffered audio:
    // 16000 zeros go before them, but only as many stay as leave room for
    // the samples in the 24000 the buffer holds.
    stream.write(counting(10000, 50001), (20000 + 16000 + 10000) / 16000.0);
    // The audio now ends at sample 46000 and 24000 are kept, so the buffer begins at 22000. The
    // new samples begin at 36000, which leaves 14000 zeros before them.
    auto chunk = stream.readChunkIfAvailable();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->chunk, concat(std::vector<float>(14000, 0.0f), counting(2000, 50001)));
    EXPECT_DOUBLE_EQ(chunk->chunkStartTime, (46000.0 - 24000.0) / 16000);
    chunk = stream.readChunkIfAvailable();
    ASSERT_TRUE(chunk);
    // One skip of 8000 further on, the chunk covers 30000 to 45999: 6000 zeros and all the new
    // samples, so none of them was lost to the silence.
    EXPECT_EQ(chunk->chunk, concat(std::vector<float>(6000, 0.0f), counting(10000, 50001)));
    EXPECT_DOUBLE_EQ(chunk->chunkStartTime, (46000.0 - 16000.0) / 16000);
}

TEST(AudioStream, BoundCallbacksReceiveChunksOnTheWritingThread) {
    AudioStream stream(0.5, 0.25, 0.0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000, std::nullopt);
    std::vector<double> starts;
    std::thread::id thread;
    stream.bind([&](std::vector<float> samples, double startTime) {
        EXPECT_EQ(samples.size(), 8000u);
        thread = std::this_thread::get_id();
        starts.push_back(startTime);
        // Calling back into the stream from the callback is allowed.
        EXPECT_FALSE(stream.readChunkIfAvailable());
    });
    // The first write fills only half a chunk. Each of the other three completes one, as 4000
    // samples stay behind as overlap.
    for (float first : {1.0f, 4001.0f, 8001.0f, 12001.0f}) stream.write(counting(4000, first));
    EXPECT_EQ(starts, (std::vector<double>{0.0, 0.25, 0.5}));
    EXPECT_EQ(thread, std::this_thread::get_id());

    stream.unbind();
    // With the 4000 samples of overlap this makes one more chunk, which now waits in the buffer to
    // be read and does not go to the old callback.
    stream.write(counting(4000));
    EXPECT_EQ(starts.size(), 3u);
    EXPECT_TRUE(stream.readChunkIfAvailable());
}

TEST(AudioStream, ACallbackThatUnbindsStopsTheDelivery) {
    AudioStream stream(0.25, std::nullopt, 0.0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000, 2.0);
    int calls = 0;
    stream.bind([&](std::vector<float>, double) {
        ++calls;
        // The callback is removed while it runs, so the delivery must look again whether one is
        // bound before it takes the next chunk.
        stream.unbind();
    });
    // 16000 samples are four chunks of 4000: one is delivered and three stay for the reads below.
    stream.write(counting(16000));
    EXPECT_EQ(calls, 1);
    int left = 0;
    while (stream.readChunkIfAvailable()) ++left;
    EXPECT_EQ(left, 3);
}

TEST(AudioStream, AFailingCallbackConsumesOneChunkAndFailsTheWrite) {
    AudioStream stream(0.25, std::nullopt, 0.0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000, 2.0);
    int calls = 0;
    // The first chunk leaves the buffer before the callback is called, so an exception does not
    // bring it back. The two after it stay, beginning with the values 4001 and 8001.
    stream.bind([&](std::vector<float>, double) {
        ++calls;
        throw std::runtime_error("receiver gone");
    });
    EXPECT_THROW(stream.write(counting(12000)), std::runtime_error);
    EXPECT_EQ(calls, 1);
    stream.unbind();
    auto second = stream.readChunkIfAvailable();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->chunk.front(), 4001.0f);
    auto third = stream.readChunkIfAvailable();
    ASSERT_TRUE(third);
    EXPECT_EQ(third->chunk.front(), 8001.0f);
    EXPECT_FALSE(stream.readChunkIfAvailable());
}

TEST(AudioStream, AnEmptyWriteChangesNothing) {
    AudioStream stream(0.25, std::nullopt, 5.0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000, std::nullopt);
    // Written before anything is bound, so a complete chunk is waiting when the callback comes.
    stream.write(counting(4000));
    int calls = 0;
    stream.bind([&](std::vector<float>, double) { ++calls; });
    // The time is ignored along with the empty samples; otherwise about 95 s of silence would be
    // put in the buffer. Binding alone does not deliver the waiting chunk either.
    stream.write(std::vector<float>{}, 100.0);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(stream.hasNewChunk());
    // Any write that brings a sample delivers what is waiting, even though this one alone adds far
    // less than a chunk.
    stream.write(std::vector<float>{4001});
    EXPECT_EQ(calls, 1);
}

TEST(AudioStream, ChunksComeInTheCollectionTheCallerAsksFor) {
    AudioStream stream(0.25, std::nullopt, 0.0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000, std::nullopt);
    std::deque<float> received;
    stream.bind<std::deque<float>>([&](std::deque<float> samples, double) { received = std::move(samples); });
    // Any range of floats can be written; a list is copied first.
    const auto audio = counting(4000);
    stream.write(std::list<float>(audio.begin(), audio.end()));
    EXPECT_EQ(std::vector<float>(received.begin(), received.end()), audio);
    stream.unbind();

    stream.write(std::deque<float>(audio.begin(), audio.end()));
    // The result is the callback's own value, or nothing when no chunk is ready. This is the
    // second chunk of the stream, hence the start time of 0.25.
    auto sum = stream.withChunkIfAvailable<std::list<float>>([](std::list<float> samples, double startTime) {
        EXPECT_DOUBLE_EQ(startTime, 0.25);
        return std::accumulate(samples.begin(), samples.end(), 0.0);
    });
    ASSERT_TRUE(sum);
    EXPECT_DOUBLE_EQ(*sum, 4000.0 * 4001 / 2);
    bool called = false;
    // No chunk is left, so the callback must not run, and the result tells so even for a callback
    // that returns nothing.
    EXPECT_FALSE(stream.withChunkIfAvailable<std::vector<float>>([&](std::vector<float>, double) { called = true; }));
    EXPECT_FALSE(called);
}

TEST(AudioStream, PriorityCallbacksRunAsTasksOfTheirOwn) {
    AudioStream stream(0.125, std::nullopt, 0.0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000, 4.0);
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<std::pair<double, float>> chunks;
    bool writerThreadSeen = false;
    const auto writer = std::this_thread::get_id();
    stream.bind<std::vector<float>>(platform::dispatch::TaskPriority::low,
                                    [&](std::vector<float> samples, double startTime) {
                                        // The tasks may run at the same time on several threads,
                                        // so everything they share with the test is touched under
                                        // this lock.
                                        std::lock_guard guard(lock);
                                        writerThreadSeen |= std::this_thread::get_id() == writer;
                                        chunks.emplace_back(startTime, samples.front());
                                        arrived.notify_all();
                                    });
    stream.write(counting(16000));
    std::unique_lock guard(lock);
    // 16000 samples make eight chunks of 2000. The minute is only a limit for a hang, and the
    // condition covers callbacks that finished before the wait began.
    ASSERT_TRUE(arrived.wait_for(guard, std::chrono::seconds(60), [&] { return chunks.size() == 8; }));
    EXPECT_FALSE(writerThreadSeen);
    // Separate tasks may arrive in any order; sorting by start time restores that of the audio.
    std::sort(chunks.begin(), chunks.end());
    for (size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_DOUBLE_EQ(chunks[i].first, 0.125 * static_cast<double>(i));
        EXPECT_EQ(chunks[i].second, 1.0f + 2000.0f * static_cast<float>(i));
    }
}

TEST(AudioStream, BuffersInTheStreamFormatAreTakenAsTheyAreAndOthersConverted) {
    AudioStream stream(1.0, std::nullopt, 0.0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000, 4.0);
    auto direct = platform::audio::PcmBuffer::make(AudioFormat::standard(16000, 1), 16000);
    // The values run from -8000 to 7999, far outside -1 to 1, so clipping or a detour through
    // integers would change them.
    const auto audio = counting(16000, -8000);
    std::copy(audio.begin(), audio.end(), direct->floatChannelData());
    direct->setFrameLength(16000);
    stream.write(*direct);
    auto chunk = stream.readChunkIfAvailable();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->chunk, audio);

    // One second of 48 kHz interleaved 16-bit stereo becomes about 16000 samples.
    auto foreign = platform::audio::PcmBuffer::make({CommonFormat::pcmInt16, 48000, 2, true}, 48000);
    const auto tone = platform::testing::sine(1000, 48000, 48000);
    for (uint32_t i = 0; i < 48000; ++i) {
        foreign->setSample(i, 0, tone[i]);
        foreign->setSample(i, 1, tone[i]);
    }
    foreign->setFrameLength(48000);
    stream.write(*foreign);
    // The resampler may deliver a few samples less than 16000; the zeros fill the chunk up so that
    // there is one to read.
    stream.write(std::vector<float>(4, 0.0f));
    chunk = stream.readChunkIfAvailable();
    ASSERT_TRUE(chunk);
    // The tone must still be at 1000 Hz. Stereo frames taken for mono samples, or a rate left at
    // 48000, would move it.
    EXPECT_NEAR(platform::testing::peakFrequency(chunk->chunk, 16000, 900, 1100, 5), 1000, 5);

    // Captured sample buffers go through the converter even in the stream format.
    std::vector<std::byte> bytes(audio.size() * sizeof(float));
    std::memcpy(bytes.data(), audio.data(), bytes.size());
    AudioStream captured(1.0, std::nullopt, 3.0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000, 4.0);
    // One second that ends at 4.0 s begins at the stream's start time of 3.0, so neither silence
    // nor a shift is added.
    captured.write(platform::audio::CaptureSampleBuffer(AudioFormat::standard(16000, 1), 16000, bytes), 4.0);
    chunk = captured.readChunkIfAvailable();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->chunk, audio);
    EXPECT_DOUBLE_EQ(chunk->chunkStartTime, 3.0);
    // A captured buffer without a format cannot be converted, and the write reports that as a
    // converter error.
    EXPECT_THROW(captured.write(platform::audio::CaptureSampleBuffer(std::nullopt, 1, bytes)), AudioConverterError);
}

TEST(AudioStream, ConcurrentReadersTakeEveryChunkExactlyOnce) {
    // Room for everything, so nothing is dropped however the threads run.
    AudioStream stream(0.01, std::nullopt, 0.0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000, 30.0);
    constexpr int blocks = 400;
    std::atomic<bool> writing{true};
    std::mutex lock;
    std::vector<AudioStream::Chunk> taken;
    auto reader = [&] {
        for (;;) {
            // The flag must be read before the buffer is emptied. If it was already false, all
            // writes were done and the loop below takes whatever is left; read afterwards, a block
            // written between the last failed read and the check could be missed.
            const bool stillWriting = writing.load();
            while (auto chunk = stream.readChunkIfAvailable()) {
                std::lock_guard guard(lock);
                taken.push_back(std::move(*chunk));
            }
            if (!stillWriting) return;
            std::this_thread::yield();
        }
    };
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) readers.emplace_back(reader);
    // Each block continues the count of the one before, up to 64000, which a float still holds
    // exactly.
    for (int block = 0; block < blocks; ++block) stream.write(counting(160, static_cast<float>(block * 160 + 1)));
    writing = false;
    for (auto& thread : readers) thread.join();

    ASSERT_EQ(taken.size(), static_cast<size_t>(blocks));
    // The readers store their chunks in any order, so they are sorted by time before being joined.
    std::sort(taken.begin(), taken.end(),
              [](const auto& a, const auto& b) { return a.chunkStartTime < b.chunkStartTime; });
    std::vector<float> joined;
    for (const auto& chunk : taken) joined.insert(joined.end(), chunk.chunk.begin(), chunk.chunk.end());
    // Comparing the joined samples with one unbroken count finds a chunk that was lost, taken
    // twice or torn between two readers.
    EXPECT_EQ(joined, counting(160 * blocks));
}

} // namespace
} // namespace korvane
