/*
 * Checks what AsrManager does around the inference: which models it needs, what a set brings
 * along, what clones, cleanup and reset keep or drop, and how long audio reports progress. The
 * models are mostly one tiny bundle used in all roles and not run; the short-audio test uses a
 * scripted set instead. Long audio goes to a handler that the test installs, so the test decides
 * what is reported and how the call ends. A progress stream belongs to one session, so tests take
 * it before they transcribe.
 */
#include "Korvane/ASR/ASRError.h"
#include "Korvane/ASR/AsrManager.h"
#include "Korvane/Audio/ArrayAudioSampleSource.h"
#include "Korvane/ML/MLArrayCache.h"
#include "ScriptedRecognizer.h"
#include "TinyModelBundles.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <stop_token>
#include <thread>

using korvane::ASRConfig;
using korvane::ASRError;
using korvane::AsrManager;
using korvane::AsrModels;
using korvane::AsrModelVersion;
using korvane::ASRResult;
using korvane::EncoderLadderFunction;
using korvane::ProgressStream;
using korvane::sharedMLArrayCache;
using korvane::TdtDecoderState;
using korvane::TokenVocabulary;
using korvane::testing::helloWorldVocabulary;
using korvane::testing::journalMessages;
using korvane::testing::loadModel;
using korvane::testing::valuesToEnd;
using korvane::testing::wordMark;
using platform::coreml::MLMultiArrayDataType;
using platform::testing::TemporaryDirectory;

namespace {

// One tiny model that stands in for every model of a set whose models
// never run.
class TinySets {
public:
    TinySets() : model_(loadModel(korvane::testing::writeTinyBundle(folder_.path(), "Tiny.mlmodelc"))) {}

    const AsrModels::Model& model() const { return model_; }

    AsrModels set(AsrModelVersion version, bool withEncoder = true,
                  TokenVocabulary vocabulary = helloWorldVocabulary()) const {
        // Without an encoder the set has no ladder either. All roles share one model handle, so
        // tests can check by pointer that a manager holds what it was given.
        std::vector<EncoderLadderFunction> ladder;
        if (withEncoder) ladder = {{5.0, 501, model_}, {10.0, 1001, model_}};
        return AsrModels(withEncoder ? model_ : nullptr, model_, model_, model_, nullptr, std::move(ladder), {},
                         std::move(vocabulary), version);
    }

private:
    // Declared before model_, because the constructor writes the bundle into this folder and loads
    // it while initialising model_.
    TemporaryDirectory folder_;
    AsrModels::Model model_;
};

ASRConfig configWithMelContext(std::optional<bool> melContext) {
    ASRConfig config;
    config.melChunkContextOverride = melContext;
    return config;
}

ASRResult resultWithText(std::string text) {
    ASRResult result;
    result.text = std::move(text);
    return result;
}

// The values the stream holds now, without waiting for more.
std::vector<double> drain(const ProgressStream& stream) {
    std::vector<double> values;
    std::stop_source stopped;
    // The stop is requested before the first read, so next hands over what is buffered and then
    // ends instead of waiting.
    stopped.request_stop();
    while (auto value = stream.next(stopped.get_token())) values.push_back(*value);
    return values;
}

// The stream's values to its end, which must already have come.
std::vector<float> seconds(double duration) {
    // At 16000 samples a second, seconds(20) gives 320000 samples, more than one 240000 window,
    // while seconds(10) gives 160000 and fits.
    return std::vector<float>(static_cast<std::size_t>(duration * 16000), 0.1f);
}

} // namespace

