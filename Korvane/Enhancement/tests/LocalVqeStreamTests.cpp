#include "Korvane/Enhancement/LocalVqeError.h"
#include "Korvane/Enhancement/LocalVqeManager.h"
#include "Korvane/Enhancement/LocalVqeStream.h"
#include "Korvane/Shared/CancellationError.h"
#include "Korvane/tests/AudioFixtures.h"
#include "LocalVqeStandIn.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using korvane::CancellationError;
using korvane::LocalVqeChunk;
using korvane::LocalVqeConfig;
using korvane::LocalVqeError;
using korvane::LocalVqeManager;
using korvane::LocalVqeStream;
using korvane::LocalVqeVariant;
using korvane::testing::LocalVqeStandIn;
using platform::coreml::MLModel;
using platform::testing::TemporaryDirectory;

namespace korvane {

// Reaches the stream's private queue as its friend. Each `acquire` needs a matching `release`,
// otherwise later callers stay queued; the empty stop token means this wait cannot be cancelled.
struct LocalVqeStreamTestAccess {
    static void acquire(LocalVqeStream& stream) { stream.acquireOperation({}); }
    static void release(LocalVqeStream& stream) { stream.releaseOperation(); }
    static std::size_t waiting(LocalVqeStream& stream) {
        std::lock_guard lock(stream.mutex_);
        return stream.operationWaiters_.size();
    }
};

} // namespace korvane

using korvane::LocalVqeStreamTestAccess;

