/*
 * Runs the polyphone model wrapper against tiny generated Core ML bundles whose output is the
 * candidate mask multiplied by fixed weights. The weights alone therefore decide which label
 * scores best, and the sentence has no influence on the probabilities. The fixture writes a
 * vocabulary and a bundle into a temporary folder, loads both and builds the wrapper with a small
 * catalog. The tests then cover signature checks, pooling of labels under dictionary readings,
 * length limits, and the path through the complete converter.
 */
#include "Korvane/TTS/RaruraVav/G2P/Mandarin/MandarinG2P.h"
#include "Korvane/TTS/RaruraVav/G2P/Mandarin/MandarinG2pwModel.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelConfiguration.h"
#include "platform/coreml/testing/TestBundleWriter.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace korvane {
namespace {

using platform::coreml::testing::TestBundleWriter;
using platform::coreml::testing::WeightDataType;
using Syllable = MandarinPinyinNormalizer::Syllable;
using Chars = std::vector<std::string>;

// Defines seven distinct labels, the number quoted by the mismatch message below. 行 has two
// candidates, 得 three and 了 two.
const char* catalogText = "行 ㄒㄧㄥ2\n行 ㄏㄤ2\n得 ㄉㄜ2\n得 ㄉㄞ3\n得 ㄉㄜ5\n了 ㄌㄜ5\n了 ㄌㄧㄠ3\n";

// Describes the model to generate; the defaults fit the catalog. A labelDimension smaller than the
// catalog goes with empty weights, because weights are stored at their catalog index.
struct BundleShape {
    int idsLength = 16;
    bool withCharIds = true;
    // 0: the catalog's label count.
    int labelDimension = 0;
};

class MandarinG2pwModelTest : public ::testing::Test {
protected:
    MandarinG2pwModelTest() {
        // In a BERT vocabulary the line number is the token id, so the order of these lines
        // matters. The member folder already exists when this body runs.
        std::ofstream(folder / "vocab.txt", std::ios::binary) << "[PAD]\n[UNK]\n[CLS]\n[SEP]\n行\n得\n了\n你\n";
    }

    // The index in catalog.labels is also the column of that label in the mask and in the model's
    // output.
    int label(const std::string& text) const {
        for (std::size_t index = 0; index < catalog.labels.size(); ++index)
            if (catalog.labels[index] == text) return static_cast<int>(index);
        ADD_FAILURE() << "no label " << text;
        return -1;
    }

    // "probs" is the candidate mask times `weights` (one per label, 0 when
    // not given).
    std::shared_ptr<const platform::coreml::MLModel> writeModel(const std::map<std::string, double>& weights,
                                                                BundleShape shape = {}) {
        const int labels = shape.labelDimension ? shape.labelDimension : static_cast<int>(catalog.labels.size());
        std::vector<double> values(static_cast<std::size_t>(labels), 0.0);
        for (const auto& [text, weight] : weights) values[static_cast<std::size_t>(label(text))] = weight;
        const std::string c = std::to_string(labels), l = std::to_string(shape.idsLength);
        std::string inputs = "tensor<int32, [1, " + l + "]> input_ids, tensor<int32, [1, " + l +
                             "]> attention_mask, tensor<int32, [1, " + l + "]> token_type_ids, tensor<fp32, [1, " + c +
                             "]> phoneme_mask, " + (shape.withCharIds ? "tensor<int32, [1]> char_ids, " : "") +
                             "tensor<int32, [1]> position_ids";
        // One test may build several models in the same folder, so the counter gives each bundle
        // its own name.
        std::string name = "g2pw" + std::to_string(++written);
        // The sentence inputs are declared because the wrapper checks for them, but the
        // multiplication reads just phoneme_mask and w.
        auto bundle = TestBundleWriter("program(1.3)\n{\n    func main<ios18>(" + inputs + ") {\n" +
                                       "            tensor<fp32, [1, " + c +
                                       "]> w = const()[name = string(\"w\"), val = {{w}}];\n"
                                       "            tensor<fp32, [1, " +
                                       c +
                                       "]> probs = mul(x = phoneme_mask, y = w)[name = string(\"probs\")];\n"
                                       "        } -> (probs);\n}\n")
                          .addWeight("w", WeightDataType::fp32, {1, labels}, values)
                          .write(folder.path(), name);
        platform::coreml::MLModelConfiguration configuration;
        // Keeps the arithmetic on the CPU, so results don't depend on the accelerator of the
        // machine.
        configuration.computeUnits = platform::coreml::MLComputeUnits::cpuOnly;
        return std::make_shared<const platform::coreml::MLModel>(bundle, configuration);
    }

