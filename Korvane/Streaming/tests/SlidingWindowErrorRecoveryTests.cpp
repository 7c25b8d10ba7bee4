/*
 * Checks what error recovery logs for each kind of failure and when it replaces the decoder state.
 * A used state with two layers and a remembered token goes in together with a recognizer whose
 * model needs one layer, so a replaced state can be told from an untouched one by both marks. The
 * table of failures is run twice, first for the effect on the state and then under journal capture
 * for the lines, because the capture may be unavailable and the state checks should run
 * regardless.
 */
#include "Korvane/ASR/AsrManager.h"
#include "Korvane/ASR/testing/LevelCodedFrontEnd.h"
#include "Korvane/Streaming/SlidingWindowAsrError.h"
#include "Korvane/Streaming/SlidingWindowErrorRecovery.h"
#include "platform/log/testing/JournalCapture.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using korvane::AppLogger;
using korvane::AsrManager;
using korvane::AsrModelVersion;
using korvane::SlidingWindowAsrError;
using korvane::SlidingWindowErrorRecovery;
using korvane::TdtDecoderState;
using platform::log::testing::captureJournal;

namespace {

const std::string resetLine = "Successfully reset decoder state during error recovery";

// Keeps the entries of the category that logger_ writes under, in their captured order, so lines
// logged by other parts stay out of the comparison.
std::vector<std::string> messagesOf(const platform::log::testing::JournalCapture& capture) {
    std::vector<std::string> messages;
    for (auto entry : capture.entries)
        if (entry["LOG_CATEGORY"] == "SlidingWindowASR") messages.push_back(entry["MESSAGE"]);
    return messages;
}

// A state the recovery would not make: one that was used.
std::optional<TdtDecoderState> usedState() {
    // Two layers differ from the single layer of the fixture's model, and token 42 differs from
    // the empty lastToken of a new state.
    std::optional<TdtDecoderState> state(TdtDecoderState(2));
    state->lastToken = 42;
    return state;
}

// The layer count is the first dimension of the hidden state, which must be present.
std::int64_t layersOf(const TdtDecoderState& state) {
    return state.hiddenState->shape().at(0);
}

// A recognizer with a loaded model set of the one version whose decoder
// state has a single layer.
class SlidingWindowErrorRecoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        manager_ = std::make_unique<AsrManager>();
        manager_->loadModels(korvane::testing::writeLevelCodedSet(folder_.path(), AsrModelVersion::tdtCtc110m,
                                                                  {{0, "\u2581a"}}, nullptr));
    }

    // Declared before manager_, so the recognizer is destroyed before the folder its models were
    // written to.
    platform::testing::TemporaryDirectory folder_;
    std::unique_ptr<AsrManager> manager_;
    AppLogger logger_{"SlidingWindowASR"};
};