TEST(AsrManagerRecognizerTest, WithoutModelsItIsUnavailableAndDefaultsToTwoLayers) {
    AsrManager manager;
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(manager.decoderLayerCount(), 2);
    EXPECT_EQ(manager.modelVersion(), std::nullopt);
    EXPECT_TRUE(manager.melChunkContext());
    EXPECT_FALSE(manager.hasEncoderLadder());
    EXPECT_TRUE(manager.encoderLadderSeconds().empty());
    EXPECT_EQ(manager.makeWorkerClone(), nullptr);
    EXPECT_EQ(manager.parallelChunkConcurrency(), 4);
    EXPECT_FALSE(manager.dualDecodeArbitration());
    EXPECT_TRUE(manager.seamGapRepair());
    EXPECT_TRUE(manager.seamTimingRealignment());
    EXPECT_EQ(manager.seamGapRepairMinGapSeconds(), 0.5);

    TdtDecoderState state(2);
    // Both calls must report the missing models. The path does not exist either, so the first call
    // shows that the models are checked before a missing file is reported.
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { manager.transcribeDiskBacked("/nonexistent/audio.wav", state); },
             [&] { manager.transcribe(seconds(1), state); },
         }) {
        try {
            call();
            ADD_FAILURE() << "no failure";
        } catch (const ASRError& error) {
            EXPECT_EQ(error.kind(), ASRError::Kind::notInitialized);
        }
    }
}

TEST(AsrManagerRecognizerTest, AvailabilityFollowsTheModelsTheVersionNeeds) {
    const TinySets sets;
    struct Case {
        std::string name;
        std::function<void(AsrManager&)> install;
        bool available;
        int layers;
    };
    // tdtCtc110m is available without a separate encoder and has one decoder layer; v3 has two and
    // is not available without its encoder.
    const std::vector<Case> cases{
        {"tdtCtc110m without encoder",
         [&](AsrManager& m) { m.loadModels(sets.set(AsrModelVersion::tdtCtc110m, false)); }, true, 1},
        {"v3 without encoder", [&](AsrManager& m) { m.loadModels(sets.set(AsrModelVersion::v3, false)); }, false, 2},
        {"v3", [&](AsrManager& m) { m.loadModels(sets.set(AsrModelVersion::v3)); }, true, 2},
        {"tdtJa", [&](AsrManager& m) { m.loadModels(sets.set(AsrModelVersion::tdtJa)); }, true, 2},
        {"fields without a set",
         [&](AsrManager& m) {
             // No encoder is installed, yet the manager counts as available: with no set there is
             // no version that asks for one, and the layer count stays at 2.
             m.setPreprocessorModel(sets.model());
             m.setDecoderModel(sets.model());
             m.setJointModel(sets.model());
         },
         true, 2},
        {"fields without a joint",
         [&](AsrManager& m) {
             // The encoder does not replace the missing joint, which is needed here.
             m.setPreprocessorModel(sets.model());
             m.setEncoderModel(sets.model());
             m.setDecoderModel(sets.model());
         },
         false, 2},
    };
    for (const Case& test : cases) {
        AsrManager manager;
        test.install(manager);
        EXPECT_EQ(manager.isAvailable(), test.available) << test.name;
        EXPECT_EQ(manager.decoderLayerCount(), test.layers) << test.name;
    }
}

TEST(AsrManagerRecognizerTest, MelChunkContextFollowsTheVersionUnlessOverridden) {
    const TinySets sets;
    struct Case {
        std::optional<AsrModelVersion> version;
        std::optional<bool> override;
        bool melContext;
    };
    // The first six cases have no override: v3, ultra and tdtJa turn the mel context off, and a
    // manager without models leaves it on. In the last three the override wins in both directions.
    const std::vector<Case> cases{
        {std::nullopt, std::nullopt, true},
        {AsrModelVersion::v2, std::nullopt, true},
        {AsrModelVersion::tdtCtc110m, std::nullopt, true},
        {AsrModelVersion::v3, std::nullopt, false},
        {AsrModelVersion::ultra, std::nullopt, false},
        {AsrModelVersion::tdtJa, std::nullopt, false},
        {AsrModelVersion::v3, true, true},
        {AsrModelVersion::v2, false, false},
        {std::nullopt, false, false},
    };
    for (const Case& test : cases) {
        std::optional<AsrModels> models;
        if (test.version) models = sets.set(*test.version);
        const AsrManager manager(configWithMelContext(test.override), models);
        EXPECT_EQ(manager.melChunkContext(), test.melContext)
            << (test.version ? static_cast<int>(*test.version) : -1) << " " << test.override.value_or(2);
        EXPECT_EQ(manager.modelVersion(), test.version);
    }
}