    // The 512 is the caller's length limit; it yields to the input length declared by the bundle,
    // 16 by default.
    MandarinG2pwModel makeModel(const std::map<std::string, double>& weights, BundleShape shape = {}) {
        return MandarinG2pwModel(writeModel(weights, shape), MandarinBertTokenizer::load(folder / "vocab.txt"), catalog,
                                 512);
    }

    // Building the wrapper is enough to trigger the signature checks, so no prediction is needed.
    // Empty weights let the label dimension be chosen freely.
    std::string constructionError(BundleShape shape) {
        try {
            makeModel({}, shape);
        } catch (const MandarinG2pwModel::InferenceError& error) {
            EXPECT_EQ(error.kind(), MandarinG2pwModel::InferenceError::Kind::signatureMismatch);
            return error.localizedDescription();
        }
        return "no error";
    }

    platform::testing::TemporaryDirectory folder;
    MandarinPolyphoneCatalog catalog{catalogText};
    int written = 0;
};

TEST_F(MandarinG2pwModelTest, RefusesModelsThatDoNotFitTheCatalog) {
    EXPECT_EQ(constructionError({16, false, 0}), "g2pW model signature mismatch: missing input 'char_ids'");
    EXPECT_EQ(constructionError({16, true, 3}),
              "g2pW model signature mismatch: model emits 3 labels but POLYPHONIC_CHARS.txt defines 7");
    EXPECT_EQ(constructionError({1, true, 0}),
              "g2pW model signature mismatch: input length 1 leaves no room for a sentence");
    // The braces set idsLength alone; the other two fields keep their defaults.
    EXPECT_EQ(makeModel({}, {128}).maxLength(), 128) << "the declared input length wins over the caller's";
}

TEST_F(MandarinG2pwModelTest, WithoutDictionaryReadingsTheBestCandidateWins) {
    // ㄌㄧㄠ3 has the highest weight but is no candidate of 行, so the mask zeroes it and ㄏㄤ2 wins
    // with 0.5 against 0.2.
    auto model = makeModel({{"ㄒㄧㄥ2", 0.2}, {"ㄏㄤ2", 0.5}, {"ㄌㄧㄠ3", 0.9}});
    EXPECT_TRUE(model.disambiguate({"行"}, {}, {}).empty());
    EXPECT_EQ(model.disambiguate({"你", "行"}, {1}, {}), (std::map<int, std::string>{{1, "ㄏㄤ2"}}));
    // Out of range, not in the catalog: skipped.
    EXPECT_TRUE(model.disambiguate({"你", "行"}, {-1, 0, 2}, {}).empty());
}

TEST_F(MandarinG2pwModelTest, DictionaryReadingsPoolTheLabels) {
    // Equal weights for xing and hang force a tie, and the large ones for ㄌㄧㄠ3 and ㄉㄞ3 would win
    // if they were pooled wrongly.
    auto tie = makeModel({{"ㄒㄧㄥ2", 0.5}, {"ㄏㄤ2", 0.5}, {"ㄌㄧㄠ3", 0.9}, {"ㄉㄞ3", 0.8}, {"ㄉㄜ2", 0.1}});
    const std::vector<Syllable> xingFirst = {{"xing", 2}, {"hang", 2}};
    const std::vector<Syllable> hangFirst = {{"hang", 2}, {"xing", 2}};
    // ㄏ (U+310F) sorts before ㄒ (U+3112): the tie goes to hang, unless
    // hang is the dictionary's own default.
    EXPECT_EQ(tie.disambiguate({"行"}, {0}, {{0, xingFirst}}), (std::map<int, std::string>{{0, "ㄏㄤ2"}}));
    // An empty result means that the dictionary's default stands; the default itself is not
    // reported as a prediction.
    EXPECT_TRUE(tie.disambiguate({"行"}, {0}, {{0, hangFirst}}).empty());
    // Every candidate of 了 lands in the default's bin: no prediction.
    EXPECT_TRUE(tie.disambiguate({"了"}, {0}, {{0, {{"le", 5}}}}).empty());
    // The Taiwan reading dai3 of 得 counts for the mainland dei3.
    EXPECT_EQ(tie.disambiguate({"得"}, {0}, {{0, {{"de", 2}, {"de", 5}}}}), (std::map<int, std::string>{{0, "ㄉㄟ3"}}));
}

TEST_F(MandarinG2pwModelTest, BinsIgnoreProbabilitiesThatAreNotFinite) {
    // The first reading, xing, is the default, so pick stays empty until hang scores higher.
    auto bins = MandarinG2pwModel::MainlandBins::make("行", {{"xing", 2}, {"hang", 2}}, catalog);
    ASSERT_TRUE(bins);
    std::vector<float> probs(catalog.labels.size(), 0.0f);
    probs[static_cast<std::size_t>(label("ㄏㄤ2"))] = std::numeric_limits<float>::quiet_NaN();
    probs[static_cast<std::size_t>(label("ㄒㄧㄥ2"))] = 0.1f;
    EXPECT_FALSE(bins->pick(probs)) << "NaN adds nothing, so the default stands";
    probs[static_cast<std::size_t>(label("ㄏㄤ2"))] = 0.2f;
    // Now hang has 0.2 against 0.1 for the default.
    EXPECT_EQ(bins->pick(probs), "ㄏㄤ2");
    // An empty probability list yields no pick instead of an access past its end.
    EXPECT_FALSE(bins->pick({}));
}

TEST_F(MandarinG2pwModelTest, TargetsPastTheLengthLimitAreSkipped) {
    auto model = makeModel({{"ㄏㄤ2", 1.0}}, {4});
    // Length 4 has room for two characters between [CLS] and [SEP]. With three characters the one
    // at index 2 no longer fits, and the target is skipped without an error.
    EXPECT_EQ(model.disambiguate({"你", "行"}, {1}, {}), (std::map<int, std::string>{{1, "ㄏㄤ2"}}));
    EXPECT_TRUE(model.disambiguate({"你", "你", "行"}, {2}, {}).empty());
    // Indexes outside the mask, here 9 and -1 for a length of 3, are ignored.
    EXPECT_EQ(MandarinG2pwModel::phonemeMask({0, 2, 9, -1}, 3), (std::vector<float>{1.0f, 0.0f, 1.0f}));
}

TEST_F(MandarinG2pwModelTest, ThePipelineWritesTheModelsPick) {
    auto model = std::make_shared<MandarinG2pwModel>(writeModel({{"ㄏㄤ2", 1.0}}),
                                                     MandarinBertTokenizer::load(folder / "vocab.txt"), catalog, 512);
    MandarinPinyinDict dict({}, {{U'行', {"xíng", "háng"}}, {U'你', {"nǐ"}}});
    // The dictionary's default for 行 is xíng, so ㄏㄤ2 can come from the model alone. The line after
    // it shows the default when no model is given.
    EXPECT_EQ(MandarinG2P(dict, std::nullopt, model).phonemize("你行"), "ㄋㄧ3/ㄏㄤ2");
    EXPECT_EQ(MandarinG2P(dict, std::nullopt, nullptr).phonemize("你行"), "ㄋㄧ3/ㄒ应2");
}

} // namespace
} // namespace korvane
