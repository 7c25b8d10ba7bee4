/*
 * Runs the Canary manager on small scripted models, from single stages up to whole recordings.
 * Audio passes through preprocessor, encoder and decoder context into a greedy loop whose tokens
 * become text. Audio longer than one window is tested in two ways: overlapping windows merged by
 * their tokens, and packs of speech segments joined as text. Models are read from a temporary
 * folder at load time, so a test that changes a bundle builds a second manager to see the change.
 * Sample counts are at 16 kHz, where 240000 samples are one 15 s window.
 */
#include "Korvane/ASR/Canary/CanaryManager.h"

#include "CanaryModelStandIns.h"
#include "Korvane/ASR/ASRError.h"
#include "Korvane/ASR/Canary/CanaryConfig.h"
#include "Korvane/VAD/VadManager.h"
#include "Korvane/VAD/tests/VadModelStandIns.h"
#include "Korvane/tests/FailureDescription.h"
#include "platform/coreml/Float16.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/foundation/FileContents.h"
#include "platform/log/testing/JournalCapture.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::testing::TemporaryDirectory;
using Tokens = std::vector<std::int64_t>;
using testing::describe;

// Holds ten tokens, and that number matters: the scripted projection gives its first answer when
// ten decoder positions are filled. A prompt of another length would enter the script at a later
// step or wait for it.
const std::vector<std::int32_t> standardPrompt(CanaryConfig::promptEnTranscribePnc.begin(),
                                               CanaryConfig::promptEnTranscribePnc.end());

// Without a shape the array is one-dimensional. With one, the values are written by linear index,
// so the product of the dimensions has to match the number of values.
std::shared_ptr<MLMultiArray> floats(const std::vector<float>& values, std::vector<std::int64_t> shape = {}) {
    if (shape.empty()) shape = {static_cast<std::int64_t>(values.size())};
    auto array = std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::float32);
    for (std::size_t i = 0; i < values.size(); ++i) array->setValue(static_cast<std::int64_t>(i), values[i]);
    return array;
}

// A manager over a fresh fp16 folder answering `script`.
struct CanaryFixture {
    // The default decoder has 16 positions, so after the ten tokens of the standard prompt at most
    // six more can be produced.
    explicit CanaryFixture(const Tokens& script, testing::CanaryDecoderShape decoder = {},
                           std::vector<std::int32_t> prompt = standardPrompt) {
        testing::writeCanaryModels(tmp.path(), script, "Encoder", "Decoder", decoder);
        manager =
            std::make_unique<CanaryManager>(CanaryModels::load(tmp.path(), CanaryPrecision::fp16), std::move(prompt));
    }
    // Declared before the manager and therefore destroyed after it, so the folder stays in place
    // as long as the manager that was loaded from it.
    TemporaryDirectory tmp;
    std::unique_ptr<CanaryManager> manager;
};

TEST(CanaryWindowTest, PreprocessorGetsAtMostOneWindowOfSamples) {
    CanaryFixture fixture({3});
    // The journal may be unavailable, and then the warning cannot be checked. The same call is
    // therefore made again below, where length and values are asserted in either case.
    const auto journal = platform::log::testing::captureJournal([&] {
        const auto features = fixture.manager->runPreprocessor(std::vector<float>(240001, 0.25f));
        if (features.melLength->value(0) != 240000) std::abort();
    });
    if (journal) {
        bool warned = false;
        for (const auto& entry : journal->entries)
            if (entry.count("MESSAGE") &&
                entry.at("MESSAGE") == "Audio 240001 samples > 15 s window; truncating to 240000")
                warned = true;
        EXPECT_TRUE(warned);
    }
    const auto full = fixture.manager->runPreprocessor(std::vector<float>(240001, 0.25f));
    EXPECT_EQ(full.melLength->value(0), 240000);
    EXPECT_EQ(full.mel->value(7), 0.25);

    // No samples still make a full input: the window holds zeros and the declared length is 0. The
    // token list is empty because the script answers 3, end of text, at the first step.
    const auto empty = fixture.manager->runPreprocessor({});
    EXPECT_EQ(empty.melLength->value(0), 0);
    EXPECT_EQ(empty.mel->value(0), 0.0);
    EXPECT_EQ(fixture.manager->transcribeWindow({}), Tokens({}));
}

