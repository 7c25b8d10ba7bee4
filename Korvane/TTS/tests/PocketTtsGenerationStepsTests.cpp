// The pieces of one PocketTTS frame on scripted bundles: text rows, frame
// limits, noise and flow decoding, conditioning the cache, the flow-LM step
// and Mimi decoding.

#include "Korvane/TTS/PocketTTS/PocketTTSError.h"
#include "Korvane/TTS/PocketTTS/PocketTtsSynthesizer.h"
#include "Korvane/TTS/PocketTTS/testing/PocketTtsTestSupport.h"
#include "Korvane/TTS/PocketTTS/testing/MilProgramText.h"
#include "Korvane/TTS/PocketTTS/testing/PocketTtsTestFiles.h"
#include "Korvane/TTS/PocketTTS/testing/PocketTtsTestModels.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/testing/TestBundleWriter.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <deque>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace pockettts::testing;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using Synth = PocketTtsSynthesizer;
using Shape = std::vector<std::int64_t>;

// Makes a float32 array filled with one value. The raw fill relies on a newly made array storing
// its elements without gaps, and the shared pointer is what the cache states hold.
std::shared_ptr<MLMultiArray> floats(Shape shape, float value = 0) {
    auto array = std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::float32);
    std::fill_n(static_cast<float*>(array->dataPointer()), array->count(), value);
    return array;
}

// Reads through value() with a flat index instead of the raw pointer, so the helper does not
// assume that the array stores float32.
std::vector<float> valuesOf(const MLMultiArray& array) {
    std::vector<float> values(static_cast<std::size_t>(array.count()));
    for (std::int64_t i = 0; i < array.count(); ++i) values[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
    return values;
}

// --- text rows and frame estimates ------------------------------------------

TEST(PocketTtsFrameInputsTest, RowsComeFromTheTableAndOutOfRangeIdsAreClamped) {
    PocketTtsConstantsBundle constants;
    // No ids give no rows even with an empty table. The table is refused once there is an id to
    // look up, because clamping needs at least one row to clamp to.
    EXPECT_TRUE(Synth::embedTokens({}, constants).empty());
    EXPECT_EQ(failureText([&] { Synth::embedTokens(std::vector<std::int32_t>{0}, constants); }),
              "Processing failed: PocketTTS text embedding table has no rows");
    // Makes 4001 rows, each filled with its own number, so a returned row tells which one was
    // picked.
    constants.textEmbedTable.resize(4001 * 1024);
    for (std::size_t i = 0; i < constants.textEmbedTable.size(); ++i)
        constants.textEmbedTable[i] = static_cast<float>(i / 1024);
    std::vector<std::vector<float>> rows;
    auto capture = platform::log::testing::captureJournal(
        [&] { Synth::embedTokens(std::vector<std::int32_t>{-3, 4001, 4000, 7}, constants); });
    // Two warnings for four ids: 4000 is the last valid row and passes silently, as does 7.
    if (capture) {
        EXPECT_EQ(journalMessages(*capture, "PocketTtsSynthesizer"),
                  (std::vector<std::string>{"Token ID -3 out of range [0, 4001), clamping",
                                            "Token ID 4001 out of range [0, 4001), clamping"}));
    }
    // Repeats the call outside the capture to look at the rows: -3 becomes row 0 and 4001 becomes
    // row 4000.
    rows = Synth::embedTokens(std::vector<std::int32_t>{-3, 4001, 4000, 7}, constants);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], std::vector<float>(1024, 0.0f));
    EXPECT_EQ(rows[1], std::vector<float>(1024, 4000.0f));
    EXPECT_EQ(rows[2], std::vector<float>(1024, 4000.0f));
    EXPECT_EQ(rows[3], std::vector<float>(1024, 7.0f));
}

