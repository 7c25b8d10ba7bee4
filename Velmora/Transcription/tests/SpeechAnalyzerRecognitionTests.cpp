/*
 * Runs speech recognition against a scripted platform, so no real speech engine is needed. A test
 * fills the script and status fields of FakePlatform, then starts a transcription. The platform
 * creates a FakeModule and a FakeAnalyzer that share one result queue: the analyzer fills and
 * closes it, and nextResult drains it. Counters and flags in the platform, script and request then
 * show which calls were made. The deadline and installation tests build SpeechAnalyzerRecognition
 * themselves, to replace the runner or shorten a limit.
 */
#include "Velmora/Transcription/SpeechAnalyzerRecognition.h"

#include "Velmora/Domain/CancellationError.h"
#include "Velmora/Domain/TranscriptionError.h"
#include "Velmora/Transcription/LocalTranscriptionService.h"
#include "Velmora/Transcription/tests/TranscriptionErrorCase.h"
#include "platform/audio/AudioFileWriter.h"
#include "platform/audio/PcmBuffer.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>

namespace velmora {
namespace {

using namespace std::chrono_literals;
using testing::caseOf;

// A flag that one thread sets and others wait for. The waiters are woken
// under the lock: one that returns may destroy the signal at once, before a
// notification sent after the lock would reach it.
class Signal {
public:
    void set() {
        std::lock_guard guard(lock_);
        set_ = true;
        condition_.notify_all();
    }
    void wait() {
        std::unique_lock guard(lock_);
        // The predicate lets a wait that starts after set() return at once. Nothing clears the
        // flag, so a Signal works only once.
        condition_.wait(guard, [&] { return set_; });
    }
    bool isSet() {
        std::lock_guard guard(lock_);
        return set_;
    }

private:
    std::mutex lock_;
    std::condition_variable condition_;
    bool set_ = false;
};

class FakeModule : public SpeechTranscriberModule {
public:
    void deliver(std::vector<SpeechTranscriberResult> results) {
        std::lock_guard guard(lock_);
        for (auto& result : results) queue_.push_back(std::move(result));
        condition_.notify_all();
    }
    void end() {
        std::lock_guard guard(lock_);
        ended_ = true;
        condition_.notify_all();
    }
    // Ends in one of three ways: a queued result, nullopt once the module has ended and the queue
    // is empty, or CancellationError on a stop request.
    std::optional<SpeechTranscriberResult> nextResult(std::stop_token stop) override {
        std::unique_lock guard(lock_);
        // Waiting with a stop token needs condition_variable_any; the plain condition_variable has
        // no such overload.
        condition_.wait(guard, stop, [&] { return !queue_.empty() || ended_; });
        // The queue is checked before ended_, so results delivered before end() are not lost.
        // After deliver({a, b}) and end(), three calls give a, b and nullopt.
        if (!queue_.empty()) {
            auto result = queue_.front();
            queue_.pop_front();
            return result;
        }
        if (ended_) return std::nullopt;
        // Reached only when the wait was broken by the stop token, with nothing queued and the
        // module still open.
        throw CancellationError();
    }

private:
    std::mutex lock_;
    std::condition_variable_any condition_;
    std::deque<SpeechTranscriberResult> queue_;
    bool ended_ = false;
};

// Shared by the test and the FakeAnalyzer, which may run on different threads, hence the atomics
// and signals. The plain members have no lock, so set them before the transcription starts.
struct AnalyzerScript {
    std::vector<SpeechTranscriberResult> results;
    std::optional<double> lastSampleTime = 12.5;
    // Keeps analyzeSequence blocked until cancelAndFinishNow has run.
    bool holdAnalysis = false;
    Signal analysisStarted;
    Signal cleanupMayEnd;
    // Keeps cancelAndFinishNow blocked until the test sets cleanupMayEnd.
    bool holdCleanup = false;
    std::atomic<int> cancelAndFinishCalls = 0;
    std::atomic<int> finalizeCalls = 0;
    std::vector<std::string> context;
};

// Holds the script by reference, so the FakePlatform that owns it must outlive the analyzer.
class FakeAnalyzer : public SpeechAnalyzer {
public:
    FakeAnalyzer(std::shared_ptr<FakeModule> module, AnalyzerScript& script)
        : module_(std::move(module)), script_(script) {}
    void setContext(const std::vector<std::string>& strings) override { script_.context = strings; }
    std::optional<double> analyzeSequence(SpeechAnalyzerAudioFile&) override {
        // All results are queued before the call can block or return, so they can be read even if
        // the analysis is cancelled later.
        module_->deliver(script_.results);
        script_.analysisStarted.set();
        if (script_.holdAnalysis) {
            // Only cancelAndFinishNow sets stopped_; without that call a held analysis would never
            // return.
            stopped_.wait();
            throw CancellationError();
        }
        return script_.lastSampleTime;
    }
    void finalizeAndFinish(double) override {
        ++script_.finalizeCalls;
        // Closing the module lets a reader finish: it gets the remaining results and then nullopt.
        module_->end();
    }
    void cancelAndFinishNow() override {
        // Counted before the possible wait, so a clean-up that is still held already shows in the
        // counter. The module is closed and the analysis released only after the hold.
        ++script_.cancelAndFinishCalls;
        if (script_.holdCleanup) script_.cleanupMayEnd.wait();
        module_->end();
        stopped_.set();
    }

private:
    std::shared_ptr<FakeModule> module_;
    AnalyzerScript& script_;
    Signal stopped_;
};

class FakeRequest : public SpeechAssetInstallationRequest {
public:
    void downloadAndInstall(std::stop_token stop) override {
        std::mutex lock;
        std::condition_variable_any wait;
        std::unique_lock guard(lock);
        // Nobody notifies this local condition and its predicate is never true, so the wait ends
        // only by time or by a stop request. With hold unset the time is 0 s and the call returns
        // at once. Either way installs goes up, so it counts calls that returned.
        wait.wait_for(guard, stop, hold ? 10s : 0s, [] { return false; });
        ++installs;
    }
    void cancelProgress() override { progressCancelled = true; }