TEST(CanaryWindowTest, EncoderLengthSetsTheMask) {
    CanaryFixture fixture({3});
    const auto mel = floats(std::vector<float>(8, 0.0f), {1, 8});
    struct Case {
        std::int64_t melLength;
        std::int64_t validFrames;
    };
    for (const Case c : {Case{0, 1}, Case{-4, 1}, Case{100, 100}, Case{300, 188}}) {
        const auto encoded = fixture.manager->runEncoder(mel, *floats({static_cast<float>(c.melLength)}));
        EXPECT_EQ(encoded.encoderLength, c.melLength);
        const auto context = CanaryManager::makeDecoderContext(*encoded.encoder, encoded.encoderLength);
        ASSERT_EQ(context.encoderMask->shape(), (std::vector<std::int64_t>{1, 188}));
        for (std::int64_t t = 0; t < 188; ++t)
            ASSERT_EQ(context.encoderMask->value(t), t < c.validFrames ? 1.0 : 0.0) << c.melLength << " frame " << t;
        // The encoder yields [1, channels, frames] and the decoder takes [1, frames, channels], so
        // the context is a transposed copy whose last element sits at 188 * 1024 - 1.
        EXPECT_EQ(context.embeddings->shape(), (std::vector<std::int64_t>{1, 188, 1024}));
        EXPECT_EQ(context.embeddings->value(188 * 1024 - 1), 0.5);
    }

    // Without "encoder_length" every frame is valid.
    TemporaryDirectory other;
    // Only the encoder is replaced; the other bundles stay as the fixture wrote them. The copy
    // needs both options, since a bundle is a folder and one of that name already exists.
    testing::writeCanaryEncoder(other.path(), "Encoder", {.fp16 = true, .withLength = false});
    fs::copy(other / "Encoder.mlmodelc", fixture.tmp / "Encoder.mlmodelc",
             fs::copy_options::overwrite_existing | fs::copy_options::recursive);
    CanaryManager reloaded(CanaryModels::load(fixture.tmp.path(), CanaryPrecision::fp16), standardPrompt);
    // The length 5 has no effect here, because this encoder does not return it, and 188 is
    // reported instead. The output is in half precision, and the context must still read it as
    // 0.5.
    const auto encoded = reloaded.runEncoder(mel, *floats({5}));
    EXPECT_EQ(encoded.encoderLength, 188);
    EXPECT_EQ(encoded.encoder->dataType(), MLMultiArrayDataType::float16);
    const auto context = CanaryManager::makeDecoderContext(*encoded.encoder, encoded.encoderLength);
    EXPECT_EQ(context.embeddings->value(5), 0.5);
}