TEST(PocketTtsFrameInputsTest, FrameEstimatesCountSpaceSeparatedWords) {
    struct Case {
        std::string text;
        std::int64_t frames;
    };
    // The values fit (words + 2) * 12.5 rounded down: one word gives 37.5 and so 37, ten words
    // give 150. Repeated, leading and trailing spaces add no words, and a tab does not separate
    // any.
    for (const Case& c : std::vector<Case>{{"", 25},
                                           {"Hello", 37},
                                           {"Hello  world", 50},
                                           {"Hello\tworld", 37},
                                           {" a b c ", 62},
                                           {"one two three four five six seven eight nine ten", 150}})
        EXPECT_EQ(Synth::estimateMaxFrames(c.text), c.frames) << c.text;
}

// Covers the arrays made for the flow step: sequences have the shape {1, 1, 32}, while the
// begin-of-sequence vector is a flat {32}.
TEST(PocketTtsFrameInputsTest, LatentArraysHoldTheirValuesOrQuietNaNs) {
    auto nan = Synth::createNaNSequence();
    EXPECT_EQ(nan->shape(), (Shape{1, 1, 32}));
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(std::bit_cast<std::uint32_t>(static_cast<const float*>(nan->dataPointer())[i]), 0x7FC00000u);
    auto bos = Synth::createBosEmbedding(ramp(32, 1));
    EXPECT_EQ(bos->shape(), Shape{32});
    EXPECT_EQ(valuesOf(*bos), ramp(32, 1));
    // Of 40 values the first 32 are taken and the rest ignored, whereas a latent that is too short
    // is refused.
    EXPECT_EQ(valuesOf(*Synth::createSequenceFromLatent(ramp(40))), ramp(32));
    EXPECT_EQ(failureText([&] { Synth::createSequenceFromLatent(ramp(31)); }),
              "Processing failed: PocketTTS latent frame holds 31 values, expected 32");
}

// --- noise and flow decoding ----------------------------------------------

struct ScriptedGenerator {
    // The draws to hand out, in order. The script must hold a value for every draw the code under
    // test makes, because next() takes the front without looking whether there is one.
    std::deque<std::uint64_t> values;
    // Shows whether a value was rejected: 2 means that the first one was drawn again.
    int draws = 0;
    std::uint64_t next() {
        ++draws;
        std::uint64_t value = values.front();
        values.pop_front();
        return value;
    }
};

// A draw multiplies the low 32 bits of a generator value by the bound and returns the high word of
// the product. Products whose low word is under 2^32 mod bound are drawn again, which keeps the
// results evenly spread. For 16777217 that threshold is 4294967296 - 255 * 16777217 = 16776961.
TEST(PocketTtsFlowDecodeTest, BoundedDrawsRejectOnlyTheLowestProducts) {
    constexpr std::uint64_t bound = 16777217;
    // 16776960 x bound leaves 16776960 in the low word: below the threshold
    // 16776961, so it is drawn again; 16777216 leaves 16777216, which is
    // below the bound but not the threshold, so it stands.
    ScriptedGenerator rejected{{16776960, 16777216}};
    EXPECT_EQ(Synth::boundedDraw(rejected, bound), 65536u);
    EXPECT_EQ(rejected.draws, 2);
    // The upper half of the generator's value is set to show that it has no influence: the result
    // is the same 65536 as for 16777216 alone.
    ScriptedGenerator kept{{(std::uint64_t(0xDEADBEEF) << 32) | 16777216}};
    EXPECT_EQ(Synth::boundedDraw(kept, bound), 65536u);
    EXPECT_EQ(kept.draws, 1);
    // The largest 32-bit value gives bound - 1 = 16777216, so the top of the range can be reached.
    ScriptedGenerator high{{0xFFFFFFFF}};
    EXPECT_EQ(Synth::boundedDraw(high, bound), (0xFFFFFFFFull * bound) >> 32);
}

class PocketTtsFlowDecodeModels : public ::testing::Test {
protected:
    // Declared ahead of decoder, which is written into this folder during initialization.
    platform::testing::TemporaryDirectory folder;
    MLModel decoder{FixturePack::writeFlowDecoder(folder.path(), "flow_decoder_fused")};
};