namespace {

// Returns once exactly `count` callers are queued. Starting the next caller only after that fixes
// the arrival order, which the order of thread starts alone would not.
void waitForWaiters(LocalVqeStream& stream, std::size_t count) {
    while (LocalVqeStreamTestAccess::waiting(stream) != count)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The bundle name is fixed, so a test that needs several models gives each its own folder.
std::shared_ptr<const MLModel> standIn(const fs::path& folder, const LocalVqeStandIn& model = {}) {
    return std::make_shared<const MLModel>(model.write(folder, "Enhancer"));
}

// Samples that differ from each other, so each output names its input.
std::vector<float> numbered(std::size_t count, std::size_t from = 0) {
    std::vector<float> samples(count);
    // Counting starts at from + 1, so no sample is 0, the value of fresh states. Floats hold whole
    // numbers exactly up to 2^24, far above the largest used here, 205666.
    for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<float>(from + i + 1);
    return samples;
}

// Hands back the error the constructor throws. When none comes, ADD_FAILURE records it, since FAIL
// returns without a value and would not compile here; the error returned at the end only satisfies
// the signature.
LocalVqeError openingError(const std::shared_ptr<const MLModel>& model, int samplesPerCall) {
    try {
        LocalVqeStream stream(model, samplesPerCall);
        ADD_FAILURE() << "no error";
    } catch (const LocalVqeError& error) {
        return error;
    }
    return LocalVqeError::notInitialized();
}

TEST(LocalVqeStreamTest, OutputOfAClipIsAsLongAsItsInputForBothChunkSizes) {
    TemporaryDirectory tmp;
    struct Case {
        std::int64_t samples;
        std::size_t enhanced;
        std::size_t flushed;
    };
    // With 256 per call, 1000 samples fill three calls: 768 outputs less the 256 dropped leave
    // 512, and 232 samples wait. `flush` owes the other 488, which takes two more calls, 512
    // outputs cut to 488. With 4096 the input never fills a call, so `flush` delivers it all: 4096
    // − 256 = 3840 outputs cut to 1000.
    for (const Case& c : {Case{256, 512, 488}, Case{4096, 0, 1000}}) {
        SCOPED_TRACE(c.samples);
        LocalVqeStandIn model;
        model.samples = c.samples;
        LocalVqeStream stream(standIn(tmp.path() / std::to_string(c.samples), model), static_cast<int>(c.samples));
        EXPECT_EQ(stream.samplesPerCall(), c.samples);
        EXPECT_EQ(stream.stateCount(), 2u);
        const std::vector<float> mic = numbered(1000);
        const std::vector<float> head = stream.enhance(mic, std::vector<float>(1000, 0.0f));
        const std::vector<float> tail = stream.flush();
        ASSERT_EQ(head.size(), c.enhanced);
        ASSERT_EQ(tail.size(), c.flushed);
        std::vector<float> all = head;
        all.insert(all.end(), tail.begin(), tail.end());
        EXPECT_EQ(all, mic);
        // The clip is over; a second flush has nothing left.
        EXPECT_TRUE(stream.flush().empty());
    }
}

TEST(LocalVqeStreamTest, RandomPieceSizesKeepEverySampleInPlace) {
    TemporaryDirectory tmp;
    LocalVqeStream stream(standIn(tmp.path()), 256);
    EXPECT_TRUE(stream.flush().empty());
    std::mt19937 random(7);
    for (int clip = 0; clip < 3; ++clip) {
        // The offset of 100000 per clip keeps the clips' values apart, so samples left over from
        // an earlier clip would show.
        const std::vector<float> mic = numbered(5000 + 333 * static_cast<std::size_t>(clip), 100000 * clip);
        std::vector<float> out;
        for (std::size_t at = 0; at < mic.size();) {
            // Pieces run from 0 to 699 samples, so some can be empty, some short of a call and
            // some longer than two. An empty piece leaves `at` where it is and the loop draws
            // again.
            const std::size_t piece = std::min<std::size_t>(random() % 700, mic.size() - at);
            const std::span<const float> part(mic.data() + at, piece);
            const std::vector<float> enhanced = stream.enhance(part, std::vector<float>(piece, 0.5f));
            out.insert(out.end(), enhanced.begin(), enhanced.end());
            at += piece;
        }
        const std::vector<float> tail = stream.flush();
        out.insert(out.end(), tail.begin(), tail.end());
        EXPECT_EQ(out, mic);
    }
}

TEST(LocalVqeStreamTest, StatesCarryAcrossCallsAndStartFromZeroInEveryClip) {
    TemporaryDirectory tmp;
    LocalVqeStandIn model;
    // Without the delay and with zero input, each output is just the number of its call, so the
    // result shows the carried state directly.
    model.delayed = false;
    model.addCalls = true;
    LocalVqeStream stream(standIn(tmp.path(), model), 256);
    const std::vector<float> zeros(768, 0.0f);
    // Three calls; the first 256 outputs are dropped, the rest count 2, 3.
    std::vector<float> expected(256, 2.0f);
    expected.insert(expected.end(), 256, 3.0f);
    EXPECT_EQ(stream.enhance(zeros, zeros), expected);
    // Were the counter kept over the reset, the next calls would number 4, 5 and 6 and yield 5s
    // and 6s.
    stream.reset();
    EXPECT_EQ(stream.enhance(zeros, zeros), expected);
}

TEST(LocalVqeStreamTest, UnequalPiecesFailAtOnceEvenWhileTheStreamIsHeld) {
    TemporaryDirectory tmp;
    LocalVqeStream stream(standIn(tmp.path()), 256);
    std::vector<float> mic = numbered(10);
    std::vector<float> reference(9, 0.0f);
    try {
        stream.enhance(mic, reference);
        FAIL() << "no error";
    } catch (const LocalVqeError& error) {
        EXPECT_EQ(error.kind(), LocalVqeError::Kind::lengthMismatch);
        EXPECT_EQ(error.mic(), 10u);
        EXPECT_EQ(error.reference(), 9u);
        EXPECT_STREQ(error.what(), "LocalVQE mic (10) and reference (9) sample counts differ");
    }

    // A caller parked in the queue keeps the stream busy; the mismatch
    // still comes back without waiting.
    LocalVqeStreamTestAccess::acquire(stream);
    // Runs on the thread that holds the stream, so an `enhance` that waited here would never get
    // to the `release` below.
    EXPECT_THROW(stream.enhance(mic, reference), LocalVqeError);
    LocalVqeStreamTestAccess::release(stream);
}

TEST(LocalVqeStreamTest, WaitingCallersAreServedInArrivalOrderAndAStoppedOneLeavesAlone) {
    TemporaryDirectory tmp;
    LocalVqeStream stream(standIn(tmp.path()), 256);
    const std::vector<float> mic = numbered(1024);
    const std::vector<float> zeros(512, 0.0f);
    const std::span<const float> first(mic.data(), 512);
    const std::span<const float> second(mic.data() + 512, 512);

    // Holding the stream makes all three callers queue up, so their order is settled before any of
    // them runs.
    LocalVqeStreamTestAccess::acquire(stream);
    auto early = std::async(std::launch::async, [&] { return stream.enhance(first, zeros); });
    waitForWaiters(stream, 1);
    std::stop_source stop;
    auto stopped = std::async(std::launch::async, [&] { return stream.enhance(first, zeros, stop.get_token()); });
    waitForWaiters(stream, 2);
    auto late = std::async(std::launch::async, [&] { return stream.enhance(second, zeros); });
    waitForWaiters(stream, 3);

    // The stopped caller has to return while the stream is still held, so leaving the queue cannot
    // depend on a hand-over.
    stop.request_stop();
    EXPECT_THROW(stopped.get(), CancellationError);
    EXPECT_EQ(LocalVqeStreamTestAccess::waiting(stream), 2u);
    LocalVqeStreamTestAccess::release(stream);

    // The early caller's samples went in first, the late one's next.
    EXPECT_EQ(early.get(), std::vector<float>(mic.begin(), mic.begin() + 256));
    // The early 512 samples lose their first 256 outputs to the delay; the late 512 yield a full
    // 512, and `flush` the last 256. Samples from the stopped caller would shift these.
    EXPECT_EQ(late.get(), std::vector<float>(mic.begin() + 256, mic.begin() + 768));
    EXPECT_EQ(stream.flush(), std::vector<float>(mic.begin() + 768, mic.end()));

    // A caller stopped before it asks never takes the stream.
    EXPECT_THROW(stream.enhance(first, zeros, stop.get_token()), CancellationError);
    // Had the stopped call left its 512 samples behind, this one would return 512 instead of 256.
    EXPECT_EQ(stream.enhance(first, zeros), std::vector<float>(mic.begin(), mic.begin() + 256));
}

TEST(LocalVqeStreamTest, AFailedCallStartsANewClip) {
    TemporaryDirectory tmp;
    LocalVqeStandIn model;
    model.shrinkingState = true;
    LocalVqeStream stream(standIn(tmp.path(), model), 256);
    const std::vector<float> mic = numbered(256);
    const std::vector<float> zeros(256, 0.0f);
    EXPECT_TRUE(stream.enhance(mic, zeros).empty());
    try {
        stream.enhance(mic, zeros);
        FAIL() << "no error";
    } catch (const LocalVqeError& error) {
        EXPECT_EQ(error.kind(), LocalVqeError::Kind::modelProcessingFailed);
    }
    // Zero states again, and the first 256 samples are dropped again.
    EXPECT_TRUE(stream.enhance(mic, zeros).empty());
    // The clip still owes 256 samples, so `flush` has to make a second call, which fails like the
    // one above. That failure clears the clip too, leaving the next `flush` nothing to return.
    EXPECT_THROW(stream.flush(), LocalVqeError);
    EXPECT_TRUE(stream.flush().empty());
}

TEST(LocalVqeStreamTest, ModelsThatDoNotFitAreRefusedWhenTheStreamOpens) {
    TemporaryDirectory tmp;
    LocalVqeStandIn large;
    large.samples = 4096;
    LocalVqeStandIn stateless;
    stateless.withStates = false;
    // The mic input fits here; ref alone, at 128, is enough to be refused.
    LocalVqeStandIn unevenRef;
    unevenRef.refSamples = 128;
    struct Case {
        std::string name;
        LocalVqeStandIn model;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"large", large, "Failed to load LocalVQE model: model consumes 4096 samples per call, expected 256"},
        {"stateless", stateless, "Failed to load LocalVQE model: model exposes no in_*/out_* state tensors"},
        {"uneven", unevenRef, "Failed to load LocalVQE model: model consumes 256 samples per call, expected 256"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LocalVqeError error = openingError(standIn(tmp.path() / c.name, c.model), 256);
        EXPECT_EQ(error.kind(), LocalVqeError::Kind::modelLoadingFailed);
        EXPECT_STREQ(error.what(), c.message.c_str());
    }
    // The manager adopts a model unchecked; the misfit shows at the stream.
    const LocalVqeManager manager(LocalVqeConfig{LocalVqeVariant::v13, LocalVqeChunk::realtime16ms},
                                  standIn(tmp.path() / "adopted", large));
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_THROW(manager.makeStream(), LocalVqeError);
}

TEST(LocalVqeManagerProcessingTest, WholeSignalsAndFilesComeBackAlignedAndAsLongAsTheirInput) {
    TemporaryDirectory tmp;
    LocalVqeStandIn echoReference;
    // Echoing the reference makes visible what the manager fed in for it, which the default source
    // would hide.
    echoReference.source = "ref";
    const LocalVqeConfig config{LocalVqeVariant::v13, LocalVqeChunk::realtime16ms};
    const LocalVqeManager manager(config, standIn(tmp.path() / "mic"));
    const std::vector<float> mic = numbered(3000);
    // 3000 samples are eleven full calls and 184 over, so the result is complete only with the
    // flushed rest included.
    EXPECT_EQ(manager.process(mic, std::vector<float>(3000, 0.0f)), mic);
    EXPECT_EQ(manager.process(mic), mic);
    EXPECT_TRUE(manager.process(std::vector<float>{}).empty());

    // Files: the reference is cut or padded with zeros to the microphone.
    const LocalVqeManager echo(config, standIn(tmp.path() / "ref", echoReference));
    std::vector<float> signal(1600);
    for (std::size_t i = 0; i < signal.size(); ++i) signal[i] = static_cast<float>(i % 100) / 200.0f;
    const fs::path micFile = tmp.path() / "mic.wav";
    const fs::path shortFile = tmp.path() / "short.wav";
    const fs::path longFile = tmp.path() / "long.wav";
    korvane::testing::writeAudioFile(micFile, 16000, {signal}, platform::audio::CommonFormat::pcmFloat32);
    korvane::testing::writeAudioFile(shortFile, 16000, {std::vector<float>(signal.begin(), signal.begin() + 1000)},
                                     platform::audio::CommonFormat::pcmFloat32);
    std::vector<float> longer = signal;
    longer.resize(2500, 0.25f);
    korvane::testing::writeAudioFile(longFile, 16000, {longer}, platform::audio::CommonFormat::pcmFloat32);

    std::vector<float> padded(signal.begin(), signal.begin() + 1000);
    padded.resize(1600, 0.0f);
    EXPECT_EQ(echo.process(micFile, shortFile), padded);
    EXPECT_EQ(echo.process(micFile, longFile), signal);
    // A missing reference counts as silence, as the echoed zeros show.
    EXPECT_EQ(echo.process(micFile, std::nullopt), std::vector<float>(1600, 0.0f));
    EXPECT_EQ(manager.process(micFile, std::nullopt), signal);

    // Signals passed in memory are not cut or padded as files are: 5 against 4 is an error.
    EXPECT_THROW(manager.process(std::vector<float>(5), std::vector<float>(4)), LocalVqeError);
}

} // namespace