TEST(AsrManagerRecognizerTest, ASetBringsItsModelsLadderVocabularyAndPunctuation) {
    const TinySets sets;
    TokenVocabulary vocabulary = helloWorldVocabulary();
    // Punctuation is recognised with or without the word mark, but as a single sign: 10 and 11
    // qualify and the two dots at 12 do not.
    vocabulary[10] = wordMark + ".";
    vocabulary[11] = "?";
    vocabulary[12] = "..";
    AsrManager manager;
    // Before a set is loaded three fixed ids stand in. Loading replaces them with the ids found in
    // the vocabulary and does not add to them.
    EXPECT_EQ(manager.punctuationTokenIds(), (std::set<int>{7883, 7956, 8020}));
    manager.loadModels(sets.set(AsrModelVersion::v3, true, vocabulary));
    EXPECT_TRUE(manager.isAvailable());
    EXPECT_EQ(manager.vocabulary(), vocabulary);
    EXPECT_EQ(manager.punctuationTokenIds(), (std::set<int>{10, 11}));
    EXPECT_EQ(manager.preprocessorModel(), sets.model());
    EXPECT_EQ(manager.encoderModel(), sets.model());
    EXPECT_EQ(manager.encoderLadderSeconds(), (std::vector<double>{5.0, 10.0}));
    EXPECT_EQ(manager.asrModels()->version(), AsrModelVersion::v3);
}

TEST(AsrManagerRecognizerTest, ClonesShareTheLoadedModelsAndNothingElse) {
    const TinySets sets;
    AsrManager manager(ASRConfig{}, sets.set(AsrModelVersion::v2));
    // Counts calls of the original's handler. The clone's report further down would raise it if
    // clones took the handler along.
    int reports = 0;
    manager.setWindowHandler([&](const AsrManager::WindowProgress&) { ++reports; });

    const auto clone = manager.makeWorkerClone();
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->config(), manager.config());
    EXPECT_EQ(clone->preprocessorModel(), manager.preprocessorModel());
    EXPECT_EQ(clone->encoderModel(), manager.encoderModel());
    EXPECT_EQ(clone->decoderModel(), manager.decoderModel());
    EXPECT_EQ(clone->jointModel(), manager.jointModel());
    ASSERT_EQ(clone->encoderLadder().size(), 2u);
    EXPECT_EQ(clone->encoderLadder()[0].model, manager.encoderLadder()[0].model);
    EXPECT_EQ(clone->vocabulary(), manager.vocabulary());
    EXPECT_EQ(clone->modelVersion(), AsrModelVersion::v2);
    EXPECT_TRUE(clone->isAvailable());
    // Prediction options and progress stream are separate objects per recognizer, while the models
    // above are the same handles.
    EXPECT_NE(clone->predictionOptions(), manager.predictionOptions());
    EXPECT_FALSE(clone->transcriptionProgressStream() == manager.transcriptionProgressStream());
    clone->reportWindow(0, 1, 0, 10, {1});
    EXPECT_EQ(reports, 0);

    // Models assigned one by one record no set to clone.
    AsrManager assembled;
    assembled.setPreprocessorModel(sets.model());
    assembled.setDecoderModel(sets.model());
    assembled.setJointModel(sets.model());
    EXPECT_TRUE(assembled.isAvailable());
    // A clone is built from the recorded set, so being available is not enough.
    EXPECT_EQ(assembled.makeWorkerClone(), nullptr);
}

