/*
 * Checks how one recognition run turns recognizer callbacks into a text or an exception. Each
 * fake-driven test owns a Script that the factory, the recognizer and its task share by reference,
 * so it has to outlive the operation. run() leads to a factory call, the recognizer replays the
 * scripted deliveries to the handler, and the task it returns records its cancellation in the same
 * Script. Two tests leave the factory out and so use the default recognizer, and the last one
 * checks the contextual strings on their own.
 */
#include "Velmora/Transcription/LegacySpeechRecognitionOperation.h"

#include "Velmora/Domain/CancellationError.h"
#include "Velmora/Domain/TranscriptionError.h"
#include "Velmora/Transcription/SpeechContextualStrings.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>

namespace velmora {
namespace {

using namespace platform::speech;
using namespace std::chrono_literals;

// A recognizer whose task delivers what the test scripts, on a thread of its
// own, and records what it was asked for.
struct Script {
    // Passed to the handler in this order. One side of each pair is empty: a null exception
    // pointer beside a result, or nullopt beside an error.
    std::vector<std::pair<std::optional<SpeechRecognitionResult>, std::exception_ptr>> deliveries;
    // When set, the recognizer delivers nothing, so only a stop request can end the run.
    bool holdUntilCancelled = false;
    std::atomic<int> recognizersMade = 0;
    std::atomic<bool> taskCancelled = false;
    std::vector<std::string> contextualStrings;
    // Set from inside recognitionTask. A promise takes a value once, so a Script that holds serves
    // a single recognition; a second one would throw std::future_error.
    std::promise<void> started;
};

class FakeTask : public SpeechRecognitionTask {
public:
    explicit FakeTask(Script& script) : script_(script) {}
    // Records the call and delivers no callback, so a cancelled run has to end without hearing
    // from the recognizer.
    void cancel() override { script_.taskCancelled = true; }

private:
    Script& script_;
};

class FakeRecognizer : public SpeechRecognizer {
public:
    explicit FakeRecognizer(Script& script) : script_(script) {}
    bool supportsOnDeviceRecognition() const override { return true; }
    bool isAvailable() const override { return true; }
    std::unique_ptr<SpeechRecognitionTask> recognitionTask(const SpeechURLRecognitionRequest& request,
                                                           ResultHandler handler) override {
        // Checked on each request the fakes receive: recognition stays on the device, partial
        // results are not asked for, and punctuation is.
        EXPECT_TRUE(request.requiresOnDeviceRecognition);
        EXPECT_FALSE(request.shouldReportPartialResults);
        EXPECT_TRUE(request.addsPunctuation);
        script_.contextualStrings = request.contextualStrings;
        if (script_.holdUntilCancelled) {
            script_.started.set_value();
        } else {
            // Joined before the task is returned, so the callbacks have come, on another thread,
            // before the caller holds a task. An operation that kept a lock its handler needs
            // across this call would hang here.
            std::thread([&script = script_, handler] {
                for (const auto& [result, error] : script.deliveries) handler(result, error);
            }).join();
        }
        return std::make_unique<FakeTask>(script_);
    }

private:
    Script& script_;
};

LegacySpeechRecognitionOperation::RecognizerFactory fakeFactory(Script& script) {
    return [&script](const std::string&) -> std::unique_ptr<SpeechRecognizer> {
        ++script.recognizersMade;
        return std::make_unique<FakeRecognizer>(script);
    };
}

SpeechRecognitionResult finalResult(std::string text) {
    return {true, std::move(text)};
}

TEST(LegacySpeechRecognitionOperation, ReturnsTheTrimmedFinalTextAndIgnoresLaterCallbacks) {
    Script script;
    // A partial result, two finals and an error: the partial must not end the run, the first final
    // does, and the two deliveries after it must change nothing.
    script.deliveries = {{SpeechRecognitionResult{false, "Hal"}, nullptr},
                         {finalResult("  Hallo Welt\n"), nullptr},
                         {finalResult("später"), nullptr},
                         {std::nullopt, std::make_exception_ptr(std::runtime_error("late"))}};
    // The three spellings differ only in case and outer spaces, so the request carries just the
    // first, "Foo".
    LegacySpeechRecognitionOperation operation("/nowhere.caf", "en-US", {"Foo", " foo ", "FOO"}, fakeFactory(script));
    EXPECT_EQ(operation.run(), "Hallo Welt");
    EXPECT_EQ(script.contextualStrings, std::vector<std::string>{"Foo"});
    // The fake delivers before it hands its task over: a task that arrives
    // after the end is cancelled at once.
    EXPECT_TRUE(script.taskCancelled);
}

TEST(LegacySpeechRecognitionOperation, BlankFinalIsAnEmptyResultAndRecognizerErrorsPassUnchanged) {
    Script blank;
    // Nothing is left after trimming, so the run throws emptyResult instead of returning an empty
    // string.
    blank.deliveries = {{finalResult(" \n\t "), nullptr}};
    try {
        LegacySpeechRecognitionOperation("/a.caf", "en-US", {}, fakeFactory(blank)).run();
        FAIL();
    } catch (const TranscriptionError& error) {
        EXPECT_EQ(error.errorCase(), TranscriptionError::Case::emptyResult);
    }
    Script failing;
    failing.deliveries = {{std::nullopt, std::make_exception_ptr(SpeechRecognitionError("decoder broke"))}};
    try {
        LegacySpeechRecognitionOperation("/a.caf", "en-US", {}, fakeFactory(failing)).run();
        FAIL();
    } catch (const SpeechRecognitionError& error) {
        // Type and message arrive as delivered, not wrapped in a TranscriptionError.
        EXPECT_STREQ(error.what(), "decoder broke");
    }
}

TEST(LegacySpeechRecognitionOperation, PreCancelledCallerCreatesNoRecognizer) {
    Script script;
    std::stop_source stop;
    stop.request_stop();
    LegacySpeechRecognitionOperation operation("/a.caf", "en-US", {}, fakeFactory(script));
    EXPECT_THROW(operation.run(stop.get_token()), CancellationError);
    // The count stays at zero, so neither the constructor nor a run with a stopped token calls the
    // factory.
    EXPECT_EQ(script.recognizersMade, 0);
}

TEST(LegacySpeechRecognitionOperation, CancellationWhileRecognisingCancelsTheTask) {
    Script script;
    script.holdUntilCancelled = true;
    auto started = script.started.get_future();
    std::stop_source stop;
    LegacySpeechRecognitionOperation operation("/a.caf", "en-US", {}, fakeFactory(script));
    auto result = std::async(std::launch::async, [&] { return operation.run(stop.get_token()); });
    started.wait();
    // started is set before recognitionTask returns, so the pause gives the operation time to take
    // over the task before the stop arrives.
    std::this_thread::sleep_for(10ms);
    stop.request_stop();
    EXPECT_THROW(result.get(), CancellationError);
    EXPECT_TRUE(script.taskCancelled);
}

TEST(LegacySpeechRecognitionOperation, LocalesWithoutAModelAreUnavailableWithTheIdentifierAsGiven) {
    // No factory is passed here. The error has to carry the caller's spelling, so "de_AT" keeps
    // its underscore.
    for (const char* identifier : {"de_AT", "fr-CA", "ja-JP"}) {
        try {
            LegacySpeechRecognitionOperation("/a.caf", identifier, {}).run();
            ADD_FAILURE() << identifier;
        } catch (const TranscriptionError& error) {
            EXPECT_EQ(error.errorCase(), TranscriptionError::Case::onDeviceRecognitionUnavailable);
            EXPECT_EQ(error.localeIdentifier(), identifier);
        }
    }
}

// The real recognizer through the service: a spoken English sentence comes
// back as text.
TEST(LegacySpeechRecognitionOperation, ServiceRecognisesSpokenEnglishWithTheDesktopRecognizer) {
    platform::testing::TemporaryDirectory folder;
    const auto file = folder / "spoken.wav";
    // Needs espeak-ng on the machine; without it the test ends here with a failure.
    ASSERT_EQ(std::system(("espeak-ng -v en-us -w '" + file.string() + "' 'please open the window'").c_str()), 0);
    // Asks for some text and not for the exact sentence, which depends on the recognizer's model.
    EXPECT_FALSE(LegacySpeechRecognitionOperation(file, "en-US", {"Velmora"}).run().empty());
}

TEST(SpeechContextualStrings, NormalisesDropsCaseDuplicatesAndKeepsTheLastHundred) {
    EXPECT_EQ(speechContextualStrings({"Foo", " foo ", "FOO"}), std::vector<std::string>{"Foo"});
    // Inner runs of spaces shrink to one and blank entries go. "Straße" and "STRASSE" count as the
    // same word, so the comparison treats ß as ss, and the first spelling stays.
    EXPECT_EQ(speechContextualStrings({"two   words", " \n ", "Straße", "STRASSE"}),
              (std::vector<std::string>{"two words", "Straße"}));
    EXPECT_TRUE(speechContextualStrings({}).empty());
    std::vector<std::string> many;
    // With 150 words and a limit of 100, word0 to word49 fall out at the front and the rest keep
    // their order.
    for (int i = 0; i < 150; ++i) many.push_back("word" + std::to_string(i));
    const auto strings = speechContextualStrings(many);
    ASSERT_EQ(strings.size(), 100u);
    EXPECT_EQ(strings.front(), "word50");
    EXPECT_EQ(strings.back(), "word149");
}

} // namespace
} // namespace velmora
