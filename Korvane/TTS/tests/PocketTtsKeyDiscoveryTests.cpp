// Feature names of the PocketTTS models found in the descriptions of tiny
// bundles whose outputs carry the converter's names and the fixed shapes.

#include "Korvane/TTS/PocketTTS/PocketTtsLayerKeys.h"
#include "Korvane/TTS/PocketTTS/PocketTtsMimiKeys.h"
#include "Korvane/TTS/PocketTTS/testing/MilProgramText.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/testing/TestBundleWriter.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

using namespace pockettts::testing;
using platform::coreml::MLModel;
using platform::coreml::testing::TestBundleWriter;
using Kind = PocketTtsLayerKeys::ModelKind;
using Shape = std::vector<std::int64_t>;
using Names = std::vector<std::string>;

// Outputs are taken for caches by this exact shape. An output that differs only in the third
// dimension, 256 instead of 512, is passed over in the first test.
const Shape cacheShape = {2, 1, 512, 16, 64};

class PocketTtsKeyDiscoveryTest : public ::testing::Test {
protected:
    platform::testing::TemporaryDirectory folder;
    // Numbers the bundles m0, m1 and so on, because one test may write several into the same
    // folder and they must not share a name.
    int bundles = 0;

    // A model whose outputs are the named arrays of the given shapes.
    MLModel model(const std::vector<std::pair<std::string, Shape>>& outputs,
                  const std::vector<std::pair<std::string, Shape>>& inputs = {{"x", {1}}}) {
        MilFunction main;
        // Remembers which names the inputs have already defined, so that the output loop can tell
        // a passed-through value from one it still has to create.
        std::set<std::string> inputNames;
        for (const auto& [name, shape] : inputs) {
            main.input(fp32(shape), name);
            inputNames.insert(name);
        }
        // An output named like an input is that input, passed through.
        for (const auto& [name, shape] : outputs) {
            // Created outputs are filled with zeros, as discovery looks only at names and shapes.
            // For a passed-through output the listed shape is ignored, since the input has already
            // fixed it.
            if (!inputNames.contains(name)) main.filled(shape, name, 0);
            main.output(name);
        }
        return MLModel(TestBundleWriter(programText({main})).write(folder.path(), "m" + std::to_string(bundles++)));
    }

    // Writes and loads a new bundle on each call, then runs discovery on its description. The step
    // name is fixed to cond_prefill, which is why that name appears in the expected messages.
    PocketTtsLayerKeys discover(const std::vector<std::pair<std::string, Shape>>& outputs, Kind kind,
                                std::int64_t layers) {
        return PocketTtsLayerKeys::discover(model(outputs).modelDescription(), kind, layers, "cond_prefill");
    }

    static std::vector<std::pair<std::string, Shape>> positions(int count) {
        std::vector<std::pair<std::string, Shape>> list;
        for (int i = 0; i < count; ++i) list.push_back({"new_position_" + std::to_string(i), {1}});
        return list;
    }
};

// Returns what() of a Korvane Error, or "no error" if the body finishes. Other exceptions pass
// through and fail the test.
template <class Body>
std::string korvaneErrorText(Body body) {
    try {
        body();
    } catch (const Error& error) {
        return error.what();
    }
    return "no error";
}

TEST_F(PocketTtsKeyDiscoveryTest, CachesFollowTheConverterNumbersAndPositionsTheirTrailingNumbers) {
    auto outputs = positions(6);
    // The numbers are shuffled and include 11, which sorts before 3 as text. Only a numeric
    // comparison yields 1, 3, 5, 7, 9, 11, and the layer order of the keys depends on it.
    for (int number : {11, 1, 9, 3, 7, 5}) outputs.push_back({"new_cache_" + std::to_string(number) + "_out", cacheShape});
    outputs.push_back({"hidden", {1, 1, 1024}});
    auto keys = discover(outputs, Kind::conditioner, 6);
    EXPECT_EQ(keys.cacheKeys, (Names{"new_cache_1_out", "new_cache_3_out", "new_cache_5_out", "new_cache_7_out",
                                     "new_cache_9_out", "new_cache_11_out"}));
    EXPECT_EQ(keys.positionKeys.front(), "new_position_0");
    EXPECT_EQ(keys.positionKeys.back(), "new_position_5");
    // A conditioner keeps no transformer or end-of-speech name.
    EXPECT_EQ(keys.transformerOut, std::nullopt);
    EXPECT_EQ(keys.eosLogit, std::nullopt);
    EXPECT_EQ(keys.vCacheKeys, std::nullopt);

    // Mixes numbered and unnumbered names. Numbered ones come first in numeric order, so
    // new_cache_2_a leads and pos_2 precedes pos_12. The unnumbered caches follow alphabetically,
    // and pos goes last. The output called skipped has the wrong shape and is not counted among
    // the three layers.
    keys = discover({{"zeta_cache", cacheShape}, {"new_cache_2_a", cacheShape}, {"alpha_cache", cacheShape},
                     {"pos_12", {1}}, {"pos", {1}}, {"pos_2", {1}}, {"skipped", {2, 1, 256, 16, 64}}},
                    Kind::conditioner, 3);
    EXPECT_EQ(keys.cacheKeys, (Names{"new_cache_2_a", "alpha_cache", "zeta_cache"}));
    EXPECT_EQ(keys.positionKeys, (Names{"pos_2", "pos_12", "pos"}));
}