TEST_F(PocketTtsFlowDecodeModels, EqualSeedsSendEqualNoiseAndZeroTemperatureNone) {
    const auto hidden = floats({1, 1, 1024});
    SeededRNG first(11);
    SeededRNG second(11);
    // With a hidden state of zeros the fixture's output equals the noise it was sent, which makes
    // the noise visible to the test.
    const auto a = Synth::flowDecode(*hidden, 0.7f, decoder, first);
    const auto b = Synth::flowDecode(*hidden, 0.7f, decoder, second);
    EXPECT_EQ(a, b);
    // Equal generators afterwards mean that both calls consumed the same number of draws.
    EXPECT_EQ(first, second);
    SeededRNG reference(11);
    // Draws the noise directly from a third generator with the same seed, so the result is tied to
    // frameNoise() and not merely repeatable.
    const auto noise = Synth::frameNoise(reference, 0.7f);
    EXPECT_EQ(a, std::vector<float>(noise.begin(), noise.end()));
    SeededRNG other(12);
    EXPECT_NE(Synth::flowDecode(*hidden, 0.7f, decoder, other), a);

    SeededRNG cold(11);
    // At temperature 0 the noise is zero and just the hidden state's 2.0 remains in all 32
    // outputs, whatever the seed.
    const auto quiet = Synth::flowDecode(*floats({1, 1, 1024}, 2.0f), 0.0f, decoder, cold);
    EXPECT_EQ(quiet, std::vector<float>(32, 2.0f));
}

// The model's single output is called "decoded", so the result cannot be found by a fixed name
// alone. It returns latent_init unchanged, which makes the expected result the noise itself. The
// input transformer_out is declared although the program does not use it, because a flow decoder
// is given both.
TEST_F(PocketTtsFlowDecodeModels, ADecoderWithAnotherOutputNameStillWorks) {
    MilFunction renamed;
    renamed.input(fp32({1, 1024}), "transformer_out")
        .input(fp32({1, 32}), "latent_init")
        .op(fp32({1, 32}), "decoded", "identity(x = latent_init)")
        .output("decoded");
    MLModel model(platform::coreml::testing::TestBundleWriter(programText({renamed})).write(folder.path(), "renamed"));
    SeededRNG rng(3);
    SeededRNG reference(3);
    const auto noise = Synth::frameNoise(reference, 1.0f);
    // The hidden state comes as {1, 1, 1024} but the model takes {1, 1024}; the count of 1024 is
    // what must agree, as the next check shows with 8 values.
    EXPECT_EQ(Synth::flowDecode(*floats({1, 1, 1024}), 1.0f, model, rng), std::vector<float>(noise.begin(), noise.end()));
    EXPECT_EQ(failureText([&] { Synth::flowDecode(*floats({1, 1, 8}), 1.0f, model, rng); }),
              "Processing failed: PocketTTS transformer output holds 8 values, expected 1024");
}

// --- conditioning ---------------------------------------------------------

class PocketTtsConditioningTest : public ::testing::Test {
protected:
    platform::testing::TemporaryDirectory folder;
    MLModel blocks{RecordingConditioner{true}.write(folder.path(), "blocks")};
    // Output names are matched to the state by index: block_out replaces caches[0], history_out
    // replaces caches[1], and the two position outputs replace the two positions.
    PocketTtsLayerKeys recordingKeys = [] {
        PocketTtsLayerKeys keys;
        keys.cacheKeys = {"block_out", "history_out"};
        keys.positionKeys = {"position0_out", "position1_out"};
        return keys;
    }();

    // After a run, caches[0] holds the last block of rows the model was given, and caches[1] the
    // last four block lengths with the newest at the end. Both start at zero, so an untouched
    // state is easy to recognize.
    Synth::KVCacheState recordingState(float position) const {
        Synth::KVCacheState state;
        state.caches = {floats({1, 256, 1024}), floats({4})};
        state.positions = {floats({1}, position), floats({1}, position)};
        return state;
    }
};