TEST(CanaryWindowTest, MissingOutputsNameTheStage) {
    struct Case {
        std::function<void(const fs::path&)> damage;
        std::string message;
    };
    // Each damage function rewrites one bundle with another output name. Loading accepts such a
    // bundle; the error comes only when the stage has run and its output is looked up.
    const std::vector<Case> cases = {
        {[](const fs::path& folder) { testing::writeCanaryEncoder(folder, "Encoder", {.outputName = "frames_out"}); },
         "Canary encoder produced no `encoder`"},
        {[](const fs::path& folder) { testing::writeCanaryDecoder(folder, "Decoder", {.outputName = "states"}); },
         "Canary decoder produced no `decoder`"},
    };
    for (const Case& c : cases) {
        CanaryFixture fixture({3});
        c.damage(fixture.tmp.path());
        CanaryManager manager(CanaryModels::load(fixture.tmp.path(), CanaryPrecision::fp16), standardPrompt);
        EXPECT_EQ(describe([&] { manager.transcribeWindow(std::vector<float>(16000)); }),
                  "ASR processing failed: " + c.message);
    }
    {
        // A prompt that fills the decoder's 16 positions leaves nothing to
        // run the (broken) decoder for.
        CanaryFixture fixture({3}, {.outputName = "states"});
        // Shares the fixture's models, whose decoder has the wrong output name. The prompt takes
        // all 16 positions, so decoding ends before the first decoder call and the result is empty
        // instead of an error.
        CanaryManager full(fixture.manager->models(), std::vector<std::int32_t>(16, 1));
        EXPECT_EQ(full.transcribeWindow(std::vector<float>(16000)), Tokens({}));
        EXPECT_EQ(full.detokenize({}), "");
    }

    // Preprocessor and projection without their outputs.
    CanaryFixture fixture({3});
    // This program and the next hand their inputs straight back. They load and run, but their
    // outputs carry the input names and not `processed` or `logits`.
    const std::string noLength = "program(1.3)\n{\n    func main<ios17>(tensor<fp32, [1, 240000]> audio_signal, "
                                 "tensor<int32, [1]> audio_length) {\n"
                                 "        } -> (audio_signal);\n}\n";
    platform::coreml::testing::TestBundleWriter(noLength).write(fixture.tmp.path(), "Preprocessor");
    const std::string noLogits = "program(1.3)\n{\n    func main<ios17>(tensor<fp32, [1, 1024]> hidden) {\n"
                                 "        } -> (hidden);\n}\n";
    platform::coreml::testing::TestBundleWriter(noLogits).write(fixture.tmp.path(), "Projection");
    CanaryManager manager(CanaryModels::load(fixture.tmp.path(), CanaryPrecision::fp16), standardPrompt);
    EXPECT_EQ(describe([&] { manager.runPreprocessor(std::vector<float>(10)); }),
              "ASR processing failed: Canary preprocessor produced no `processed`");
    // The context is built by hand from 1024 * 188 zeros. The preprocessor in this folder fails,
    // so transcribeWindow() would not get as far as the projection.
    const auto context =
        CanaryManager::makeDecoderContext(*floats(std::vector<float>(1024 * 188), {1, 1024, 188}), 188);
    EXPECT_EQ(describe([&] { manager.greedyDecode(context.embeddings, context.encoderMask); }),
              "ASR processing failed: Canary projection produced no `logits`");
}

TEST(CanaryWindowTest, OutputsTooSmallToReadFailInsteadOfReadingPastThem) {
    // Encoder outputs of too few dimensions, channels or frames.
    for (const std::vector<std::int64_t>& shape : std::vector<std::vector<std::int64_t>>{
             {1024, 188}, {1, 1023, 188}, {1, 1024, 187}, {0, 1024, 188}, {1, 1024, 188, 0}}) {
        // The context is filled from 188 frames of 1024 channels, and each shape breaks that in
        // its own way: a dimension missing, one channel or one frame short, or no elements at all
        // because a dimension is 0.
        MLMultiArray encoder(shape, MLMultiArrayDataType::float32);
        EXPECT_EQ(describe([&] { CanaryManager::makeDecoderContext(encoder, 188); }),
                  "ASR processing failed: Canary encoder output `encoder` has an unexpected shape");
    }
    // A decoder that covers fewer channels than a hidden state.
    CanaryFixture narrow({5, 3}, {.channels = 512});
    // The projection takes hidden states of 1024 values, which a decoder with 512 channels cannot
    // fill, so the shape has to be checked before a state is read.
    EXPECT_EQ(describe([&] { narrow.manager->transcribeWindow(std::vector<float>(100)); }),
              "ASR processing failed: Canary decoder output `decoder` has an unexpected shape");
}