    bool hold = false;
    std::atomic<int> installs = 0;
    std::atomic<bool> progressCancelled = false;
};

class FakePlatform : public SpeechAnalyzerPlatform {
public:
    bool speechTranscriberIsAvailable() override { return speechAvailable; }
    std::optional<std::string> supportedLocale(SpeechTranscriberKind kind, const std::string& identifier) override {
        if (kind == SpeechTranscriberKind::speech && !speechLocales) return std::nullopt;
        if (kind == SpeechTranscriberKind::dictation && !dictationLocales) return std::nullopt;
        return identifier;
    }
    std::shared_ptr<SpeechTranscriberModule> makeTranscriber(SpeechTranscriberKind kind, const std::string&) override {
        auto module = std::make_shared<FakeModule>();
        // assetStatus gets only a module, so its kind is remembered by address. Assignment
        // overwrites an old entry if a freed module's address is used again.
        kinds[module.get()] = kind;
        usedKinds.push_back(kind);
        return module;
    }
    SpeechAssetStatus assetStatus(const SpeechTranscriberModule& module) override {
        // Both lookups use at(), which throws for a module that makeTranscriber did not create or
        // a kind without a status.
        return status.at(kinds.at(&module));
    }
    std::shared_ptr<SpeechAssetInstallationRequest> assetInstallationRequest(const SpeechTranscriberModule&) override {
        ++requests;
        return request;
    }
    std::shared_ptr<SpeechAnalyzer> makeAnalyzer(std::shared_ptr<SpeechTranscriberModule> module) override {
        // The cast is unchecked and holds because makeTranscriber creates nothing but FakeModule
        // objects.
        return std::make_shared<FakeAnalyzer>(std::static_pointer_cast<FakeModule>(module), script);
    }
    // The path is ignored, so tests that call the recognition directly can pass one that does not
    // exist.
    std::unique_ptr<SpeechAnalyzerAudioFile> openAudioFile(const std::filesystem::path&) override {
        return std::make_unique<SpeechAnalyzerAudioFile>();
    }