TEST_F(PocketTtsConditioningTest, BlocksOf256RowsCarryTheirRealLengthAndZeroPadding) {
    Synth::KVCacheState none;
    // Zero rows must return before the model is called: this state has no caches to give it.
    Synth::runCondPrefill({}, 0, none, blocks, recordingKeys);

    auto state = recordingState(3);
    std::vector<float> rows(300 * 1024);
    // Rows are numbered from 1, so a zero in a recorded block can be nothing but padding.
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<float>(i / 1024 + 1);
    Synth::runCondPrefill(rows, 300, state, blocks, recordingKeys);
    // 300 rows go out as one full block of 256 and one of 44, and the model is told 44 and not 256
    // for the second.
    EXPECT_EQ(valuesOf(*state.caches[1]), (std::vector<float>{0, 0, 256, 44}));
    const auto last = valuesOf(*state.caches[0]);
    // The second block starts with row 257 and ends its real part with row 300 at index 43; index
    // 44 is the first padded row.
    EXPECT_EQ(last[0], 257.0f);
    EXPECT_EQ(last[43 * 1024 + 1023], 300.0f);
    EXPECT_EQ(last[44 * 1024], 0.0f);
    // The position advances by real rows, 3 + 300. Counting whole blocks would have given 3 + 512.
    EXPECT_EQ(Synth::kvCachePosition(state), 303);

    // A short list fills the rest of its block with zeros.
    auto shortState = recordingState(0);
    // The list holds 1034 values although 3 rows are announced. The missing values are sent as
    // zeros, and the length stays 3.
    Synth::runCondPrefill(std::vector<float>(1024 + 10, 5.0f), 3, shortState, blocks, recordingKeys);
    const auto padded = valuesOf(*shortState.caches[0]);
    EXPECT_EQ(padded[1024 + 9], 5.0f);
    EXPECT_EQ(padded[1024 + 10], 0.0f);
    EXPECT_EQ(valuesOf(*shortState.caches[1]).back(), 3.0f);

    auto full = recordingState(400);
    // 400 + 113 is 513, one over the capacity of 512. The history still being all zeros below
    // shows that the request is refused before any block is run.
    EXPECT_EQ(failureText([&] { Synth::runCondPrefill(rows, 113, full, blocks, recordingKeys); }),
              "Processing failed: PocketTTS KV cache capacity exceeded: position 400, requested 113 additional "
              "position(s), capacity 512");
    EXPECT_EQ(valuesOf(*full.caches[1]), (std::vector<float>{0, 0, 0, 0}));
}