TEST(AsrManagerRecognizerTest, CleanupReleasesTheModelsAndKeepsTheVocabulary) {
    const TinySets sets;
    TokenVocabulary vocabulary = helloWorldVocabulary();
    vocabulary[10] = "!";
    AsrManager manager(ASRConfig{}, sets.set(AsrModelVersion::v3, true, vocabulary));
    manager.cleanup();
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(manager.asrModels(), std::nullopt);
    EXPECT_EQ(manager.preprocessorModel(), nullptr);
    EXPECT_EQ(manager.encoderModel(), nullptr);
    EXPECT_EQ(manager.decoderModel(), nullptr);
    EXPECT_EQ(manager.jointModel(), nullptr);
    EXPECT_FALSE(manager.hasEncoderLadder());
    // Vocabulary and punctuation ids outlive the models they came with.
    EXPECT_EQ(manager.vocabulary(), vocabulary);
    EXPECT_EQ(manager.punctuationTokenIds(), (std::set<int>{10}));
    // Cleanup also drops the window arrays from the shared cache, which other recognizers use too.
    EXPECT_EQ(sharedMLArrayCache().cachedCount({1, 240000}, MLMultiArrayDataType::float32), 0u);
    EXPECT_EQ(manager.makeWorkerClone(), nullptr);

    manager.loadModels(sets.set(AsrModelVersion::v3));
    EXPECT_TRUE(manager.isAvailable());

    auto capture = platform::log::testing::captureJournal([&] {
        manager.cleanup();
        manager.loadModels(sets.set(AsrModelVersion::v3));
    });
    if (!capture) GTEST_SKIP() << "no private mount namespace for a journal socket";
    EXPECT_EQ(journalMessages(*capture, "ASR"),
              (std::vector<std::string>{"AsrManager resources cleaned up", "Loading AsrManager with provided models",
                                        "AsrManager loaded successfully with provided models"}));
}

TEST(AsrManagerRecognizerTest, CreationAndResetFillAndEmptyTheSharedArrayCache) {
    // Arrays left by earlier tests would add to the counts, so the cache starts empty and the
    // fives come from the constructor alone.
    sharedMLArrayCache().clear();
    AsrManager manager;
    EXPECT_EQ(sharedMLArrayCache().cachedCount({1, 240000}, MLMultiArrayDataType::float32), 5u);
    EXPECT_EQ(sharedMLArrayCache().cachedCount({1}, MLMultiArrayDataType::int32), 5u);
    EXPECT_EQ(sharedMLArrayCache().cachedCount({2, 1, 640}, MLMultiArrayDataType::float32), 5u);
    manager.reset();
    EXPECT_EQ(sharedMLArrayCache().cachedCount({1, 240000}, MLMultiArrayDataType::float32), 0u);
}

TEST(AsrManagerRecognizerTest, TheWindowHandlerGetsEachWindowWithItsSpanAndText) {
    AsrManager manager(ASRConfig{});
    manager.setVocabulary(helloWorldVocabulary());
    // No handler is installed yet, so this report must pass without effect.
    manager.reportWindow(0, 3, 0, 10, {1, 2});

    std::vector<AsrManager::WindowProgress> reports;
    manager.setWindowHandler([&](const AsrManager::WindowProgress& progress) { reports.push_back(progress); });
    // A frame lasts 0.08 s, so frames 161 and 347 become 12.88 s and 27.76 s. The text is built
    // from the token ids through the vocabulary.
    manager.reportWindow(2, 5, 161, 347, {1, 2, 4, 3});
    manager.setWindowHandler(nullptr);
    manager.reportWindow(3, 5, 322, 375, {5});

    // One of three reports: the first came before the handler, the last after nullptr had removed
    // it.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].index, 2);
    EXPECT_EQ(reports[0].windowCount, 5);
    EXPECT_DOUBLE_EQ(reports[0].startSeconds, 161 * 0.08);
    EXPECT_DOUBLE_EQ(reports[0].endSeconds, 347 * 0.08);
    EXPECT_EQ(reports[0].text, "hello world");
}