TEST_F(SlidingWindowErrorRecoveryTest, EachFailureLogsItsLineAndOnlyModelFailuresResetTheDecoder) {
    // Serves both as the cause inside the wrapped errors, whose messages end in its text, and bare
    // as the failure of another type in the last case.
    const auto cause = std::make_exception_ptr(std::runtime_error("joint failed"));
    struct Case {
        std::exception_ptr error;
        std::vector<std::string> lines;
        bool resets;
    };
    const std::vector<Case> cases = {
        {std::make_exception_ptr(SlidingWindowAsrError::audioBufferProcessingFailed(cause)),
         {"Attempting error recovery for: Audio buffer processing failed: joint failed",
          "Recovering from audio buffer error"},
         false},
        {std::make_exception_ptr(SlidingWindowAsrError::audioConversionFailed(cause)),
         {"Attempting error recovery for: Audio conversion failed: joint failed",
          "Recovering from audio conversion error"},
         false},
        {std::make_exception_ptr(SlidingWindowAsrError::modelProcessingFailed(cause)),
         {"Attempting error recovery for: Model processing failed: joint failed",
          "Recovering from model processing error - resetting decoder state", resetLine},
         true},
        {std::make_exception_ptr(SlidingWindowAsrError::invalidConfiguration("chunk")),
         {"Attempting error recovery for: Invalid configuration: chunk",
          "Configuration error cannot be recovered automatically"},
         false},
        {std::make_exception_ptr(SlidingWindowAsrError::bufferOverflow()),
         {"Attempting error recovery for: Audio buffer overflow occurred", "Buffer overflow handled automatically"},
         false},
        {std::make_exception_ptr(SlidingWindowAsrError::modelsNotLoaded()),
         {"Attempting error recovery for: ASR models have not been loaded",
          "Models not loaded - cannot recover automatically"},
         false},
        {std::make_exception_ptr(SlidingWindowAsrError::streamAlreadyExists(korvane::AudioSource::microphone)),
         {"Attempting error recovery for: A stream already exists for source: microphone",
          "Stream already exists - cannot recover automatically"},
         false},
        // A failure of any other type may have come from the middle of a
        // decode.
        {cause, {"Attempting error recovery for: joint failed", resetLine}, true},
    };
    for (const Case& c : cases) {
        // A fresh state for each case, so that a reset in one cannot hide a missing or an unwanted
        // one in the next.
        std::optional<TdtDecoderState> state = usedState();
        SlidingWindowErrorRecovery::attemptErrorRecovery(c.error, manager_.get(), state, logger_);
        ASSERT_TRUE(state);
        // A reset shows in both marks: the layers go from 2 to the model's 1 and the token is
        // gone. Without one, both must be as they were.
        if (c.resets) {
            EXPECT_EQ(layersOf(*state), 1) << c.lines.front();
            EXPECT_FALSE(state->lastToken) << c.lines.front();
        } else {
            EXPECT_EQ(layersOf(*state), 2) << c.lines.front();
            EXPECT_EQ(state->lastToken, 42) << c.lines.front();
        }
    }

    // The states are made anew and not looked at in this pass; only the lines count.
    const auto capture = captureJournal([&] {
        for (const Case& c : cases) {
            std::optional<TdtDecoderState> state = usedState();
            SlidingWindowErrorRecovery::attemptErrorRecovery(c.error, manager_.get(), state, logger_);
        }
    });
    if (!capture) GTEST_SKIP() << "no private mount namespace for a journal socket";
    std::vector<std::string> expected;
    // The lines of all cases are joined in table order, 17 in total, and compared as one list, so
    // an extra, missing or misplaced line fails the test.
    for (const Case& c : cases) expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(messagesOf(*capture), expected);
}

TEST_F(SlidingWindowErrorRecoveryTest, DecoderLayersFollowTheLoadedModel) {
    const auto failure = std::make_exception_ptr(SlidingWindowAsrError::modelProcessingFailed(nullptr));

    // A recognizer without models gets the two-layer state of the others.
    AsrManager unloaded;
    std::optional<TdtDecoderState> state = usedState();
    // usedState already has two layers, which would make the check below pass without any reset.
    // Starting from one layer proves that the hidden state was replaced.
    state->hiddenState = TdtDecoderState(1).hiddenState;
    SlidingWindowErrorRecovery::attemptErrorRecovery(failure, &unloaded, state, logger_);
    EXPECT_EQ(layersOf(*state), 2);
    EXPECT_FALSE(state->lastToken);

    // Without a recognizer nothing changes, and no state is made either.
    state = usedState();
    // Even a model failure, which otherwise resets the decoder, leaves token 42 in place when the
    // recognizer is null.
    SlidingWindowErrorRecovery::attemptErrorRecovery(failure, nullptr, state, logger_);
    EXPECT_EQ(state->lastToken, 42);
    std::optional<TdtDecoderState> none;
    SlidingWindowErrorRecovery::resetDecoderForRecovery(nullptr, none, logger_);
    EXPECT_FALSE(none);
    // With a recognizer, the reset fills an empty optional instead of requiring a state to be
    // there, and takes the layer count from the loaded model.
    SlidingWindowErrorRecovery::resetDecoderForRecovery(manager_.get(), none, logger_);
    ASSERT_TRUE(none);
    EXPECT_EQ(layersOf(*none), 1);
}

} // namespace