TEST_F(PocketTtsConditioningTest, TheFlowStepSendsTheBeginOfSequenceOnlyToStackedCaches) {
    // Builds a state at position 5. A split state also has vCaches, the separate list that goes
    // with vCacheKeys; a stacked one leaves it empty.
    auto state = [](bool split) {
        Synth::KVCacheState s;
        s.caches = {floats({2})};
        if (split) s.vCaches = std::vector<Synth::MultiArray>{floats({2})};
        s.positions = {floats({1}, 5)};
        return s;
    };
    PocketTtsLayerKeys stackedKeys;
    stackedKeys.cacheKeys = {"cache_out"};
    stackedKeys.positionKeys = {"position_out"};
    stackedKeys.transformerOut = "hidden";
    stackedKeys.eosLogit = "eos";
    // Copied after the shared names are set, so the two key sets differ just in their cache
    // outputs.
    PocketTtsLayerKeys splitKeys = stackedKeys;
    splitKeys.cacheKeys = {"k_out"};
    splitKeys.vCacheKeys = std::vector<std::string>{"v_out"};
    const auto sequence = Synth::createNaNSequence();
    const auto bos = Synth::createBosEmbedding(ramp(32));

    MLModel stacked(RecordingFlowStep{false, true, true, -3.5f}.write(folder.path(), "stacked"));
    auto stackedState = state(false);
    auto result = Synth::runFlowLMStep(sequence, bos, stackedState, stacked, stackedKeys);
    // A Float16 logit comes back as a float.
    EXPECT_EQ(result.eosLogit, -3.5f);
    // The hidden output matches the position before the step, 5, while the state has moved on to
    // 6: one step advances it by one.
    EXPECT_EQ(valuesOf(*result.transformerOut)[1023], 5.0f);
    EXPECT_EQ(Synth::kvCachePosition(stackedState), 6);

    // A split-cache model that asks for "bos_emb" does not get it.
    MLModel splitAsking(RecordingFlowStep{true, true, false, -3.5f}.write(folder.path(), "split_asking"));
    auto splitState = state(true);
    // The error comes from the model's own check of its inputs, which proves that bos_emb was left
    // out and not sent with some default. The same state is then used for the split model that
    // does not ask for it.
    EXPECT_EQ(failureText([&] { Synth::runFlowLMStep(sequence, bos, splitState, splitAsking, splitKeys); }),
              "The input feature \"bos_emb\" is required but was not given.");
    MLModel split(RecordingFlowStep{true, false, false, -3.5f}.write(folder.path(), "split"));
    EXPECT_EQ(Synth::runFlowLMStep(sequence, bos, splitState, split, splitKeys).eosLogit, -3.5f);

    // A conditioner's keys name no end-of-sequence output. The step refuses such keys, since it
    // could not return a logit.
    PocketTtsLayerKeys conditionerKeys = stackedKeys;
    conditionerKeys.eosLogit.reset();
    EXPECT_EQ(failureText([&] { Synth::runFlowLMStep(sequence, bos, stackedState, stacked, conditionerKeys); }),
              "Processing failed: flowlm_step layer keys missing transformer/eos outputs");
}

TEST_F(PocketTtsConditioningTest, VoicesWithAPromptNeedTheBeginOfVoiceVector) {
    MLModel steps(CountingStepConditioner{1}.write(folder.path(), "steps"));
    // The keys are read from the model's description, with the layer count passed to discover()
    // matching the count the model was written with.
    const auto keys = PocketTtsLayerKeys::discover(steps.modelDescription(), PocketTtsLayerKeys::ModelKind::conditioner,
                                                   1, "cond_step");
    PocketTtsVoiceData prompt;
    // 125 frames of 1024 values make the 128000 that the last message asks for. The prompt starts
    // out complete, so the first two failures come from the begin-of-voice vector alone.
    prompt.promptLength = 125;
    prompt.audioPrompt.assign(125 * 1024, 0.5f);
    EXPECT_EQ(failureText([&] { Synth::prefillKVCache(prompt, {}, std::nullopt, steps, keys, steps, keys, true); }),
              "Processing failed: PocketTTS v1 cloned-voice prefill requires bos_before_voice constant. Re-download "
              "the language pack to get constants_bin/bos_before_voice.bin");
    EXPECT_EQ(failureText([&] { Synth::prefillKVCache(prompt, {}, ramp(1023), steps, keys, steps, keys, true); }),
              "Processing failed: bos_before_voice has 1023 floats, expected 1024");
    // Takes one frame away, leaving 126976 values, while the vector is now valid; the failure must
    // therefore come from the prompt's size.
    prompt.audioPrompt.resize(124 * 1024);
    EXPECT_EQ(failureText([&] { Synth::prefillKVCache(prompt, {}, ramp(1024), steps, keys, steps, keys, true); }),
              "Processing failed: PocketTTS voice prompt holds 126976 values, 125 frames need 128000");

    // Without the prompt nothing is run and no vector is needed.
    PocketTtsVoiceData silent;
    // Without prompt, snapshot or text there are no rows to feed, so the fresh cache stays at
    // position 0.
    auto state = Synth::prefillKVCache(silent, {}, std::nullopt, steps, keys, steps, keys, true);
    EXPECT_EQ(Synth::kvCachePosition(state), 0);
}