TEST(CanaryDecodingTest, StopsAtEndOfTextOrTheDeclaredLength) {
    struct Case {
        const char* name;
        Tokens script;
        std::int64_t length;
        std::size_t promptLength;
        Tokens expected;
    };
    // The script starts once ten positions are filled. {5, 7, 3, 9} stops at 3, end of text, which
    // is not returned, and 9 is not reached. Without a 3, the 16 positions less ten prompt tokens
    // leave room for six. A prompt of 16 or 20 tokens leaves no room and yields an empty list
    // without an error.
    const std::vector<Case> cases = {
        {"end of text", {5, 7, 3, 9}, 16, 10, {5, 7}},
        {"end of text first", {3, 5}, 16, 10, {}},
        {"declared length", {5, 6, 7, 8, 9, 10, 11, 12}, 16, 10, {5, 6, 7, 8, 9, 10}},
        {"prompt fills the sequence", {5}, 16, 16, {}},
        {"prompt longer than the sequence", {5}, 16, 20, {}},
    };
    for (const Case& c : cases) {
        // The prompt is filled with 1 up to the wanted length, then the standard prompt is laid
        // over its start. The minimum keeps the copy within both vectors.
        std::vector<std::int32_t> prompt(c.promptLength, 1);
        std::copy_n(standardPrompt.begin(), std::min<std::size_t>(c.promptLength, 10), prompt.begin());
        CanaryFixture fixture(c.script, {.length = c.length}, prompt);
        EXPECT_EQ(fixture.manager->transcribeWindow(std::vector<float>(4000)), c.expected) << c.name;
    }
    // The one-token prompt reaches the script at its own first position.
    TemporaryDirectory tmp;
    testing::writeCanaryModels(tmp.path(), {});
    testing::writeCanaryProjection(tmp.path(), {5, 7, 3}, 1);
    // The braces make a prompt of one token, so one position is filled at the first step. That is
    // why the projection was written again with a first position of 1; it answers 5, 7 and then 3,
    // which ends the text.
    CanaryManager single(CanaryModels::load(tmp.path(), CanaryPrecision::fp16), {16053});
    EXPECT_EQ(single.transcribeWindow(std::vector<float>(10)), Tokens({5, 7}));
}

TEST(CanaryDecodingTest, SequenceLengthIs128WithoutADeclaredOne) {
    // A 128-position decoder with a script running past the end: 118 tokens.
    Tokens script(130, 5);
    // The script holds no 3, so only the length can stop decoding: 128 positions less ten prompt
    // tokens leave 118.
    CanaryFixture fixture(script, {.length = 128});
    EXPECT_EQ(fixture.manager->transcribeWindow(std::vector<float>(10)).size(), 118u);

    using platform::coreml::MLFeatureDescription;
    using platform::coreml::MLFeatureType;
    using platform::coreml::MLModelDescription;
    const auto described = [](std::vector<MLFeatureDescription> inputs) {
        MLModelDescription description;
        for (auto& input : inputs) description.inputDescriptionsByName[input.name] = input;
        return description;
    };
    // The second dimension of "input_ids" is the sequence length, here 40. Each of the three
    // descriptions that follow misses one condition, the shape, the array type or the name, and
    // falls back to 128.
    MLFeatureDescription declared{.name = "input_ids"};
    declared.multiArrayConstraint.shape = {1, 40};
    EXPECT_EQ(CanaryManager::decoderSequenceLength(described({declared})), 40);
    MLFeatureDescription shapeless{.name = "input_ids"};
    EXPECT_EQ(CanaryManager::decoderSequenceLength(described({shapeless})), 128);
    MLFeatureDescription notAnArray{.name = "input_ids", .type = MLFeatureType::state};
    notAnArray.multiArrayConstraint.shape = {1, 40};
    EXPECT_EQ(CanaryManager::decoderSequenceLength(described({notAnArray})), 128);
    MLFeatureDescription other{.name = "tokens"};
    other.multiArrayConstraint.shape = {1, 40};
    EXPECT_EQ(CanaryManager::decoderSequenceLength(described({other})), 128);
}

