#include "platform/speech/SpeechRecognizer.h"

#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/ThreadWaits.h"
#include "platform/testing/Waiting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>

namespace platform::speech {
namespace {

using namespace std::chrono_literals;

struct Delivery {
    std::optional<SpeechRecognitionResult> result;
    std::exception_ptr error;
};

Delivery recognize(const std::filesystem::path& file) {
    auto recognizer = SpeechRecognizer::make("en-US");
    EXPECT_TRUE(recognizer);
    auto delivered = std::make_shared<std::promise<Delivery>>();
    auto future = delivered->get_future();
    auto task = recognizer->recognitionTask(SpeechURLRecognitionRequest(file),
                                            [delivered](const auto& result, std::exception_ptr error) {
                                                delivered->set_value({result, error});
                                            });
    EXPECT_EQ(future.wait_for(120s), std::future_status::ready);
    return future.get();
}

TEST(SpeechRecognizer, OffersUnitedStatesEnglishOnDeviceOnly) {
    for (const char* identifier : {"en-US", "en_US", "en", "EN-us"}) {
        auto recognizer = SpeechRecognizer::make(identifier);
        ASSERT_TRUE(recognizer) << identifier;
        EXPECT_TRUE(recognizer->supportsOnDeviceRecognition());
        EXPECT_TRUE(recognizer->isAvailable());
    }
    for (const char* identifier : {"de-DE", "en-GB", "fr", ""})
        EXPECT_FALSE(SpeechRecognizer::make(identifier)) << identifier;
    EXPECT_EQ(SpeechRecognizer::authorizationStatus(), SpeechRecognizerAuthorizationStatus::authorized);
}

// Synthetic speech is recognised only roughly: what matters is that a final
// text comes back.
TEST(SpeechRecognizer, RecognisesASpokenSentenceInAFile) {
    testing::TemporaryDirectory folder;
    const auto file = folder / "sentence.wav";
    const int status = std::system(("espeak-ng -v en-us -s 140 -w '" + file.string() +
                                    "' 'hello world, this is a short test of speech recognition'")
                                       .c_str());
    ASSERT_EQ(status, 0);
    const auto delivered = recognize(file);
    ASSERT_FALSE(delivered.error);
    ASSERT_TRUE(delivered.result);
    EXPECT_TRUE(delivered.result->isFinal);
    EXPECT_FALSE(delivered.result->formattedString.empty());
}

TEST(SpeechRecognizer, UnreadableFileIsReportedAsAnError) {
    testing::TemporaryDirectory folder;
    std::ofstream(folder / "broken.wav") << "no audio here";
    const auto delivered = recognize(folder / "broken.wav");
    EXPECT_FALSE(delivered.result);
    EXPECT_TRUE(delivered.error);
}

// A recognizer let go in the middle of a long recognition ends it: its
// thread is gone soon after, and its handler is never called.
TEST(SpeechRecognizer, ARecognizerLetGoEndsItsRecognition) {
    testing::TemporaryDirectory folder;
    const auto file = folder / "long.wav";
    std::string text;
    for (int i = 0; i < 12; ++i) text += "this is one of many sentences of a long dictation. ";
    ASSERT_EQ(std::system(("espeak-ng -v en-us -s 140 -w '" + file.string() + "' '" + text + "'").c_str()), 0);
    const auto before = platform::testing::threadsOfThisProcess();
    auto called = std::make_shared<std::atomic<bool>>(false);
    auto recognizer = SpeechRecognizer::make("en-US");
    ASSERT_TRUE(recognizer);
    auto task = recognizer->recognitionTask(SpeechURLRecognitionRequest(file),
                                            [called](const auto&, std::exception_ptr) { *called = true; });
    recognizer.reset();
    EXPECT_FALSE(*called);
    EXPECT_TRUE(
        platform::testing::eventually([&] { return platform::testing::threadsStartedSince(before).empty(); }, 1s))
        << "the recognition runs on";
    task.reset();
    EXPECT_FALSE(*called);
}

} // namespace
} // namespace platform::speech