// Passing no prefill keys selects the path that feeds one row per call to the step model, for the
// voice prompt as well as for the text.
TEST_F(PocketTtsConditioningTest, WithoutPrefillKeysEveryRowGoesThroughTheStepModel) {
    MLModel steps(CountingStepConditioner{2}.write(folder.path(), "steps"));
    const auto keys = PocketTtsLayerKeys::discover(steps.modelDescription(), PocketTtsLayerKeys::ModelKind::conditioner,
                                                   2, "cond_step");
    PocketTtsVoiceData prompt;
    prompt.promptLength = 2;
    prompt.audioPrompt.assign(2 * 1024, 0.5f);
    const std::vector<std::vector<float>> text(3, std::vector<float>(1024, 1.0f));
    // The block model would refuse these inputs: it must not be called.
    auto state = Synth::prefillKVCache(prompt, text, ramp(1024), steps, keys, blocks, std::nullopt, true);
    // One begin-of-voice row, two prompt rows and three text rows make 6.
    EXPECT_EQ(Synth::kvCachePosition(state), 6);

    // A snapshot voice starts from its stored rows.
    PocketTtsVoiceCacheSnapshot snapshot;
    snapshot.cacheSeqLen = 1;
    // One position needs 2 * 1 * 1 * 16 * 64 = 2048 values per layer. The offset of 9 differs from
    // cacheSeqLen on purpose of the check below, which tells the two apart.
    for (int layer = 0; layer < 2; ++layer) snapshot.layers.push_back({std::vector<float>(2048, 1.0f), 9});
    PocketTtsVoiceData shipped;
    shipped.cacheSnapshot = std::make_shared<PocketTtsVoiceCacheSnapshot>(snapshot);
    auto fromSnapshot = Synth::prefillKVCache(shipped, text, std::nullopt, steps, keys, steps, keys, false);
    // Starts at the stored offset: 9 + 3 text rows = 12. Starting from cacheSeqLen would have
    // given 4. A snapshot needs no begin-of-voice vector, so none is passed.
    EXPECT_EQ(Synth::kvCachePosition(fromSnapshot), 12);
    EXPECT_EQ(fromSnapshot.caches[0]->value(0), 1.0);

    const std::vector<std::vector<float>> shortRow(1, std::vector<float>(1000));
    // A row of the wrong width is refused and not padded, unlike the short list given to
    // runCondPrefill above.
    EXPECT_EQ(failureText([&] { Synth::prefillKVCache(shipped, shortRow, std::nullopt, steps, keys, steps, keys, false); }),
              "Processing failed: PocketTTS text embedding row holds 1000 values, expected 1024");
}

// --- Mimi decoding ----------------------------------------------------------

class PocketTtsMimiTest : public ::testing::Test {
protected:
    platform::testing::TemporaryDirectory folder;
    FixturePack pack;

    PocketTtsMimiKeys keysOf(const MLModel& model) const { return PocketTtsMimiKeys::discover(model.modelDescription()); }
};

