// The weights of one-row products (an lstm step and a linear layer over one
// row, as a decoding loop runs them) held in int8 (with 8- or 16-bit
// activations), bf16 or fp16 give the single-precision results within their
// rounding, at sizes that are not whole vectors and, in fp16, at magnitudes
// outside half precision's range; 16-bit activations do not overflow their
// sums on long rows, and neither they nor 8-bit ones lose a NaN or an
// infinity, which reach the outputs as they do in single precision;
// products over several rows or steps keep their weights as stored; a
// product read only for choices has its choices checked, so that they are
// the single-precision ones; and the environment overrides only the
// automatic choice.

#include "OperationTestSupport.h"

#include "platform/coreml/testing/TestBundleWriter.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace platform::coreml::reducedprecisiontest {
namespace {

using namespace testsupport;
using platform::coreml::testing::TestBundleWriter;
using platform::coreml::testing::WeightDataType;
using platform::testing::TemporaryDirectory;

std::string floats(const std::vector<std::int64_t>& shape) {
    return "tensor<fp32, " + shapeText(shape) + ">";
}

std::vector<double> randomValues(std::size_t count, double spread, std::uint32_t seed) {
    return uniformValues(count, -spread, spread, seed);
}

// A decoder step: an lstm of `hidden` units over `steps` steps of `input`
// values, then a linear layer to `outputs` over its last output, whose
// weights and bias are `outputScale` times the usual size. "y", "h_out" and
// "c_out" out.
struct DecoderStep {
    std::int64_t input = 70;
    std::int64_t hidden = 37;
    std::int64_t outputs = 101;
    std::int64_t steps = 1;
    double outputScale = 1;
    // Where set, input `specialAt` of x's first step is `special` (a NaN or
    // an infinity), and the input weights it meets lie away from zero: an
    // infinity times a weight held as zero would be NaN.
    std::int64_t specialAt = -1;
    double special = 0;

    std::filesystem::path write(const std::filesystem::path& folder) const {
        const std::int64_t h = hidden;
        std::string body;
        body += line(floats({4 * h, input}) + " w_ih = const()[name = string(\"w_ih\"), val = {{w_ih}}];");
        body += line(floats({4 * h, h}) + " w_hh = const()[name = string(\"w_hh\"), val = {{w_hh}}];");
        body += line(floats({4 * h}) + " bias = const()[name = string(\"bias\"), val = {{bias}}];");
        body += line(floats({outputs, h}) + " w_out = const()[name = string(\"w_out\"), val = {{w_out}}];");
        body += line(floats({outputs}) + " b_out = const()[name = string(\"b_out\"), val = {{b_out}}];");
        // Over several steps, every step's output goes on.
        const bool sequence = steps > 1;
        body += line(floats({sequence ? steps : 1, 1, h}) + " last, " + floats({1, h}) + " h_out, " + floats({1, h}) +
                     " c_out = lstm(bias = bias, initial_c = c_in, initial_h = h_in, output_sequence = bool(" +
                     (sequence ? "true" : "false") +
                     "), weight_hh = w_hh, weight_ih = w_ih, x = x)[name = string(\"lstm\")];");
        body += line(floats({sequence ? steps : 1, 1, outputs}) +
                     " y = linear(bias = b_out, weight = w_out, x = last)[name = string(\"y\")];");
        TestBundleWriter writer(singleFunctionProgram(floats({steps, 1, input}) + " x, " + floats({1, h}) + " h_in, " +
                                                          floats({1, h}) + " c_in",
                                                      body, "y, h_out, c_out"));
        const double spread = 1.0 / std::sqrt(static_cast<double>(h));
        std::vector<double> inputWeights = randomValues(static_cast<std::size_t>(4 * h * input), spread, 1);
        if (specialAt >= 0)
            for (std::int64_t o = 0; o < 4 * h; ++o) {
                double& weight = inputWeights[static_cast<std::size_t>(o * input + specialAt)];
                weight = std::copysign(0.5 * (spread + std::fabs(weight)), weight);
            }
        writer.addWeight("w_ih", WeightDataType::fp32, {4 * h, input}, inputWeights);
        writer.addWeight("w_hh", WeightDataType::fp32, {4 * h, h},
                         randomValues(static_cast<std::size_t>(4 * h * h), spread, 2));
        writer.addWeight("bias", WeightDataType::fp32, {4 * h}, randomValues(static_cast<std::size_t>(4 * h), 0.1, 3));
        writer.addWeight("w_out", WeightDataType::fp32, {outputs, h},
                         randomValues(static_cast<std::size_t>(outputs * h), 0.5 * outputScale, 4));
        writer.addWeight("b_out", WeightDataType::fp32, {outputs},
                         randomValues(static_cast<std::size_t>(outputs), 0.1 * outputScale, 5));
        return writer.write(folder);
    }