TEST(AsrManagerRecognizerTest, PreprocessorInputUsesACachedSampleArrayAndTheDeclaredLength) {
    AsrManager manager;
    // Taking and returning an array puts one of this shape into the cache, so the loop can expect
    // this very pointer.
    auto cached = sharedMLArrayCache().getArray({1, 3}, MLMultiArrayDataType::float32);
    sharedMLArrayCache().returnArray(cached);

    // Without an actual length the declared length is the sample count, 3. With 2 the array still
    // carries all three samples and just the declared length drops.
    for (const std::optional<std::int64_t> actual : {std::optional<std::int64_t>(), std::optional<std::int64_t>(2)}) {
        const auto input = manager.preparePreprocessorInput(std::vector<float>{0.5f, -0.25f, 0.125f}, actual);
        EXPECT_EQ(input->featureNames(), (std::set<std::string>{"audio_length", "audio_signal"}));
        const auto audio = input->featureValue("audio_signal")->multiArrayValue();
        EXPECT_EQ(audio, cached);
        EXPECT_EQ(audio->value(0), 0.5);
        EXPECT_EQ(audio->value(2), 0.125);
        const auto length = input->featureValue("audio_length")->multiArrayValue();
        EXPECT_EQ(length->dataType(), MLMultiArrayDataType::int32);
        EXPECT_EQ(length->shape(), (std::vector<std::int64_t>{1}));
        EXPECT_EQ(length->value(0), actual.value_or(3));
        // Needed for the second round, which would otherwise find this array still taken.
        sharedMLArrayCache().returnArray(audio);
    }
}

TEST(AsrManagerRecognizerTest, PredictionOptionsAreMadeOnceWithoutBackings) {
    AsrManager manager;
    const auto options = manager.predictionOptions();
    ASSERT_NE(options, nullptr);
    EXPECT_TRUE(options->outputBackings.empty());
    EXPECT_EQ(manager.predictionOptions(), options);
    auto replacement = std::make_shared<platform::coreml::MLPredictionOptions>();
    manager.setPredictionOptions(replacement);
    EXPECT_EQ(manager.predictionOptions(), replacement);
}

// Long audio with a long-audio road that reports progress: a session is
// open, fractions are clamped, and success finishes the stream.
TEST(AsrManagerRecognizerTest, LongAudioProgressFlowsUntilTheCallFinishes) {
    const TinySets sets;
    AsrManager manager(ASRConfig{}, sets.set(AsrModelVersion::v2));
    const ProgressStream stream = manager.transcriptionProgressStream();
    manager.setLongAudioRoad([](AsrManager&, const AsrManager::LongAudioJob& job) {
        // 0.25 passes as it is, 1.7 becomes 1.0 and -0.2 becomes 0.0. The stream does not force
        // the values to rise.
        job.progressHandler(0.25);
        job.progressHandler(1.7);
        job.progressHandler(-0.2);
        return resultWithText("long");
    });
    TdtDecoderState state(2);
    EXPECT_EQ(manager.transcribe(seconds(20), state).text, "long");
    // The leading 0.0 comes from opening the session and the closing 1.0 from finishing it; the
    // three between are the clamped reports.
    EXPECT_EQ(valuesToEnd(stream), (std::vector<double>{0.0, 0.25, 1.0, 0.0, 1.0}));

    // The next long call opens a new session, which starts at 0.
    const ProgressStream next = manager.transcriptionProgressStream();
    EXPECT_FALSE(next == stream);
    manager.transcribe(seconds(20), state);
    EXPECT_EQ(valuesToEnd(next), (std::vector<double>{0.0, 0.25, 1.0, 0.0, 1.0}));
}