TEST_F(PocketTtsKeyDiscoveryTest, CountsAndFlowOutputsAreChecked) {
    auto fiveCaches = positions(6);
    // 2 * i - 1 gives the odd numbers 1, 3, 5, 7, 9. Gaps in the numbering are no error; the count
    // of five against six layers is.
    for (int i = 1; i <= 5; ++i) fiveCaches.push_back({"new_cache_" + std::to_string(2 * i - 1) + "_x", cacheShape});
    EXPECT_EQ(korvaneErrorText([&] { discover(fiveCaches, Kind::conditioner, 6); }),
              "PocketTTS layer-key discovery on cond_prefill: expected 6 cache outputs, found 5");

    // Here the caches match the requested six layers, so the check that fails is the one that
    // compares positions with caches.
    auto fivePositions = positions(5);
    for (int i = 1; i <= 6; ++i) fivePositions.push_back({"new_cache_" + std::to_string(2 * i - 1) + "_x", cacheShape});
    EXPECT_EQ(korvaneErrorText([&] { discover(fivePositions, Kind::conditioner, 6); }),
              "PocketTTS layer-key discovery on cond_prefill: 6 cache outputs but 5 position outputs");

    // One layer with its cache and position is complete, so the failure can only come from the
    // extra outputs that a flowLM model must have. The end-of-speech output is still absent.
    auto flow = positions(1);
    flow.push_back({"new_cache_1_x", cacheShape});
    flow.push_back({"out", {1, 1, 1024}});
    try {
        PocketTtsLayerKeys::discover(model(flow).modelDescription(), Kind::flowLM, 1, "flowlm_step");
        // Without this line the test would pass silently if discovery did not throw, because the
        // checks sit in the catch block.
        ADD_FAILURE() << "discovered";
    } catch (const PocketTtsLayerKeys::DiscoveryError& error) {
        EXPECT_EQ(error.kind(), PocketTtsLayerKeys::DiscoveryError::Kind::missingFlowLMOutputs);
        // The flags say what was found, so eos=false names the missing output. Adding an output of
        // shape [1, 1, 1] below completes the model.
        EXPECT_STREQ(error.what(), "PocketTTS flowlm_step missing flowlm outputs (transformer=true, eos=false)");
    }
    flow.push_back({"eos", {1, 1, 1}});
    auto keys = PocketTtsLayerKeys::discover(model(flow).modelDescription(), Kind::flowLM, 1, "flowlm_step");
    EXPECT_EQ(keys.transformerOut, "out");
    EXPECT_EQ(keys.eosLogit, "eos");
}