TEST(CanaryDecodingTest, AnEmptyPromptIsRefusedAtCreation) {
    CanaryFixture fixture({3});
    EXPECT_EQ(describe([&] { CanaryManager(fixture.manager->models(), std::vector<std::int32_t>{}); }),
              "ASR processing failed: Canary prompt holds no token");
    // The constructor that takes two languages refuses a pair in which neither side is English, so
    // a manager with an untrained task does not come into being.
    EXPECT_EQ(describe([&] {
                  CanaryManager(fixture.manager->models(), CanaryLanguage::german, CanaryLanguage::french, true);
              }),
              "ASR processing failed: canary-1b-v2 only supports translation to or from English; de\u2192fr is not "
              "a trained task");
}

TEST(CanaryNumbersTest, ArgmaxTakesTheFirstStrictMaximum) {
    constexpr float lowest = -3.4028235e38f;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::vector<float> scores;
        std::int64_t expected;
    };
    // Only a strictly greater score moves the result, so {1, 4, 4, 2} keeps the first 4, at index
    // 1. The running best cannot start from the first score: with NaN there nothing would compare
    // greater, and {nan, -1, nan, 2} could not give 3. When nothing wins, as with NaN alone or no
    // scores, the answer is 0, which callers cannot tell from a real token 0.
    const std::vector<Case> cases = {
        {{nan, nan, nan}, 0}, {{lowest, lowest, lowest}, 0}, {{1, 4, 4, 2}, 1}, {{nan, -1, nan, 2}, 3}, {{}, 0},
        {{-5, -2, -7}, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(CanaryManager::argmax(*floats(c.scores)), c.expected);

    // Half-precision scores, and scores behind padded strides.
    MLMultiArray half({3}, MLMultiArrayDataType::float16);
    half.setValue(0, 0.5);
    half.setValue(1, 2.0);
    half.setValue(2, 1.0);
    EXPECT_EQ(CanaryManager::argmax(half), 1);
    // With stride 2 the scores are 1, 3 and 2, at raw positions 0, 2 and 4, and the 99s are
    // padding. The result counts scores and not raw positions: 1, not 2.
    std::vector<float> padded = {1, 99, 3, 99, 2, 99};
    MLMultiArray strided(padded.data(), {3}, MLMultiArrayDataType::float32, {2});
    EXPECT_EQ(CanaryManager::argmax(strided), 1);
}

TEST(CanaryNumbersTest, ReaderWidensHalfFloatsAndFollowsStrides) {
    MLMultiArray half({2}, MLMultiArrayDataType::float16);
    half.setValue(0, 0.5);
    half.setValue(1, -0.0);
    EXPECT_EQ(CanaryManager::floatReader(half)(0), 0.5f);
    // -0.0 compares equal to 0.0, so only the sign bit shows that widening kept the sign.
    EXPECT_TRUE(std::signbit(CanaryManager::floatReader(half)(1)));
    MLMultiArray whole({1}, MLMultiArrayDataType::int32);
    whole.setValue(0, 42);
    EXPECT_EQ(CanaryManager::floatReader(whole)(0), 42.0f);

    // Encoder frames [1, 1024, 188] laid out with each channel's row padded
    // to 200 frames: element (h, t) sits at h * 200 + t.
    std::vector<float> storage(1024 * 200, -1.0f);
    // h * 1000 + t differs for each pair, since t stays below 188, and its largest value, 1023187,
    // is exact in a float. A mixed-up index or a read of the -1 padding therefore shows.
    for (std::int64_t h = 0; h < 1024; ++h)
        for (std::int64_t t = 0; t < 188; ++t) storage[h * 200 + t] = static_cast<float>(h * 1000 + t);
    MLMultiArray encoder(storage.data(), {1, 1024, 188}, MLMultiArrayDataType::float32, {1024 * 200, 200, 1});
    const auto context = CanaryManager::makeDecoderContext(encoder, 188);
    // Reading raw memory also checks the layout: the embeddings must be contiguous, frame after
    // frame, with 1024 values each. Frame 5, channel 1023 lies at 5 * 1024 + 1023 = 6143 and holds
    // 1023005.
    const auto* embeddings = static_cast<const float*>(context.embeddings->dataPointer());
    for (const auto& [t, h] :
         std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 0}, {187, 0}, {5, 1023}, {187, 1023}})
        EXPECT_EQ(embeddings[t * 1024 + h], static_cast<float>(h * 1000 + t));
}