TEST(AsrManagerRecognizerTest, AFailingLongCallEndsTheStreamWithItsError) {
    const TinySets sets;
    AsrManager manager(ASRConfig{}, sets.set(AsrModelVersion::v2));
    const ProgressStream stream = manager.transcriptionProgressStream();
    manager.setLongAudioRoad([](AsrManager&, const AsrManager::LongAudioJob& job) -> ASRResult {
        job.progressHandler(0.5);
        throw ASRError::processingFailed("window 3 failed");
    });
    TdtDecoderState state(2);
    EXPECT_THROW(manager.transcribe(seconds(20), state), ASRError);
    // Values sent before the failure are still delivered in order. The error comes with the third
    // read, after 0.0 and 0.5.
    EXPECT_EQ(stream.next(), 0.0);
    EXPECT_EQ(stream.next(), 0.5);
    try {
        stream.next();
        ADD_FAILURE() << "the stream ended without the error";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.localizedDescription(), "ASR processing failed: window 3 failed");
    }
}

TEST(AsrManagerRecognizerTest, AProgressHandlerOutlivingItsRecognizerDoesNothing) {
    const TinySets sets;
    std::function<void(double)> kept;
    {
        AsrManager manager(ASRConfig{}, sets.set(AsrModelVersion::v2));
        manager.setLongAudioRoad([&](AsrManager&, const AsrManager::LongAudioJob& job) {
            // The copy outlives both the call and the manager, which ends with this block.
            kept = job.progressHandler;
            return ASRResult{};
        });
        TdtDecoderState state(2);
        manager.transcribe(seconds(20), state);
    }
    ASSERT_TRUE(kept);
    // The handler must not reach into the destroyed manager; a call that returns quietly is the
    // whole check.
    kept(0.5);
}

// While one transcription runs, the progress stream and the window handler
// can still be reached; nothing waits for the running call's lock.
TEST(AsrManagerRecognizerTest, StreamAndWindowHandlerNeverWaitForARunningTranscription) {
    const TinySets sets;
    AsrManager manager(ASRConfig{}, sets.set(AsrModelVersion::v2));
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    manager.setLongAudioRoad([&](AsrManager&, const AsrManager::LongAudioJob&) {
        // Signals that the transcription is under way, then waits below until the test lets it go.
        // A promise can be set once, so this road may run once.
        entered.set_value();
        released.wait();
        return ASRResult{};
    });
    std::thread transcription([&] {
        TdtDecoderState state(2);
        manager.transcribe(seconds(20), state);
    });
    entered.get_future().wait();

    // Runs on a thread of its own, so that a blocked call shows as a timeout and does not hang the
    // test.
    auto reached = std::async(std::launch::async, [&] {
        manager.setWindowHandler([](const AsrManager::WindowProgress&) {});
        return manager.transcriptionProgressStream();
    });
    const bool answered = reached.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // Release and join come before the assertion: a return from ASSERT_TRUE with the thread still
    // joinable would end the process, and a blocked helper could not finish before the release.
    release.set_value();
    transcription.join();
    ASSERT_TRUE(answered);
    // 0.0 is the value a session opens with; no progress was reported.
    EXPECT_EQ(reached.get().next(), 0.0);
}

TEST(AsrManagerRecognizerTest, ShortAudioReportsNoProgressAndLeavesTheSessionOpen) {
    TemporaryDirectory folder;
    AsrManager manager(ASRConfig{}, korvane::testing::writeScriptedSet(
                                        folder.path(), {.script = korvane::testing::helloWorldScript()}));
    const ProgressStream stream = manager.transcriptionProgressStream();
    bool longRoad = false;
    manager.setLongAudioRoad([&](AsrManager&, const AsrManager::LongAudioJob&) {
        longRoad = true;
        return ASRResult{};
    });
    TdtDecoderState state(2);
    // 10 s fit into one window, so the call runs the scripted models and not the long-audio road.
    EXPECT_EQ(manager.transcribe(seconds(10), state).text, "hello world");
    EXPECT_FALSE(longRoad);
    // Just the opening value, with no closing 1.0. A read to the end would wait here, because the
    // session stays open.
    EXPECT_EQ(drain(stream), (std::vector<double>{0.0}));
    // The same stream comes back, still open for a later long call.
    EXPECT_TRUE(manager.transcriptionProgressStream() == stream);
}