// The fixture decoder adds 1 to its state on each run and copies upsample_partial and the latent
// into the audio, so both the state sent and the state returned can be read from the results.
TEST_F(PocketTtsMimiTest, EachDecodeReplacesThePairedStateEntries) {
    MLModel decoder(pack.writeMimiDecoder(folder.path()));
    const auto keys = keysOf(decoder);
    pack.writeConstantsFolder(folder.path() / "pack");
    auto state = Synth::loadMimiInitialState(folder.path() / "pack", keys);
    EXPECT_EQ(valuesOf(*state.tensors.at("attn0_cache")), (std::vector<float>{0.5f, 0.5f}));
    // This entry belongs to no input or output of the model. The later comparison is of pointers,
    // so it shows that the very same array is kept and not an equal copy.
    const auto unpaired = floats({3}, 9);
    state.tensors["unpaired"] = unpaired;

    const auto latent = ramp(32, 100);
    auto samples = Synth::runMimiDecoder(latent, state, decoder, keys);
    ASSERT_EQ(samples.size(), 1920u);
    // The audio shows the state from before the run, 0, while the stored entry is 1 afterwards.
    // The last sample is the last latent value, 100 + 31.
    EXPECT_EQ(samples[0], 0.0f);
    EXPECT_EQ(samples[1919], 131.0f);
    EXPECT_EQ(valuesOf(*state.tensors.at("upsample_partial")), std::vector<float>{1});
    EXPECT_EQ(valuesOf(*state.tensors.at("attn0_cache")), (std::vector<float>{1.5f, 1.5f}));
    EXPECT_EQ(state.tensors.at("unpaired"), unpaired);
    // The second run reads the 1 left by the first, so the state carries over from frame to frame.
    EXPECT_EQ(Synth::runMimiDecoder(latent, state, decoder, keys)[7], 1.0f);

    state.tensors.erase("attn0_cache");
    EXPECT_EQ(failureText([&] { Synth::runMimiDecoder(latent, state, decoder, keys); }),
              "Processing failed: Mimi state missing tensor 'attn0_cache'");
    // Still 2 after two successful runs: the decode that failed on the missing tensor did not
    // update the other entries.
    EXPECT_EQ(valuesOf(*state.tensors.at("upsample_partial")), std::vector<float>{2});
}

TEST_F(PocketTtsMimiTest, HalfPrecisionAudioIsReadAsFloats) {
    // Has to be set before writeMimiDecoder(), which writes the model from the pack's settings.
    pack.mimiFp16Audio = true;
    MLModel decoder(pack.writeMimiDecoder(folder.path()));
    const auto keys = keysOf(decoder);
    Synth::MimiState state;
    // The state is built by hand here, so no constants folder is needed. The 3 and the 0.25 used
    // below have exact Float16 forms, which lets the results be compared without a tolerance.
    state.tensors["upsample_partial"] = floats({1, 1}, 3);
    state.tensors["attn0_cache"] = floats({1, 2});
    auto samples = Synth::runMimiDecoder(std::vector<float>(32, 0.25f), state, decoder, keys);
    ASSERT_EQ(samples.size(), 1920u);
    EXPECT_EQ(samples[5], 3.0f);
    EXPECT_EQ(samples[1919], 0.25f);
}

TEST_F(PocketTtsMimiTest, InitialStateFilesOfAnotherSizeLeaveZeros) {
    PocketTtsMimiKeys keys;
    // The shapes decide how many values a file must hold: four, one and none.
    keys.stateShapes = {{"conv0_prev", {1, 2, 2}}, {"attn0_offset", {1}}, {"empty_state", {1, 0}}};
    const fs::path stateDir = folder.path() / "constants_bin" / "mimi_init_state";
    // 15 bytes are one short of four floats. The three whole values in the file are not used
    // either; the tensor is left at zero throughout.
    writeBytes(stateDir / "conv0_prev.bin", floatBytes({1, 2, 3, 4}).substr(0, 15));
    writeFloats(stateDir / "attn0_offset.bin", {7});
    writeFloats(stateDir / "empty_state.bin", {1});
    auto state = Synth::loadMimiInitialState(folder.path(), keys);
    EXPECT_EQ(valuesOf(*state.tensors.at("conv0_prev")), std::vector<float>(4, 0.0f));
    EXPECT_EQ(valuesOf(*state.tensors.at("attn0_offset")), std::vector<float>{7});
    // The file holds a float, but the shape has room for none, so the tensor stays empty and
    // loading does not fail.
    EXPECT_EQ(state.tensors.at("empty_state")->count(), 0);
    // Even without the folder there is an entry for every state in the keys, as the decoder
    // requires.
    EXPECT_EQ(Synth::loadMimiInitialState(folder.path() / "nowhere", keys).tensors.size(), 3u);
}

} // namespace
} // namespace korvane