TEST(CanaryTextTest, DropsSpecialTokensAndUnknownIds) {
    CanaryFixture fixture({3});
    struct Case {
        Tokens ids;
        std::string expected;
    };
    // Ids 3 and 6 are special tokens and are dropped; 999 and -1 are not in the vocabulary and are
    // skipped. Unlike in decoding, 3 does not end the text here, so {3, 5} still gives "Hello".
    // The blank of id 8 is trimmed when nothing else is left.
    const std::vector<Case> cases = {
        {{5, 6, 7}, "Hello world"}, {{6, 8, 6}, ""}, {{5, 999, 7, -1}, "Hello world"}, {{3, 5}, "Hello"}, {{}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(fixture.manager->detokenize(c.ids), c.expected);
}

using Range = CanaryManager::SampleRange;
using Ranges = std::vector<Range>;

// Every window of the stand-in answers "Hello world"; the merge finds no
// common run of four, so the text holds one "Hello world" per window.
std::string repeated(std::size_t windows) {
    std::string text;
    for (std::size_t i = 0; i < windows; ++i) text += (i > 0 ? " " : "") + std::string("Hello world");
    return text;
}

// Journal entries starting "Translating " logged while `body` runs; the
// exact text must be `message` each time.
std::size_t translationWarnings(const std::string& message, const std::function<void()>& body, bool& captured) {
    // `captured` lets the caller tell a count of 0 with no warning from a count of 0 with no
    // journal to look at.
    const auto journal = platform::log::testing::captureJournal(body);
    captured = journal.has_value();
    std::size_t count = 0;
    if (journal)
        for (const auto& entry : journal->entries)
            if (entry.count("MESSAGE") && entry.at("MESSAGE").starts_with("Translating ")) {
                EXPECT_EQ(entry.at("MESSAGE"), message);
                ++count;
            }
    return count;
}

TEST(CanaryLongAudioTest, WindowsStepByTwelveSecondsAndEndAtTheLastSample) {
    struct Case {
        std::int64_t samples;
        Ranges windows;
    };
    // Windows hold 240000 samples and start every 192000, so neighbours share 48000 samples, or 3
    // s. At 432000 the second window ends exactly on the last sample and no third is made; one
    // sample more adds a window from 384000. No samples still give one empty window.
    const std::vector<Case> cases = {
        {0, {{0, 0}}},
        {240000, {{0, 240000}}},
        {240001, {{0, 240000}, {192000, 240001}}},
        {432000, {{0, 240000}, {192000, 432000}}},
        {432001, {{0, 240000}, {192000, 432000}, {384000, 432001}}},
        {500000, {{0, 240000}, {192000, 432000}, {384000, 500000}}},
    };
    for (const Case& c : cases) EXPECT_EQ(CanaryManager::overlapWindows(c.samples), c.windows) << c.samples;

    // Each window yields just the tokens 5 and 7, too few for a merge, so the number of phrases in
    // the text counts the windows decoded.
    CanaryFixture fixture({5, 7, 3});
    EXPECT_EQ(fixture.manager->transcribe(std::vector<float>(240000, 0.1f)), repeated(1));
    EXPECT_EQ(fixture.manager->transcribe(std::vector<float>(240001, 0.1f)), repeated(2));
    EXPECT_EQ(fixture.manager->transcribe(std::vector<float>(500000, 0.1f)), repeated(3));
}

TEST(CanaryLongAudioTest, OnlyLongTranslationWarnsOnce) {
    const std::string warning = "Translating 500000 samples (> 15 s) via overlap chunking; seam merges are unreliable "
                                "for translation output. Use transcribe(audio:vad:) to split at pauses.";
    struct Case {
        std::vector<std::int32_t> prompt;
        std::size_t samples;
        std::size_t warnings;
    };
    // The warning needs both a translating prompt and audio longer than one window; exactly 240000
    // samples still fit. 500000 samples are decoded in three windows but warn once, so the message
    // must be logged per recording and not per window.
    const std::vector<Case> cases = {
        {CanaryConfig::makePrompt(CanaryLanguage::english, CanaryLanguage::german, true), 500000, 1},
        {CanaryConfig::makePrompt(CanaryLanguage::english, CanaryLanguage::german, true), 240000, 0},
        {standardPrompt, 500000, 0},
    };
    for (const Case& c : cases) {
        CanaryFixture fixture({5, 3}, {}, c.prompt);
        bool captured = false;
        const auto count = translationWarnings(
            warning,
            [&] {
                if (fixture.manager->transcribe(std::vector<float>(c.samples, 0.1f)).empty()) std::abort();
            },
            captured);
        if (captured) {
            EXPECT_EQ(count, c.warnings) << c.samples;
        }
    }
}

TEST(CanaryLongAudioTest, MergeSkipsTheSharedRunOfAtLeastMinMatch) {
    struct Case {
        Tokens prefix, suffix, merged;
    };
    // The prefix is kept whole and the suffix continues after the shared run: in the first case 5
    // to 9 is shared, so only 10 and 11 are added. In the last case taking the first run appends
    // 8, 1, 2, 3, 4, 7, whereas the second would append only 7 and lose words.
    const std::vector<Case> cases = {
        {{1, 2, 5, 6, 7, 8, 9}, {5, 6, 7, 8, 9, 10, 11}, {1, 2, 5, 6, 7, 8, 9, 10, 11}},
        // A run of three is too short to trust: the suffix goes on whole.
        {{1, 5, 6, 7}, {5, 6, 7, 10}, {1, 5, 6, 7, 5, 6, 7, 10}},
        {{}, {4, 5}, {4, 5}},
        {{4, 5}, {}, {4, 5}},
        // The first of two equally long runs met wins.
        {{1, 2, 3, 4, 9, 1, 2, 3, 4}, {1, 2, 3, 4, 8, 1, 2, 3, 4, 7}, {1, 2, 3, 4, 9, 1, 2, 3, 4, 8, 1, 2, 3, 4, 7}},
    };
    for (const Case& c : cases) EXPECT_EQ(CanaryManager::mergeTokenStreams(c.prefix, c.suffix, 32, 4), c.merged);
    // Only the last `windowTokens` of the prefix are searched.
    EXPECT_EQ(CanaryManager::mergeTokenStreams(Tokens{5, 6, 7, 8, 1, 2}, Tokens{5, 6, 7, 8, 3}, 2, 4),
              Tokens({5, 6, 7, 8, 1, 2, 5, 6, 7, 8, 3}));
}

TEST(CanarySegmentsTest, PacksSpanAtMostOneWindowInStartOrder) {
    struct Case {
        std::string name;
        Ranges ranges, packs;
    };
    // Ranges are taken by start time and share a pack while the span stays within 240000 samples,
    // pauses included: 8000 to 224000 spans 216000 and is one pack, 0 to 320000 is too long and
    // splits. A nested range neither shortens the pack around it nor starts a new one, even if
    // that pack is already over the limit.
    const std::vector<Case> cases = {
        {"pause decoded with its neighbours", {{8000, 16000}, {19200, 224000}}, {{8000, 224000}}},
        {"span over a window splits", {{0, 160000}, {192000, 320000}}, {{0, 160000}, {192000, 320000}}},
        {"empty ranges skipped", {{5, 5}, {10, 20}}, {{10, 20}}},
        {"a long range stays whole", {{0, 320000}}, {{0, 320000}}},
        {"backwards input", {{192000, 320000}, {0, 160000}}, {{0, 160000}, {192000, 320000}}},
        {"nested range keeps the outer end", {{0, 100000}, {10000, 20000}}, {{0, 100000}}},
        {"nested in a long range", {{0, 320000}, {250000, 260000}}, {{0, 320000}}},
        {"none", {}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(CanaryManager::packSegments(c.ranges, 240000), c.packs) << c.name;
}

TEST(CanarySegmentsTest, TimesBecomeClampedRangesAndBadOnesAreDropped) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Times are multiplied by 16000 and clamped to 0 and 320000: {-1.0, 0.25} becomes 0 to 4000,
    // and {19.0, 1e300} ends at 320000. The clamp has to come before the conversion, since turning
    // a double that does not fit into an integer is undefined. An infinite end is dropped, not
    // clamped like 1e300.
    const std::vector<VadSegment> segments = {
        {0.5, 1.0}, {2.0, 1.0}, {30.0, 31.0}, {-1.0, 0.25}, {19.0, 1e300}, {nan, 1.0}, {0.0, inf}, {1.0, 1.0},
    };
    // The input order is kept, with the range from 0 in second place; sorting is left to
    // packSegments().
    EXPECT_EQ(CanaryManager::sampleRanges(segments, 320000), Ranges({{8000, 16000}, {0, 4000}, {304000, 320000}}));
}

TEST(CanarySegmentsTest, EachPackIsDecodedAloneAndTheTextsJoined) {
    CanaryFixture fixture({5, 7, 3});
    const std::vector<float> audio(400000, 0.1f);
    struct Case {
        std::string name;
        std::vector<VadSegment> segments;
        std::string text;
    };
    // The audio lasts 25 s. Segments from 0 to 20 s span more than 15 s and make two packs. The
    // single 20 s segment stays one pack, but its 320000 samples are then decoded in two
    // overlapping windows, which also gives the phrase twice.
    const std::vector<Case> cases = {
        {"one pack", {{0.5, 1.0}, {1.2, 14.0}}, repeated(1)},
        {"two packs", {{0.0, 10.0}, {12.0, 20.0}}, repeated(2)},
        {"backwards gives the same", {{12.0, 20.0}, {0.0, 10.0}}, repeated(2)},
        {"reversed and outside dropped", {{2.0, 1.0}, {30.0, 40.0}}, ""},
        {"no segments", {}, ""},
        {"20 s segment in two windows", {{1.0, 21.0}}, repeated(2)},
    };
    for (const Case& c : cases) EXPECT_EQ(fixture.manager->transcribe(audio, c.segments), c.text) << c.name;

    // Packs whose text is only blanks add nothing, not even a separator.
    CanaryFixture blank({8, 3});
    // Token 8 is a single blank, so both packs decode to blank text. A plain join would return at
    // least the separator instead of an empty string.
    EXPECT_EQ(blank.manager->transcribe(audio, {{0.0, 10.0}, {12.0, 20.0}}), "");
}

TEST(CanarySegmentsTest, DetectorSegmentsAreTranscribed) {
    TemporaryDirectory vadFolder;
    VadManager vad(VadConfig{},
                   std::make_shared<const platform::coreml::MLModel>(testing::SileroStandIn{}.write(vadFolder.path())));
    CanaryFixture fixture({5, 7, 3});
    // Speech (the stand-in's probability is the chunk's first new sample)
    // at the start and the end of 24 s: two packs.
    std::vector<float> audio(384000, 0.0f);
    // 4096 * 10 samples are 2.56 s of speech. From the start of the first stretch to the end of
    // the second it is about 24 s, more than one window, so they cannot share a pack.
    std::fill(audio.begin(), audio.begin() + 4096 * 10, 0.9f);
    std::fill(audio.end() - 4096 * 10, audio.end(), 0.9f);
    EXPECT_EQ(fixture.manager->transcribe(audio, vad, CanaryConfig::vadSegmentation(0)), repeated(2));
    // The models would answer "Hello world" for any window, so empty text shows that silence
    // leaves no segment to decode.
    EXPECT_EQ(fixture.manager->transcribe(std::vector<float>(384000, 0.0f), vad, CanaryConfig::vadSegmentation(0.5)),
              "");
}

} // namespace
} // namespace korvane