    // The outputs y, h_out and c_out, and the load's report.
    std::vector<std::vector<double>> run(VectorProductWeights weights, std::string* report = nullptr) const {
        TemporaryDirectory folder;
        MLModelConfiguration configuration;
        configuration.vectorProductWeights = weights;
        const MLModel model(write(folder.path()), configuration);
        if (report != nullptr) *report = model.compressedWeightsReport();
        MLDictionaryFeatureProvider::Dictionary features;
        std::vector<double> x = randomValues(static_cast<std::size_t>(steps * input), 2.0, 6);
        if (specialAt >= 0) x[static_cast<std::size_t>(specialAt)] = special;
        features.emplace("x", MLFeatureValue(makeArray({steps, 1, input}, x)));
        features.emplace(
            "h_in", MLFeatureValue(makeArray({1, hidden}, randomValues(static_cast<std::size_t>(hidden), 0.8, 7))));
        features.emplace(
            "c_in", MLFeatureValue(makeArray({1, hidden}, randomValues(static_cast<std::size_t>(hidden), 1.5, 8))));
        const auto result = model.prediction(MLDictionaryFeatureProvider(features));
        std::vector<std::vector<double>> values;
        for (const char* name : {"y", "h_out", "c_out"}) values.push_back(valuesOf(*outputOf(*result, name)));
        return values;
    }
};

// The reduced forms have kernels of their own from avx2 on: int8 on the
// dot products (512- or 256-bit VNNI) or avx2's exact pairs of byte
// products, bf16 and fp16 on 512- or 256-bit vectors. Below it, asked for,
// they run as plain loops (int8 and int8x16 as bf16), and the automatic
// choice keeps every weight in single precision.
bool hasReducedForms() {
#if defined(__x86_64__)
    return cpuTier() >= CpuTier::avx2;
#else
    // Other processors have no kernels of their own for them.
    return false;
#endif
}

// The form a setting holds weights in at the tier in force, as the load
// reports it.
std::string formHeld(VectorProductWeights weights) {
    if (weights == VectorProductWeights::int8) return hasReducedForms() ? "held in int8" : "held in bf16";
    if (weights == VectorProductWeights::int8x16)
        return hasReducedForms() ? "held in int8 with 16-bit activations" : "held in bf16";
    return "held in " + std::string(vectorProductWeightsName(weights));
}

struct PrecisionCase {
    std::string title;
    VectorProductWeights weights;
    DecoderStep step;
    // Largest error over the largest output, and the mean error over the
    // mean output.
    double worst;
    double mean;
};

void PrintTo(const PrecisionCase& c, std::ostream* os) {
    *os << c.title;
}

class ReducedPrecisionProductTest : public testsupport::AtCpuTier<PrecisionCase> {};

TEST_P(ReducedPrecisionProductTest, GivesTheSinglePrecisionResultsWithinTheRounding) {
    const PrecisionCase& c = testCase();
    std::string report;
    const std::vector<std::vector<double>> reduced = c.step.run(c.weights, &report);
    const std::vector<std::vector<double>> exact = c.step.run(VectorProductWeights::singlePrecision);
    EXPECT_NE(report.find(std::string("3 weights of one-row products")), std::string::npos) << report;
    EXPECT_NE(report.find(formHeld(c.weights)), std::string::npos) << report;
    ASSERT_EQ(reduced.size(), exact.size());
    const char* names[] = {"y", "h_out", "c_out"};
    for (std::size_t part = 0; part < exact.size(); ++part) {
        SCOPED_TRACE(names[part]);
        ASSERT_EQ(reduced[part].size(), exact[part].size());
        double largest = 0, worst = 0, total = 0, magnitude = 0;
        for (std::size_t i = 0; i < exact[part].size(); ++i) {
            const double error = std::fabs(reduced[part][i] - exact[part][i]);
            largest = std::max(largest, std::fabs(exact[part][i]));
            worst = std::max(worst, error);
            total += error;
            magnitude += std::fabs(exact[part][i]);
        }
        // The rounding leaves errors of a fraction of a percent; a wrong
        // row, scale, gate or padding, or a value out of range, gives errors
        // of the outputs' own size.
        EXPECT_LT(worst, c.worst * largest);
        EXPECT_LT(total / magnitude, c.mean);
        EXPECT_GT(worst, 0.0) << "the weights were not reduced at all";
    }
}

// A NaN or an infinity in the step's input reaches the outputs as it does
// in single precision: a NaN makes every gate, and so every output, NaN; an
// infinity saturates the gates it reaches by the signs of their weights, and
// the outputs stay finite, within the rounding as above.
TEST_P(ReducedPrecisionProductTest, AValueThatIsNotFiniteReachesTheOutputsSinglePrecisionGivesIt) {
    const PrecisionCase& c = testCase();
    for (const double special :
         {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(special);
        DecoderStep step = c.step;
        step.specialAt = step.input / 3;
        step.special = special;
        const std::vector<std::vector<double>> reduced = step.run(c.weights);
        const std::vector<std::vector<double>> exact = step.run(VectorProductWeights::singlePrecision);
        ASSERT_EQ(reduced.size(), exact.size());
        const char* names[] = {"y", "h_out", "c_out"};
        for (std::size_t part = 0; part < exact.size(); ++part) {
            SCOPED_TRACE(names[part]);
            EXPECT_EQ(kindMismatches(reduced[part], exact[part]), "");
            double largest = 0;
            for (const double value : exact[part])
                if (std::isfinite(value)) largest = std::max(largest, std::fabs(value));
            for (std::size_t i = 0; i < exact[part].size(); ++i) {
                if (std::isfinite(exact[part][i]) && std::isfinite(reduced[part][i])) {
                    EXPECT_NEAR(reduced[part][i], exact[part][i], c.worst * largest) << i;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ReducedPrecisionProductTest,
    testsupport::atEachCpuTier(std::vector<PrecisionCase>{
        PrecisionCase{"Int8", VectorProductWeights::int8, {}, 0.03, 0.015},
        PrecisionCase{"Int8x16", VectorProductWeights::int8x16, {}, 0.02, 0.01},
        PrecisionCase{"Bf16", VectorProductWeights::bf16, {}, 0.006, 0.003},
        PrecisionCase{"Fp16", VectorProductWeights::fp16, {}, 0.001, 0.0005},
        // Weights large enough to be split over the threads.
        PrecisionCase{"Int8Large", VectorProductWeights::int8, {256, 64, 700, 1}, 0.03, 0.015},
        PrecisionCase{"Int8x16Large", VectorProductWeights::int8x16, {256, 64, 700, 1}, 0.02, 0.01},
        PrecisionCase{"Bf16Large", VectorProductWeights::bf16, {256, 64, 700, 1}, 0.006, 0.003},
        PrecisionCase{"Fp16Large", VectorProductWeights::fp16, {256, 64, 700, 1}, 0.001, 0.0005},
        // Weights beyond the largest half and below the
        // smallest normal one.
        PrecisionCase{"Fp16Huge", VectorProductWeights::fp16, {70, 37, 101, 1, 1e6}, 0.001, 0.0005},
        PrecisionCase{"Fp16Tiny", VectorProductWeights::fp16, {70, 37, 101, 1, 1e-7}, 0.001, 0.0005}}),
    testsupport::tierAndCaseName<PrecisionCase>);

// The int8 forms' activations on the rows where they could go wrong: a long
// row of values all as large as its largest, whose sums at the full 16-bit
// range (32767 · 127 per input) would overflow 32 bits past 516 inputs, and
// rows with a NaN, an infinity or a negative one, which no scale puts among
// the words or the bytes: they reach the outputs as the same kind that
// single precision gives them (NaN, or an infinity of the weight's sign).
// The layer's rows: all 0.5, all -0.25, and 0.5 of alternating signs.
struct Int8RowCase {
    std::string title;
    VectorProductWeights form;
    std::int64_t width;
    // The value of activation 7; every other is 3.
    double seventh = 3.0;
};

void PrintTo(const Int8RowCase& c, std::ostream* os) {
    *os << c.title;
}

class Int8WeightRowTest : public testsupport::AtCpuTier<Int8RowCase> {};

TEST_P(Int8WeightRowTest, GivesWhatSinglePrecisionGives) {
    const Int8RowCase& c = testCase();
    TemporaryDirectory folder;
    TestBundleWriter writer(
        singleFunctionProgram(floats({1, c.width}) + " x",
                              line(floats({3, c.width}) + " w = const()[name = string(\"w\"), val = {{w}}];") +
                                  line(floats({1, 3}) + " y = linear(weight = w, x = x)[name = string(\"y\")];"),
                              "y"));
    std::vector<double> weights;
    for (std::int64_t k = 0; k < c.width; ++k) weights.push_back(0.5);
    for (std::int64_t k = 0; k < c.width; ++k) weights.push_back(-0.25);
    for (std::int64_t k = 0; k < c.width; ++k) weights.push_back(k % 2 == 0 ? 0.5 : -0.5);
    writer.addWeight("w", WeightDataType::fp32, {3, c.width}, weights);
    const auto bundle = writer.write(folder.path());
    std::vector<double> x(static_cast<std::size_t>(c.width), 3.0);
    x[7] = c.seventh;
    const auto run = [&](VectorProductWeights form) {
        MLModelConfiguration configuration;
        configuration.vectorProductWeights = form;
        const MLModel model(bundle, configuration);
        if (form != VectorProductWeights::singlePrecision) {
            EXPECT_NE(model.compressedWeightsReport().find(formHeld(form)), std::string::npos)
                << model.compressedWeightsReport();
        }
        MLDictionaryFeatureProvider::Dictionary features;
        features.emplace("x", MLFeatureValue(makeArray({1, c.width}, x)));
        return valuesOf(*outputOf(*model.prediction(MLDictionaryFeatureProvider(features)), "y"));
    };
    const std::vector<double> exact = run(VectorProductWeights::singlePrecision);
    const std::vector<double> reduced = run(c.form);
    ASSERT_EQ(reduced.size(), 3u);
    EXPECT_EQ(kindMismatches(reduced, exact), "");
    for (std::size_t i = 0; i < exact.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::isfinite(exact[i]), std::isfinite(c.seventh)) << exact[i];
        // Every weight and activation is held exactly here.
        if (std::isfinite(exact[i])) {
            EXPECT_NEAR(reduced[i], exact[i], 1e-4 * 1.5 * static_cast<double>(c.width));
        }
    }
}

constexpr double infinity = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(Rows, Int8WeightRowTest,
                         testsupport::atEachCpuTier(std::vector<Int8RowCase>{
                             {"LongRowOfLargestValues", VectorProductWeights::int8x16, 4000},
                             {"RowWithAnInfinity", VectorProductWeights::int8x16, 100, infinity},
                             {"RowWithANegativeInfinity", VectorProductWeights::int8x16, 100, -infinity},
                             {"RowWithANaN", VectorProductWeights::int8x16, 100, std::nan("")},
                             {"Int8LongRowOfLargestValues", VectorProductWeights::int8, 4000},
                             {"Int8RowWithAnInfinity", VectorProductWeights::int8, 100, infinity},
                             {"Int8RowWithANegativeInfinity", VectorProductWeights::int8, 100, -infinity},
                             {"Int8RowWithANaN", VectorProductWeights::int8, 100, std::nan("")},
                         }),
                         testsupport::tierAndCaseName<Int8RowCase>);

// Over several steps the lstm multiplies many rows, and so does the linear
// layer after it over the sequence: nothing is reduced, whatever the setting.
TEST(ReducedPrecisionPlanTest, ProductsOverSeveralRowsKeepTheirWeights) {
    DecoderStep step;
    step.steps = 4;
    std::string report;
    const std::vector<std::vector<double>> asked = step.run(VectorProductWeights::int8, &report);
    EXPECT_NE(report.find("no one-row products"), std::string::npos) << report;
    EXPECT_EQ(asked, step.run(VectorProductWeights::singlePrecision));
}

// The automatic choice keeps the single precision of products that decide
// more than a choice and read less than 16 MB (the caches hold them), unless
// the environment variable asks for a form; it overrides only the automatic
// choice.
TEST(ReducedPrecisionPlanTest, TheEnvironmentOverridesOnlyTheAutomaticChoice) {
    const DecoderStep step;
    std::string report;
    const std::vector<std::vector<double>> exact = step.run(VectorProductWeights::singlePrecision);
    EXPECT_EQ(step.run(VectorProductWeights::automatic, &report), exact);
    EXPECT_NE(report.find("kept in single precision (less than 16.0 MB, which the caches hold), the automatic choice"),
              std::string::npos)
        << report;

    ASSERT_EQ(::setenv("VELMORA_VECTOR_PRODUCT_WEIGHTS", "bf16", 1), 0);
    const std::vector<std::vector<double>> fromEnvironment = step.run(VectorProductWeights::automatic, &report);
    const std::vector<std::vector<double>> configured = step.run(VectorProductWeights::singlePrecision);
    ::unsetenv("VELMORA_VECTOR_PRODUCT_WEIGHTS");
    EXPECT_NE(report.find("held in bf16"), std::string::npos) << report;
    EXPECT_NE(fromEnvironment, exact);
    EXPECT_EQ(fromEnvironment, step.run(VectorProductWeights::bf16));
    EXPECT_EQ(configured, exact);
}

// A joint's last layer: one row of `width` values to `tokens` token and
// `durations` duration scores, split; the places of the largest token and
// duration ("token", "duration") and the token's softmax probability
// ("probability") out. "raw" is the same product through a weight of its
// own whose scores go out as they are, so nothing can check them: it shows
// what the choices would be without the check.
struct ChoiceLayer {
    std::int64_t width = 64;
    std::int64_t tokens = 256;
    std::int64_t durations = 5;
    WeightDataType stored = WeightDataType::fp32;

    std::filesystem::path write(const std::filesystem::path& folder) const {
        const std::int64_t outputs = tokens + durations;
        const std::string weight = std::string("tensor<") + (stored == WeightDataType::fp16 ? "fp16" : "fp32") + ", " +
                                   shapeText({outputs, width}) + ">";
        std::string body;
        body += line(weight + " w = const()[name = string(\"w\"), val = {{w}}];");
        body += line(weight + " w_raw = const()[name = string(\"w_raw\"), val = {{w_raw}}];");
        body += line(floats({outputs}) + " b = const()[name = string(\"b\"), val = {{b}}];");
        body +=
            line(floats({1, 1, outputs}) + " scores = linear(bias = b, weight = w, x = x)[name = string(\"scores\")];");
        body += line(floats({1, 1, tokens}) + " token_scores, " + floats({1, 1, durations}) +
                     " duration_scores = split(axis = int32(-1), split_sizes = tensor<int32, [2]>([" +
                     std::to_string(tokens) + ", " + std::to_string(durations) +
                     "]), x = scores)[name = string(\"parts\")];");
        body += line("tensor<int32, [1, 1, 1]> token = reduce_argmax(axis = int32(-1), keep_dims = bool(true), x = "
                     "token_scores)[name = string(\"token\")];");
        body += line(floats({1, 1, tokens}) +
                     " probabilities = softmax(axis = int32(-1), x = token_scores)[name = string(\"probabilities\")];");
        body += line(floats({1, 1, 1}) + " probability = reduce_max(axes = tensor<int32, [1]>([-1]), keep_dims = "
                                         "bool(true), x = probabilities)[name = string(\"probability\")];");
        body += line("tensor<int32, [1, 1, 1]> duration = reduce_argmax(axis = int32(-1), keep_dims = bool(true), x = "
                     "duration_scores)[name = string(\"duration\")];");
        body +=
            line(floats({1, 1, outputs}) + " raw = linear(bias = b, weight = w_raw, x = x)[name = string(\"raw\")];");
        TestBundleWriter writer(
            singleFunctionProgram(floats({1, 1, width}) + " x", body, "token, probability, duration, raw"));
        // Tokens 0 and 1 score the same at `centre`, two above the others:
        // the activations of the rows run lie ever closer to it, so that the
        // two largest scores lie apart by 1e-2 down to 3e-5, from more than
        // any reduced form's rounding to less than fp16's (and still a
        // hundred times single precision's).
        std::vector<double> values =
            randomValues(static_cast<std::size_t>(outputs * width), 1.0 / std::sqrt(static_cast<double>(width)), 11);
        for (double& value : values)
            value = stored == WeightDataType::fp16
                        ? static_cast<double>(static_cast<float>(c10::Half(static_cast<float>(value))))
                        : static_cast<double>(static_cast<float>(value));
        std::vector<double> biases = randomValues(static_cast<std::size_t>(outputs), 0.05, 12);
        const std::vector<double> at = centre();
        double apart = 0;
        for (std::int64_t k = 0; k < width; ++k)
            apart += (values[static_cast<std::size_t>(k)] - values[static_cast<std::size_t>(width + k)]) *
                     at[static_cast<std::size_t>(k)];
        biases[0] = 2;
        biases[1] = 2 + apart;
        writer.addWeight("w", stored, {outputs, width}, values);
        writer.addWeight("w_raw", stored, {outputs, width}, values);
        writer.addWeight("b", WeightDataType::fp32, {outputs}, biases);
        return writer.write(folder);
    }

    std::vector<double> centre() const { return randomValues(static_cast<std::size_t>(width), 1.0, 20); }

    struct Step {
        std::int64_t token = 0;
        std::int64_t duration = 0;
        double probability = 0;
        std::int64_t rawToken = 0;
        std::int64_t rawDuration = 0;
    };

    // The outputs for `rows` rows of random activations, and the load's report.
    std::vector<Step> run(VectorProductWeights weights, int rows, std::string* report = nullptr) const {
        TemporaryDirectory folder;
        MLModelConfiguration configuration;
        configuration.vectorProductWeights = weights;
        const MLModel model(write(folder.path()), configuration);
        if (report != nullptr) *report = model.compressedWeightsReport();
        const auto largest = [](const std::vector<double>& values, std::int64_t begin, std::int64_t end) {
            return static_cast<std::int64_t>(std::max_element(values.begin() + begin, values.begin() + end) -
                                             values.begin() - begin);
        };
        std::vector<Step> steps;
        const std::vector<double> at = centre();
        for (int r = 0; r < rows; ++r) {
            // From 1e-2 down to 3e-5 of a random row away from the centre.
            const double distance = 1e-2 * std::pow(3e-3, static_cast<double>(r) / std::max(1, rows - 1));
            std::vector<double> x =
                randomValues(static_cast<std::size_t>(width), 1.0, static_cast<std::uint32_t>(100 + r));
            for (std::size_t k = 0; k < x.size(); ++k) x[k] = at[k] + distance * x[k];
            MLDictionaryFeatureProvider::Dictionary features;
            features.emplace("x", MLFeatureValue(makeArray({1, 1, width}, x)));
            const auto result = model.prediction(MLDictionaryFeatureProvider(features));
            const std::vector<double> raw = valuesOf(*outputOf(*result, "raw"));
            steps.push_back({static_cast<std::int64_t>(valuesOf(*outputOf(*result, "token"))[0]),
                             static_cast<std::int64_t>(valuesOf(*outputOf(*result, "duration"))[0]),
                             valuesOf(*outputOf(*result, "probability"))[0], largest(raw, 0, tokens),
                             largest(raw, tokens, tokens + durations)});
        }
        return steps;
    }
};

class ReducedPrecisionChoiceTest : public testsupport::AtCpuTier<> {};

// Where the largest token scores lie closer together than the rounding,
// rounding the weight moves the largest score (the unchecked product "raw"
// shows it); the checked choices are the single-precision ones every time,
// with the weight stored in single or half precision, in every setting. The
// automatic choice holds the weight in int8 only where the tier has the
// reduced forms' kernels; below, it keeps single precision, and nothing is
// left to check.
TEST_P(ReducedPrecisionChoiceTest, ChecksMakeTheSinglePrecisionChoices) {
    constexpr int rows = 60;
    for (const WeightDataType stored : {WeightDataType::fp32, WeightDataType::fp16}) {
        ChoiceLayer layer;
        layer.stored = stored;
        const std::vector<ChoiceLayer::Step> exact = layer.run(VectorProductWeights::singlePrecision, rows);
        for (const auto weights : {VectorProductWeights::automatic, VectorProductWeights::int8,
                                   VectorProductWeights::bf16, VectorProductWeights::fp16}) {
            SCOPED_TRACE(std::string(vectorProductWeightsName(weights)) +
                         (stored == WeightDataType::fp16 ? ", stored in half precision" : ""));
            std::string report;
            const std::vector<ChoiceLayer::Step> steps = layer.run(weights, rows, &report);
            const bool automatic = weights == VectorProductWeights::automatic;
            EXPECT_NE(report.find(!automatic          ? "the choices of 1 weight checked in single precision"
                                  : hasReducedForms() ? "1 weight whose products only decide a choice held in int8"
                                                      : "kept in single precision (less than 16.0 MB, which the "
                                                        "caches hold), the automatic choice"),
                      std::string::npos)
                << report;
            int moved = 0;
            for (int r = 0; r < rows; ++r) {
                const auto& step = steps[static_cast<std::size_t>(r)];
                const auto& reference = exact[static_cast<std::size_t>(r)];
                EXPECT_EQ(step.token, reference.token) << "row " << r;
                EXPECT_EQ(step.duration, reference.duration) << "row " << r;
                EXPECT_NEAR(step.probability, reference.probability, 0.02 * reference.probability) << "row " << r;
                if (step.rawToken != reference.token || step.rawDuration != reference.duration) ++moved;
            }
            // The automatic choice keeps the raw product, small and read for
            // more than a choice, in single precision; fp16 holds a weight
            // stored in half precision as it is.
            const bool rawAsStored = weights == VectorProductWeights::automatic ||
                                     (stored == WeightDataType::fp16 && weights == VectorProductWeights::fp16);
            if (rawAsStored)
                EXPECT_EQ(moved, 0);
            else
                EXPECT_GT(moved, 0) << "no near choice to check: the layer does not show the check";
        }
    }
}

// Only a product whose every reader takes the place of the largest value
// along the last axis (directly, through a split along it, or as the
// softmax probability of that value) has choices to check, in any reduced
// form asked for; anything else that reads the scores keeps the weight in
// single precision automatically. Where the tier has no reduced forms'
// kernels, the automatic choice reduces nothing.
TEST_P(ReducedPrecisionChoiceTest, OnlyProductsReadForNothingButChoicesAreChecked) {
    const std::string weight = line(floats({40, 64}) + " w = const()[name = string(\"w\"), val = {{w}}];");
    const std::string scores = line(floats({1, 40}) + " s = linear(weight = w, x = x)[name = string(\"s\")];");
    const std::string argmax = line("tensor<int32, [1]> c = reduce_argmax(axis = int32(-1), keep_dims = bool(false), "
                                    "x = s)[name = string(\"c\")];");
    const struct {
        std::string title;
        std::string body;
        std::string outputs;
        bool checked;
    } cases[] = {
        {"the place of the largest score", argmax, "c", true},
        {"the scores also go out", argmax, "c, s", false},
        {"the scores also go on to a sum",
         argmax + line(floats({1, 40}) + " d = add(x = s, y = s)[name = string(\"d\")];"), "c, d", false},
        {"the largest score's place along another axis",
         line("tensor<int32, [40]> c = reduce_argmax(axis = int32(0), keep_dims = bool(false), x = s)[name = "
              "string(\"c\")];"),
         "c", false},
        {"the softmax read for more than its largest value",
         argmax + line(floats({1, 40}) + " p = softmax(axis = int32(-1), x = s)[name = string(\"p\")];"), "c, p",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        TemporaryDirectory folder;
        TestBundleWriter writer(singleFunctionProgram(floats({1, 64}) + " x", weight + scores + c.body, c.outputs));
        writer.addWeight("w", WeightDataType::fp32, {40, 64}, randomValues(40 * 64, 0.2, 13));
        const auto bundle = writer.write(folder.path());
        const std::string automatic = MLModel(bundle, MLModelConfiguration{}).compressedWeightsReport();
        EXPECT_EQ(automatic.find("1 weight whose products only decide a choice") != std::string::npos,
                  c.checked && hasReducedForms())
            << automatic;
        MLModelConfiguration configuration;
        configuration.vectorProductWeights = VectorProductWeights::bf16;
        const std::string asked = MLModel(bundle, configuration).compressedWeightsReport();
        EXPECT_EQ(asked.find("the choices of 1 weight checked in single precision") != std::string::npos, c.checked)
            << asked;
    }
}

INSTANTIATE_TEST_SUITE_P(Tiers, ReducedPrecisionChoiceTest, testsupport::atEachCpuTier(),
                         testsupport::tierAndCaseName<testsupport::NoCase>);

// A weight held in reduced precision takes its reduced size in memory: the
// single-precision pages it was read from go back to the system. At 16 MB
// the automatic choice holds it in fp16.
TEST(ReducedPrecisionWeightMemory, TakesItsReducedSizeAfterLoad) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // AddressSanitizer's allocator pads every block and keeps freed ones in
    // quarantine, and ThreadSanitizer keeps shadow memory beside every page
    // written, so resident memory says nothing about the weights' form.
    GTEST_SKIP() << "resident memory is not measured under a sanitizer";
#endif
    // The runtime's own first-use costs first, with a small model of each form.
    for (const auto weights : {VectorProductWeights::int8, VectorProductWeights::int8x16, VectorProductWeights::bf16,
                               VectorProductWeights::fp16})
        (void)DecoderStep{}.run(weights);
    constexpr std::int64_t width = 2048;
    TemporaryDirectory folder;
    TestBundleWriter writer(
        singleFunctionProgram(floats({1, width}) + " x",
                              line(floats({width, width}) + " w = const()[name = string(\"w\"), val = {{w}}];") +
                                  line(floats({1, width}) + " y = linear(weight = w, x = x)[name = string(\"y\")];"),
                              "y"));
    writer.addWeight("w", WeightDataType::fp32, {width, width},
                     randomValues(static_cast<std::size_t>(width * width), 0.05, 9));
    const auto bundle = writer.write(folder.path());
    const double file = static_cast<double>(std::filesystem::file_size(bundle / "weights" / "weight.bin"));
    const bool int8 = hasReducedForms();
    for (const auto weights : {VectorProductWeights::int8, VectorProductWeights::int8x16, VectorProductWeights::bf16,
                               VectorProductWeights::fp16, VectorProductWeights::automatic}) {
        SCOPED_TRACE(std::string(vectorProductWeightsName(weights)));
        if (weights == VectorProductWeights::automatic && !hasReducedForms()) continue;
        MLModelConfiguration configuration;
        configuration.vectorProductWeights = weights;
        const double before = static_cast<double>(residentKilobytes()) * 1024;
        const MLModel model(bundle, configuration);
        const double loaded = static_cast<double>(residentKilobytes()) * 1024 - before;
        const bool reducedToInt8 =
            (weights == VectorProductWeights::int8 || weights == VectorProductWeights::int8x16) && int8;
        EXPECT_NE(model.compressedWeightsReport().find(
                      formHeld(weights == VectorProductWeights::automatic ? VectorProductWeights::fp16 : weights)),
                  std::string::npos)
            << model.compressedWeightsReport();
        // A quarter or a half of the file, and a little for the runtime.
        EXPECT_LE(loaded, (reducedToInt8 ? 0.35 : 0.6) * file)
            << "file " << file << " bytes, resident after load " << loaded << " bytes";
    }
}

// Checking a choice computes a few rows of the weight as given again, here
// and there over the weight. Read through the weight file's mapping, each
// such row would bring its page back (and the neighbours the page cache
// holds), so that over a session the whole weight would come to be resident
// beside its int8 copy: the rows come from the file instead, and of the
// weight's pages none stays.
TEST(ReducedPrecisionWeightMemory, ChecksKeepNoPagesOfTheWeightResident) {
    constexpr std::int64_t width = 256, tokens = 4096;
    std::vector<double> weights = randomValues(static_cast<std::size_t>(tokens * width), 1.0 / 16, 31);
    std::vector<double> biases = randomValues(static_cast<std::size_t>(tokens), 0.01, 32);
    for (double& value : weights) value = static_cast<float>(value);
    for (double& value : biases) value = static_cast<float>(value);
    TemporaryDirectory folder;
    TestBundleWriter writer(singleFunctionProgram(
        floats({1, 1, width}) + " x",
        line(floats({tokens, width}) + " w = const()[name = string(\"w\"), val = {{w}}];") +
            line(floats({tokens}) + " b = const()[name = string(\"b\"), val = {{b}}];") +
            line(floats({1, 1, tokens}) + " scores = linear(bias = b, weight = w, x = x)[name = string(\"scores\")];") +
            line("tensor<int32, [1, 1, 1]> token = reduce_argmax(axis = int32(-1), keep_dims = bool(true), x = "
                 "scores)[name = string(\"token\")];"),
        "token"));
    writer.addWeight("w", WeightDataType::fp32, {tokens, width}, weights);
    writer.addWeight("b", WeightDataType::fp32, {tokens}, biases);
    const auto bundle = writer.write(folder.path());
    // In int8 where the tier has its kernel, else in bf16: each checks its
    // choices alike.
    MLModelConfiguration configuration;
    configuration.vectorProductWeights = VectorProductWeights::int8;
    const MLModel model(bundle, configuration);
    EXPECT_NE(model.compressedWeightsReport().find(formHeld(VectorProductWeights::int8)), std::string::npos)
        << model.compressedWeightsReport();
    const std::int64_t before = mappedResidentKilobytes(bundle / "weights" / "weight.bin");
    int checkedNearTies = 0;
    for (int r = 0; r < 200; ++r) {
        const std::vector<double> x =
            randomValues(static_cast<std::size_t>(width), 1.0, static_cast<std::uint32_t>(400 + r));
        std::vector<double> scores(static_cast<std::size_t>(tokens));
        for (std::int64_t o = 0; o < tokens; ++o) {
            double score = biases[static_cast<std::size_t>(o)];
            for (std::int64_t k = 0; k < width; ++k)
                score += weights[static_cast<std::size_t>(o * width + k)] * x[static_cast<std::size_t>(k)];
            scores[static_cast<std::size_t>(o)] = score;
        }
        std::vector<double> sorted = scores;
        std::partial_sort(sorted.begin(), sorted.begin() + 2, sorted.end(), std::greater<>());
        // Closer than int8's rounding: the check had to decide.
        if (sorted[0] - sorted[1] < 0.05) ++checkedNearTies;
        MLDictionaryFeatureProvider::Dictionary features;
        features.emplace("x", MLFeatureValue(makeArray({1, 1, width}, x)));
        const double token = valuesOf(*outputOf(*model.prediction(MLDictionaryFeatureProvider(features)), "token"))[0];
        EXPECT_EQ(token, static_cast<double>(std::max_element(scores.begin(), scores.end()) - scores.begin()))
            << "row " << r;
    }
    EXPECT_GT(checkedNearTies, 10);
    // The bias is read in place, and its pages stay.
    EXPECT_LE(mappedResidentKilobytes(bundle / "weights" / "weight.bin") - before, tokens * 4 / 1024 + 8)
        << "kilobytes of the weight file resident";
}

} // namespace
} // namespace platform::coreml::reducedprecisiontest