TEST(PocketTtsLayerKeysTest, NeuralEngineNamesAreFixedAndTrailingNumbersAreDecimal) {
    // These names are built from the layer count alone, without a model description. Unlike the
    // discovered keys above, they include value caches, and the layer number follows the name
    // without an underscore.
    auto keys = PocketTtsLayerKeys::aneKeys(2, Kind::flowLM);
    EXPECT_EQ(keys.cacheKeys, (Names{"new_k_cache0", "new_k_cache1"}));
    EXPECT_EQ(keys.vCacheKeys, (Names{"new_v_cache0", "new_v_cache1"}));
    EXPECT_EQ(keys.positionKeys, (Names{"new_position0", "new_position1"}));
    EXPECT_EQ(keys.transformerOut, "transformer_out");
    EXPECT_EQ(keys.eosLogit, "is_eos");
    auto conditioner = PocketTtsLayerKeys::aneKeys(0, Kind::conditioner);
    EXPECT_TRUE(conditioner.cacheKeys.empty());
    // With zero layers the value-cache list is present but empty, which is different from the
    // nullopt that discovery gives for a stacked model.
    EXPECT_EQ(conditioner.vCacheKeys, Names{});
    EXPECT_EQ(conditioner.transformerOut, std::nullopt);

    EXPECT_EQ(PocketTtsLayerKeys::trailingNumber("position_12"), 12);
    // Leading zeros are accepted and dropped, so 007 reads as 7.
    EXPECT_EQ(PocketTtsLayerKeys::trailingNumber("p007"), 7);
    EXPECT_EQ(PocketTtsLayerKeys::trailingNumber("position"), std::nullopt);
    // The superscript two is not an ASCII digit and must not count as one. The next case has
    // digits, but their value does not fit in a signed 64-bit integer, so the result is empty and
    // not a wrapped number.
    EXPECT_EQ(PocketTtsLayerKeys::trailingNumber("x²"), std::nullopt);
    EXPECT_EQ(PocketTtsLayerKeys::trailingNumber("x99999999999999999999"), std::nullopt);
}

TEST_F(PocketTtsKeyDiscoveryTest, MimiStateInputsPairWithSameNamedOutputsElseByShapeInOrder) {
    // conv0_prev and attn0_cache share a shape, so shape alone cannot pair them. extra_input has
    // no output of its shape, yet discovery succeeds: it is listed among the state shapes but left
    // out of the mapping.
    const std::vector<std::pair<std::string, Shape>> inputs = {{"latent", {1, 32}},
                                                               {"conv0_prev", {1, 4, 2}},
                                                               {"attn0_cache", {1, 4, 2}},
                                                               {"upsample_partial", {1, 3}},
                                                               {"extra_input", {2}}};
    // state_7 is declared before state_3 so that pairing by declaration order would give a
    // different result. Likewise spare has the same shape as upsample_partial and must remain
    // unused.
    auto mimi = model({{"audio", {1, 1, 1920}}, {"state_7", {1, 4, 2}}, {"state_3", {1, 4, 2}},
                       {"upsample_partial", {1, 3}}, {"spare", {1, 3}}},
                      inputs);
    auto keys = PocketTtsMimiKeys::discover(mimi.modelDescription());
    EXPECT_EQ(keys.audioOutput, "audio");
    // attn0_cache comes before conv0_prev in the canonical order, so it takes
    // the lower-numbered output; the same-named output wins over "spare".
    EXPECT_EQ(keys.stateMapping, (std::vector<PocketTtsMimiKeys::StatePair>{{"upsample_partial", "upsample_partial"},
                                                                            {"attn0_cache", "state_3"},
                                                                            {"conv0_prev", "state_7"}}));
    // The input latent is absent, since it carries the data to decode and is not state.
    EXPECT_EQ(keys.stateShapes, (std::map<std::string, Shape>{{"attn0_cache", {1, 4, 2}},
                                                              {"conv0_prev", {1, 4, 2}},
                                                              {"extra_input", {2}},
                                                              {"upsample_partial", {1, 3}}}));

    // Two state inputs compete for one output, and an output serves only one input. attn0_cache
    // takes state_3 first, so the error names conv0_prev.
    auto unmatched = model({{"audio", {1, 1, 1920}}, {"state_3", {1, 4, 2}}},
                           {{"latent", {1, 32}}, {"conv0_prev", {1, 4, 2}}, {"attn0_cache", {1, 4, 2}}});
    EXPECT_EQ(korvaneErrorText([&] { PocketTtsMimiKeys::discover(unmatched.modelDescription()); }),
              "PocketTTS Mimi decoder: no output of shape [1, 4, 2] for state input 'conv0_prev'");
    // The audio output has 1920 elements but only two dimensions, so the full shape is compared
    // and not just the element count. upsample_partial is passed through and pairs by name,
    // leaving the audio as the only fault.
    auto silent = model({{"audio", {1, 1920}}, {"upsample_partial", {1, 3}}}, {{"upsample_partial", {1, 3}}});
    EXPECT_EQ(korvaneErrorText([&] { PocketTtsMimiKeys::discover(silent.modelDescription()); }),
              "PocketTTS Mimi decoder is missing a [1, 1, 1920] audio output");
}

} // namespace
} // namespace korvane