    bool speechAvailable = true;
    bool speechLocales = true;
    bool dictationLocales = true;
    std::map<SpeechTranscriberKind, SpeechAssetStatus> status{
        {SpeechTranscriberKind::speech, SpeechAssetStatus::installed},
        {SpeechTranscriberKind::dictation, SpeechAssetStatus::installed}};
    std::shared_ptr<FakeRequest> request = std::make_shared<FakeRequest>();
    std::atomic<int> requests = 0;
    std::map<const SpeechTranscriberModule*, SpeechTranscriberKind> kinds;
    std::vector<SpeechTranscriberKind> usedKinds;
    AnalyzerScript script;
};

// Writes 16000 frames of silence. The content does not matter, because the recognised text comes
// from the script. The writer is destroyed on return, before the caller can use the path.
std::filesystem::path oneSecond(const platform::testing::TemporaryDirectory& folder) {
    using namespace platform::audio;
    const auto path = folder / "take.wav";
    AudioFileWriter writer(path, {}, CommonFormat::pcmFloat32, false);
    auto buffer = PcmBuffer::make(writer.processingFormat(), 16000);
    std::fill_n(buffer->floatChannelData(), 16000, 0.0f);
    buffer->setFrameLength(16000);
    writer.write(*buffer);
    return path;
}

TEST(SpeechAnalyzerRecognition, InstalledAssetsNeedNoRequestAndOnlyFinalSpeechResultsCount) {
    platform::testing::TemporaryDirectory folder;
    auto platform = std::make_shared<FakePlatform>();
    // "Hal" is not final and must be dropped; the other two give "Hallo Welt" without the outer
    // space.
    platform->script.results = {{"Hal", false}, {"Hallo", true}, {" Welt ", true}};
    LocalTranscriptionService service(platform);
    EXPECT_EQ(service.transcribe(oneSecond(folder), "de-DE", {"Foo", " foo "}), "Hallo Welt");
    EXPECT_EQ(platform->requests, 0);
    // "Foo" and " foo " differ only in case and outer spaces, so they count as one entry and the
    // first spelling stays.
    EXPECT_EQ(platform->script.context, std::vector<std::string>{"Foo"});
    EXPECT_EQ(platform->script.finalizeCalls, 1);
    EXPECT_EQ(platform->script.cancelAndFinishCalls, 0) << "a normal finish is not cancelled afterwards";
}

TEST(SpeechAnalyzerRecognition, UnsupportedSpeechAssetsTakeTheDictationPathWhereEveryResultCounts) {
    platform::testing::TemporaryDirectory folder;
    auto platform = std::make_shared<FakePlatform>();
    platform->status[SpeechTranscriberKind::speech] = SpeechAssetStatus::unsupported;
    platform->status[SpeechTranscriberKind::dictation] = SpeechAssetStatus::supported;
    // The first result is not final, so the speech rule would give only "Welt"; the full text
    // shows that dictation keeps both.
    platform->script.results = {{"Hallo", false}, {" Welt", true}};
    LocalTranscriptionService service(platform);
    EXPECT_EQ(service.transcribe(oneSecond(folder), "de-DE", {}), "Hallo Welt");
    // The speech module is created first, and its unsupported status leads to the dictation
    // module. That one is supported but not installed, hence the single request and installation.
    EXPECT_EQ(platform->usedKinds,
              (std::vector<SpeechTranscriberKind>{SpeechTranscriberKind::speech, SpeechTranscriberKind::dictation}));
    EXPECT_EQ(platform->requests, 1);
    EXPECT_EQ(platform->request->installs, 1);

    auto unsupported = std::make_shared<FakePlatform>();
    unsupported->speechLocales = false;
    unsupported->dictationLocales = false;
    try {
        LocalTranscriptionService(unsupported).transcribe(folder / "take.wav", "xx_YY", {});
        FAIL();
    } catch (const TranscriptionError& error) {
        EXPECT_EQ(error.errorCase(), TranscriptionError::Case::unsupportedLocale);
        EXPECT_EQ(error.localeIdentifier(), "xx_YY");
    }
}

TEST(SpeechAnalyzerRecognition, WithoutALastSampleTimeTheCollectedTextIsUsed) {
    platform::testing::TemporaryDirectory folder;
    const auto file = oneSecond(folder);
    auto platform = std::make_shared<FakePlatform>();
    // Without a time there is nothing to pass to finalizeAndFinish, so it must not be called, yet
    // the queued text must still be returned.
    platform->script.lastSampleTime = std::nullopt;
    platform->script.results = {{"Teil", true}};
    EXPECT_EQ(LocalTranscriptionService(platform).transcribe(file, "de-DE", {}), "Teil");
    EXPECT_EQ(platform->script.finalizeCalls, 0);

    auto blank = std::make_shared<FakePlatform>();
    blank->script.lastSampleTime = std::nullopt;
    // Only white space remains here, which has to be reported as an empty result and not returned
    // as text.
    blank->script.results = {{" \n ", true}};
    EXPECT_EQ(caseOf([&] { LocalTranscriptionService(blank).transcribe(file, "de-DE", {}); }),
              TranscriptionError::Case::emptyResult);
}

// The deadline passes during the analysis: the caller is released at once,
// one clean-up stops the analyzer, and the gate stays held until it ended.
TEST(SpeechAnalyzerRecognition, DeadlineMidAnalysisReleasesTheCallerAndHoldsTheGateUntilCleanupEnds) {
    auto platform = std::make_shared<FakePlatform>();
    platform->script.holdAnalysis = true;
    platform->script.holdCleanup = true;
    LocalTranscriptionService service(platform);
    Signal operationEnded;
    platform::dispatch::TaskThreads installations;
    // The runner ignores the limit it is given, so the 90 passed below becomes 0.1 and the test
    // stays short.
    SpeechAnalyzerRecognition recognition(platform, installations, [&](double, auto onFinished, auto operation) {
        return service.withRecognitionDeadline(
            0.1,
            [&, onFinished](std::stop_token stop) {
                onFinished(stop);
                operationEnded.set();
            },
            operation);
    });
    EXPECT_EQ(caseOf([&] { recognition.runSpeechTranscriber("/take.caf", "de-DE", {}, 90); }),
              TranscriptionError::Case::timedOut);
    // The clean-up is still held, so a new operation is refused at once instead of waiting for its
    // 60 seconds.
    EXPECT_EQ(
        caseOf([&] { service.withRecognitionDeadline(60, {}, [](std::stop_token) { return std::string("x"); }); }),
        TranscriptionError::Case::previousOperationStillStopping);
    EXPECT_FALSE(operationEnded.isSet());
    // This must come before the wait below, since the operation cannot end while its clean-up is
    // held.
    platform->script.cleanupMayEnd.set();
    operationEnded.wait();
    EXPECT_EQ(platform->script.cancelAndFinishCalls, 1);
}

TEST(SpeechAnalyzerRecognition, AssetInstallationOverItsLimitTimesOutAndCancelsTheProgress) {
    auto platform = std::make_shared<FakePlatform>();
    platform->status[SpeechTranscriberKind::speech] = SpeechAssetStatus::downloading;
    // The installation would now take 10 s against a limit of 0.05 s, so the limit passes first.
    platform->request->hold = true;
    std::atomic<int> recognitions = 0;
    platform::dispatch::TaskThreads installations;
    SpeechAnalyzerRecognition recognition(
        platform, installations,
        [&](double, auto, auto) {
            ++recognitions;
            return std::string();
        },
        0.05);
    EXPECT_EQ(caseOf([&] { recognition.runSpeechTranscriber("/take.caf", "de-DE", {}, 90); }),
              TranscriptionError::Case::assetInstallationTimedOut);
    EXPECT_TRUE(platform->request->progressCancelled);
    // The runner must not be reached when the asset could not be installed.
    EXPECT_EQ(recognitions, 0);
}

} // namespace
} // namespace velmora
