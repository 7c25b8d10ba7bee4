/*
 * Checks how ChunkProcessor::decodeWindows spreads the planned windows of a 30 s recording over a
 * pool of two recognizers. One thread reads the samples of each window in plan order, the
 * recognizers decode them, and a window that finishes makes room for the next read. The scheduling
 * tests replace the decoder with a lambda, so that order, cancellation and errors can be steered
 * through a Gate and read back from one shared EventLog. Other tests run scripted recognizers
 * through the real decoder, or call windowTokens directly to check how a hypothesis becomes
 * tokens.
 */
#include "Korvane/ASR/ASRError.h"
#include "Korvane/ASR/AsrManager.h"
#include "Korvane/ASR/ChunkProcessor.h"
#include "Korvane/ASR/ChunkWorkerPool.h"
#include "Korvane/ASR/TdtHypothesis.h"
#include "Korvane/Audio/ArrayAudioSampleSource.h"
#include "Korvane/Shared/CancellationError.h"
#include "ScriptedRecognizer.h"
#include "platform/coreml/IntraOpThreads.h"
#include "platform/testing/AudioSignals.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace korvane {
namespace {

using Window = ChunkProcessor::PlannedWindow;
using platform::testing::TemporaryDirectory;

using testing::frame;
using testing::processorFor;

// What happened, in order, across the scheduling thread and the windows.
class EventLog {
public:
    // Reads and decoding windows add events from different threads, so the order in the log is the
    // order in which they got the lock.
    void add(std::string event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    // Returns a copy made under the lock, so a test can index into it without holding the mutex.
    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Index of the first equal event, or -1 when it was not logged. The search runs on one copy
    // from events(), so both iterators belong to the same vector and the mutex is taken only once.
    // Index 0 means found, which is why the tests compare with >= 0.
    std::ptrdiff_t position(const std::string& event) const {
        const auto all = events();
        const auto found = std::find(all.begin(), all.end(), event);
        return found == all.end() ? -1 : found - all.begin();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

// Logs each read by its offset; fails reads at or after `failFrom`.
class LoggingSource : public AudioSampleSource {
public:
    LoggingSource(std::vector<float> samples, EventLog& log) : samples_(std::move(samples)), log_(log) {}

    int64_t sampleCount() const override { return samples_.sampleCount(); }
    void copySamples(float* destination, int64_t offset, int64_t count) const override {
        // Logged before the failure check, so a read that throws still leaves its event.
        log_.add("read " + std::to_string(offset));
        if (offset >= failFrom) throw std::runtime_error("sample file became unreadable");
        samples_.copySamples(destination, offset, count);
    }

    // The default lies beyond the offset of any real read, so nothing fails until a test lowers
    // it. It has no lock and must be set before decodeWindows starts.
    std::int64_t failFrom = INT64_MAX;

private:
    ArrayAudioSampleSource samples_;
    // A reference, so the const copySamples can still add to the log. The log must outlive the
    // source, and the tests declare it first.
    EventLog& log_;
};

// Opens once, for every waiter.
class Gate {
public:
    void open() {
        {
            std::lock_guard lock(mutex_);
            // Set under the mutex, so a waiter cannot miss the change between testing the flag and
            // going to sleep. It is not reset, so a wait that begins after open() returns at once.
            open_ = true;
        }
        opened_.notify_all();
    }
    // True when opened, false when the stop token stopped the wait.
    bool wait(std::stop_token token) {
        std::unique_lock lock(mutex_);
        // The result is the flag as it stands when the wait ends, so a gate that is both opened
        // and stopped still gives true.
        return opened_.wait(lock, token, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    // The _any variant is needed because std::condition_variable has no wait that takes a stop
    // token.
    std::condition_variable_any opened_;
    bool open_ = false;
};

// 30 s with mel context: windows ending at 238080, 347 × 1280 and 480000.
std::vector<Window> threeWindows(const ChunkProcessor& processor) {
    // With mel context a window is 238080 samples and the stride 161 frames, so the starts are 0,
    // 206080 and 412160. The second window ends at 206080 + 238080 = 444160, and the third is
    // clipped to the end of the audio.
    const auto layout = processor.chunkLayout(true, AsrModelVersion::v2);
    return processor.windowPlan(processor.regularChunkStarts(layout.strideSamples), layout, false,
                                processor.totalSamples(), false);
}

// The caller and one more recognizer; the window decoders under test never
// reach their models.
ChunkWorkerPool poolOfTwo(AsrManager& caller) {
    std::vector<std::unique_ptr<AsrManager>> clones;
    clones.push_back(std::make_unique<AsrManager>());
    return ChunkWorkerPool(caller, std::move(clones));
}

std::vector<float> toneOfSamples(std::int64_t samples) {
    return platform::testing::sine(440, 16000, static_cast<std::size_t>(samples), 0.3f);
}

// A recognizer on the scripted model set and a pool of it and one clone.
struct ScriptedPool {
    // Members are built in declaration order and the order matters: the caller loads the scripted
    // set from this directory, and the pool clones the caller. Destruction runs the other way, so
    // the pool goes first and the directory last.
    TemporaryDirectory models;
    AsrManager caller{ASRConfig{}, testing::writeScriptedSet(models.path(), {.script = testing::helloWorldScript()})};
    ChunkWorkerPool pool{caller, clones(caller)};

    static std::vector<std::unique_ptr<AsrManager>> clones(AsrManager& caller) {
        std::vector<std::unique_ptr<AsrManager>> made;
        made.push_back(caller.makeWorkerClone());
        // A static function used in a member initializer cannot use ASSERT, so a null clone is
        // reported by throwing, which fails the test before the pool is built around it.
        if (!made.front()) throw std::runtime_error("the scripted recognizer gave no clone");
        return made;
    }
};

// The v3 windows of a recording, without mel context.
std::vector<Window> v3Windows(const ChunkProcessor& processor) {
    // Without mel context a window is 239360 samples and the stride 162 frames, so 480000 samples
    // give starts at frames 0, 162 and 324, and no window reads audio before its start.
    const auto layout = processor.chunkLayout(false, AsrModelVersion::v3);
    return processor.windowPlan(processor.regularChunkStarts(layout.strideSamples), layout, false,
                                processor.totalSamples(), false);
}

} // namespace

// Window 0 is held until window 2 has run. A scheduler that waited for the oldest window before
// reading on would therefore never finish. The call can only return if the slot freed by window 1
// is enough to submit window 2.
TEST(ChunkProcessorParallelWindowsTest, APoolOfTwoReadsTheThirdWindowOnlyOnceAWindowHasFinished) {
    EventLog log;
    const LoggingSource source(std::vector<float>(480000, 0.0f), log);
    const ChunkProcessor processor = processorFor(source);
    const std::vector<Window> plan = threeWindows(processor);
    ASSERT_EQ(plan.size(), 3u);
    ASSERT_EQ(plan[0].chunkEnd, 238080);
    ASSERT_EQ(plan[1].chunkEnd, 347 * frame);
    ASSERT_EQ(plan[2].chunkEnd, 480000);

    AsrManager caller;
    const ChunkWorkerPool pool = poolOfTwo(caller);
    std::vector<std::int64_t> reported;
    caller.setWindowHandler([&](const AsrManager::WindowProgress& window) {
        // There is no lock here, so the test depends on handler calls not overlapping.
        reported.push_back(window.index);
        EXPECT_EQ(window.windowCount, 3);
    });
    std::vector<double> progress;
    Gate firstMayFinish;
    // Each window writes only its own element, so the writes need no lock.
    std::vector<std::size_t> workerOf(3);

    const auto lists = processor.decodeWindows(
        plan, pool, 2, [&](double fraction) { progress.push_back(fraction); }, std::nullopt, {},
        [&](ChunkProcessor::WindowJob& job, std::stop_token token) {
            const std::int64_t index = job.window.index;
            workerOf[static_cast<std::size_t>(index)] = job.workerIndex;
            // Waiting with the token lets the window end if the call is cancelled for another
            // reason, instead of blocking it for good.
            if (index == 0) firstMayFinish.wait(token);
            if (index == 2) firstMayFinish.open();
            log.add("done " + std::to_string(index));
            // The token id and frame are derived from the index, so a list placed under the wrong
            // window is noticed: window 2 gives id 12 at frame 2.
            return std::vector<DecodedToken>{{index + 10, index, 1.0f, 1}};
        });

    // Window 1 finished first (window 0 waits for window 2), so window 2 was
    // read only after it and ran on window 1's recognizer.
    const auto events = log.events();
    // Three reads and three ends make six events. Only the first four have a fixed order: window 2
    // opens the gate before it logs its own end, so window 0 may log first.
    ASSERT_GE(events.size(), 6u);
    EXPECT_EQ(events[0], "read " + std::to_string(plan[0].readStart()));
    EXPECT_EQ(events[1], "read " + std::to_string(plan[1].readStart()));
    EXPECT_EQ(events[2], "done 1");
    EXPECT_EQ(events[3], "read " + std::to_string(plan[2].readStart()));
    EXPECT_EQ(workerOf, (std::vector<std::size_t>{0, 1, 1}));
    ASSERT_EQ(reported.size(), 3u);
    // Reports come as windows finish, so window 1 is first. The order of the other two depends on
    // timing and is left unchecked.
    EXPECT_EQ(reported.front(), 1);

    // In plan order whatever the finishing order.
    ASSERT_EQ(lists.size(), 3u);
    for (std::int64_t i = 0; i < 3; ++i)
        EXPECT_EQ(lists[static_cast<std::size_t>(i)], (std::vector<DecodedToken>{{i + 10, i, 1.0f, 1}}));

    // Progress is the end of a window divided by the length of the audio, and the final window
    // adds no call of its own: 238080 / 480000 = 0.496 and 444160 / 480000 = 0.92533. These values
    // rise in plan order, although window 1 finished before window 0.
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_DOUBLE_EQ(progress[0], 0.496);
    EXPECT_NEAR(progress[1], 0.92533333, 1e-8);
}

// Window 0 sits on a gate nobody opens, so only the stop requested after window 1 fails can
// release it. It then throws CancellationError itself, and the call must still surface the error
// that started the cancellation.
TEST(ChunkProcessorParallelWindowsTest, AFailingWindowCancelsTheRunningOneAndNoLaterWindowIsSubmitted) {
    EventLog log;
    const LoggingSource source(std::vector<float>(480000, 0.0f), log);
    const ChunkProcessor processor = processorFor(source);
    AsrManager caller;
    const ChunkWorkerPool pool = poolOfTwo(caller);

    std::string failure;
    try {
        processor.decodeWindows(threeWindows(processor), pool, 2, {}, std::nullopt, {},
                                [&](ChunkProcessor::WindowJob& job, std::stop_token token) {
                                    const std::int64_t index = job.window.index;
                                    log.add("start " + std::to_string(index));
                                    if (index == 1) throw ASRError::processingFailed("window 1 failed");
                                    Gate never;
                                    if (!never.wait(token)) log.add("cancelled " + std::to_string(index));
                                    throw CancellationError();
                                    // Not reached, but it gives the lambda its return type, which
                                    // would otherwise be deduced as void.
                                    return std::vector<DecodedToken>{};
                                });
    } catch (const ASRError& error) {
        failure = error.what();
    }
    EXPECT_EQ(failure, "ASR processing failed: window 1 failed");
    // Found right after the call has thrown, which shows that it waited for the running window
    // before passing the error on. The lambda refers to locals of this test, so a window still
    // running later would use dead objects.
    EXPECT_GE(log.position("cancelled 0"), 0);
    EXPECT_EQ(log.position("start 2"), -1);
    EXPECT_EQ(log.events().size(), 5u) << "two reads, two starts, one cancellation";
}

TEST(ChunkProcessorParallelWindowsTest, AReadErrorEndsTheCallAfterTheSubmittedWindowsAreCancelled) {
    EventLog log;
    LoggingSource source(std::vector<float>(480000, 0.0f), log);
    const ChunkProcessor processor = processorFor(source);
    const std::vector<Window> plan = threeWindows(processor);
    // Window 0 reads from offset 0 and succeeds. Window 1 reads from 160 × 1280 = 204800, one
    // context frame before its start, and that read throws while window 0 is still waiting.
    source.failFrom = plan[1].readStart();
    AsrManager caller;
    const ChunkWorkerPool pool = poolOfTwo(caller);

    EXPECT_THROW(processor.decodeWindows(plan, pool, 2, {}, std::nullopt, {},
                                         [&](ChunkProcessor::WindowJob&, std::stop_token token) {
                                             Gate never;
                                             if (!never.wait(token)) log.add("cancelled");
                                             // The cancelled window returns normally here, so the
                                             // exception that reaches the test can only come from
                                             // the read.
                                             return std::vector<DecodedToken>{};
                                         }),
                 std::runtime_error);
    EXPECT_GE(log.position("cancelled"), 0);
}

TEST(ChunkProcessorParallelWindowsTest, ACancelledCallSubmitsNothing) {
    EventLog log;
    const LoggingSource source(std::vector<float>(480000, 0.0f), log);
    const ChunkProcessor processor = processorFor(source);
    AsrManager caller;
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(processor.decodeWindows(threeWindows(processor), ChunkWorkerPool(caller), 2, {}, std::nullopt, stop.get_token()),
                 CancellationError);
    // An empty log means that the stop was noticed before even the first window was read, not
    // merely before it was decoded.
    EXPECT_TRUE(log.events().empty());
}

// The scripted recognizer gives the same tokens for each window, at local frames 5, 8 and 20.
// decodeWindows must shift them by the window's start: the second window starts at frame 162, so
// its first token belongs at frame 167.
TEST(ChunkProcessorParallelWindowsTest, WindowsDecodeOnThePoolWithGlobalFramesAndReportTheirText) {
    ScriptedPool scripted;
    AsrManager& caller = scripted.caller;
    const ChunkWorkerPool& pool = scripted.pool;
    std::vector<AsrManager::WindowProgress> reports;
    caller.setWindowHandler([&](const AsrManager::WindowProgress& window) { reports.push_back(window); });

    const ArrayAudioSampleSource source(toneOfSamples(480000));
    const ChunkProcessor processor = processorFor(source);
    const std::vector<Window> plan = v3Windows(processor);
    ASSERT_EQ(plan.size(), 3u);

    const auto lists = processor.decodeWindows(plan, pool, 2, {}, std::nullopt, {});
    ASSERT_EQ(lists.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const std::int64_t offset = plan[i].start / frame;
        ASSERT_EQ(lists[i].size(), 3u) << i;
        EXPECT_EQ(lists[i][0], (DecodedToken{1, offset + 5, 0.9f, 1})) << i;
        EXPECT_EQ(lists[i][1], (DecodedToken{2, offset + 8, 0.8f, 1})) << i;
        EXPECT_EQ(lists[i][2], (DecodedToken{3, offset + 20, 0.7f, 1})) << i;
    }
    ASSERT_EQ(reports.size(), 3u);
    for (const AsrManager::WindowProgress& report : reports) {
        // Windows may finish in either order, so each report is matched to its plan entry by index
        // and not by its position in the list.
        const Window& window = plan[static_cast<std::size_t>(report.index)];
        EXPECT_EQ(report.text, "hello world");
        // One frame is 1280 samples at 16 kHz, or 0.08 s. The second window covers frames 162 to
        // 349, which is 12.96 s to 27.92 s.
        EXPECT_DOUBLE_EQ(report.startSeconds, static_cast<double>(window.frames().decodeStart) * 0.08);
        EXPECT_DOUBLE_EQ(report.endSeconds, static_cast<double>(window.frames().end) * 0.08);
    }
}

TEST(ChunkProcessorParallelWindowsTest, APassWithoutTokensOrEncoderFramesGivesAnEmptyList) {
    TdtHypothesis hypothesis;
    EXPECT_TRUE(ChunkProcessor::windowTokens(hypothesis, 10).empty());
    hypothesis.ySequence = {4, 5};
    hypothesis.timestamps = {7, 9};
    hypothesis.tokenConfidences = {0.5f, 0.6f};
    hypothesis.tokenDurations = {2, 3};
    // Tokens are present, but with zero encoder frames they are discarded.
    EXPECT_TRUE(ChunkProcessor::windowTokens(hypothesis, 0).empty());
    EXPECT_EQ(ChunkProcessor::windowTokens(hypothesis, 10),
              (std::vector<DecodedToken>{{4, 7, 0.5f, 2}, {5, 9, 0.6f, 3}}));

    // Durations that do not cover the tokens read as 0.
    hypothesis.tokenDurations = {2};
    EXPECT_EQ(ChunkProcessor::windowTokens(hypothesis, 10),
              (std::vector<DecodedToken>{{4, 7, 0.5f, 0}, {5, 9, 0.6f, 0}}));
}

// Unlike durations, these lists have no fallback: a token without its frame or confidence cannot
// be placed or merged, so a length mismatch is an error. The first pass has one confidence for two
// tokens, the second one timestamp.
TEST(ChunkProcessorParallelWindowsTest, MisalignedTokenFrameAndConfidenceListsFailTheWindow) {
    TdtHypothesis hypothesis;
    hypothesis.ySequence = {4, 5};
    hypothesis.timestamps = {7, 9};
    hypothesis.tokenConfidences = {0.5f};
    for (int i = 0; i < 2; ++i) {
        try {
            ChunkProcessor::windowTokens(hypothesis, 10);
            ADD_FAILURE() << "no failure";
        } catch (const ASRError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "ASR processing failed: Token, timestamp, and confidence arrays are misaligned");
        }
        hypothesis.tokenConfidences = {0.5f, 0.6f};
        hypothesis.timestamps = {7};
    }
}

// With more kernel threads than recognizers each window has all of them: the
// windows run one after another on the caller's thread, in plan order, and
// give what the pool gives side by side. With no more than the pool has,
// they run side by side, off the caller's thread.
TEST(ChunkProcessorParallelWindowsTest, WindowsRunOneAfterAnotherOnlyWithMoreKernelThreadsThanRecognizers) {
    ScriptedPool scripted;
    const ChunkWorkerPool& pool = scripted.pool;
    ASSERT_EQ(pool.size(), 2u);
    const ArrayAudioSampleSource source(toneOfSamples(480000));
    const ChunkProcessor processor = processorFor(source);
    const std::vector<Window> plan = v3Windows(processor);
    ASSERT_EQ(plan.size(), 3u);
    // The reference result, decoded before the loop changes the thread count. Both schedules must
    // reproduce it exactly.
    const auto sideBySide = processor.decodeWindows(plan, pool, 2, {}, std::nullopt, {});

    for (const int kernelThreads : {3, 2}) {
        SCOPED_TRACE(kernelThreads);
        platform::coreml::setIntraOpThreadCount(kernelThreads);
        std::mutex mutex;
        std::vector<std::int64_t> order;
        std::vector<std::thread::id> threads;
        const auto decoded = processor.decodeWindows(
            plan, pool, 2, {}, std::nullopt, {}, [&](ChunkProcessor::WindowJob& job, std::stop_token token) {
                {
                    // Needed for the side-by-side pass, where two windows can push at the same
                    // moment.
                    const std::lock_guard lock(mutex);
                    order.push_back(job.window.index);
                    threads.push_back(std::this_thread::get_id());
                }
                return ChunkProcessor::decodeWindow(job, std::move(token));
            });
        // Put back before the checks, because a failing ASSERT_EQ leaves the test at once and
        // would carry the changed count into later tests.
        platform::coreml::setIntraOpThreadCount(1);

        EXPECT_EQ(decoded, sideBySide);
        if (kernelThreads > 2) {
            EXPECT_EQ(order, (std::vector<std::int64_t>{0, 1, 2}));
            EXPECT_EQ(threads, std::vector<std::thread::id>(3, std::this_thread::get_id()));
        } else {
            // Start order is not checked here, since two windows running together may log in
            // either order. Only the thread is certain: none of the three ran on the caller's.
            ASSERT_EQ(threads.size(), 3u);
            EXPECT_EQ(std::count(threads.begin(), threads.end(), std::this_thread::get_id()), 0);
        }
    }
}

} // namespace korvane
