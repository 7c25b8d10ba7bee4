// The runtime's own logistic, silu and tanh kernels against the functions computed
// in double precision: within four units in the last place (libtorch's own
// come within three) wherever the result is above 1e-30, over the whole
// range where either changes, at lengths
// that leave a partial vector, written over their input, and split over
// threads; and infinities and NaN as libtorch gives them. The same for its
// softmax, row by row. At every tier, through libtorch's kernels where the
// tier has no form of the runtime's own.

#include "platform/coreml/program/LogisticFunctions.h"

#include "CpuTierTestSupport.h"
#include "OperationTestSupport.h"
#include "RowKernelTestSupport.h"

#include <ATen/ATen.h>
#include <ATen/Parallel.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

namespace platform::coreml {
namespace {

namespace logistic = program::logistic;

double sigmoidOf(double x) {
    return 1.0 / (1.0 + std::exp(-x));
}

at::Tensor valuesAt(const float* x, std::int64_t count) {
    return at::from_blob(const_cast<float*>(x), {count});
}

// What the runtime runs at the tier in force: the kernel, or where the tier
// has no form of it, libtorch's (which the operations also take for values
// of other types).
template <void (*own)(const float*, float*, std::int64_t), at::Tensor& (*library)(at::Tensor&, const at::Tensor&)>
void atTier(const float* x, float* out, std::int64_t count) {
    if (logistic::available()) {
        own(x, out, count);
        return;
    }
    at::Tensor result = valuesAt(out, count);
    library(result, valuesAt(x, count));
}

void softmax(const float* x, float* out, std::int64_t rows, std::int64_t length) {
    if (logistic::available()) {
        logistic::softmax(x, out, rows, length);
        return;
    }
    const at::Tensor result = at::softmax(valuesAt(x, rows * length).view({rows, length}), -1);
    std::copy_n(result.data_ptr<float>(), rows * length, out);
}

struct Kind {
    const char* name;
    void (*kernel)(const float*, float*, std::int64_t);
    double (*reference)(double);
    at::Tensor (*library)(const at::Tensor&);
};

const std::vector<Kind>& kinds() {
    static const std::vector<Kind> all{
        {"sigmoid", atTier<logistic::sigmoid, at::sigmoid_out>, sigmoidOf,
         [](const at::Tensor& x) { return at::sigmoid(x); }},
        {"silu", atTier<logistic::silu, at::silu_out>, [](double x) { return x * sigmoidOf(x); },
         [](const at::Tensor& x) { return at::silu(x); }},
        {"tanh", atTier<logistic::tanh, at::tanh_out>, [](double x) { return std::tanh(x); },
         [](const at::Tensor& x) { return at::tanh(x); }},
    };
    return all;
}

class LogisticFunctionTest : public testsupport::AtCpuTier<> {};

// Magnitudes from the smallest float up in steps of a sixteenth of a
// binade, with both signs, then evenly over [-120, 120], where both
// functions saturate or underflow.
std::vector<float> sweep() {
    std::vector<float> values;
    for (double m = FLT_TRUE_MIN; m < 1.0; m *= std::exp2(1.0 / 16.0)) {
        values.push_back(static_cast<float>(m));
        values.push_back(static_cast<float>(-m));
    }
    for (int i = -1200000; i <= 1200000; ++i) values.push_back(static_cast<float>(i) * 1e-4f);
    for (float x : {FLT_MIN, -FLT_MIN, FLT_TRUE_MIN, -FLT_TRUE_MIN, 1e30f, -1e30f, FLT_MAX, -FLT_MAX})
        values.push_back(x);
    return values;
}

TEST_P(LogisticFunctionTest, WithinFourUnitsInTheLastPlaceOverTheWholeRange) {
    const std::vector<float> x = sweep();
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        std::vector<float> out(x.size());
        kind.kernel(x.data(), out.data(), static_cast<std::int64_t>(x.size()));
        int reported = 0;
        for (std::size_t i = 0; i < x.size() && reported < 5; ++i) {
            const double expected = kind.reference(x[i]);
            // Below 1e-30, where e^-x has overflowed, only absolutely.
            const double allowed = std::fabs(expected) >= 1e-30
                                       ? 4.0 * std::ldexp(1.0, std::ilogb(static_cast<float>(expected)) - 23)
                                       : 1e-30;
            if (std::fabs(out[i] - expected) > allowed) {
                ADD_FAILURE() << "at " << x[i] << ": " << out[i] << ", expected " << expected;
                ++reported;
            }
        }
    }
}

TEST_P(LogisticFunctionTest, InfinitiesAndNanAsLibtorchGivesThem) {
    const float infinity = std::numeric_limits<float>::infinity();
    const std::vector<float> x{infinity, -infinity, std::numeric_limits<float>::quiet_NaN(), 0.0f, -0.0f};
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        std::vector<float> out(x.size());
        kind.kernel(x.data(), out.data(), static_cast<std::int64_t>(x.size()));
        const at::Tensor expected = kind.library(at::tensor(x));
        for (std::size_t i = 0; i < x.size(); ++i) {
            const float want = expected[static_cast<std::int64_t>(i)].item<float>();
            if (std::isnan(want))
                EXPECT_TRUE(std::isnan(out[i])) << "at " << x[i] << ": " << out[i];
            else
                EXPECT_EQ(out[i], want) << "at " << x[i];
        }
    }
}

// Lengths around whole vectors, in place and apart, and one long enough to
// be split over threads: the same values either way, and with the
// runtime's kernel, each the same as computed alone (libtorch's kernels
// compute a run's last partial vector otherwise than the whole ones).
TEST_P(LogisticFunctionTest, PartialVectorsInPlaceAndSplitOverThreadsGiveTheSameValues) {
    const bool own = logistic::available();
    const int threads = at::get_num_threads();
    at::set_num_threads(4);
    for (const Kind& kind : kinds()) {
        for (const std::int64_t count : {1, 15, 16, 17, 33, 200003}) {
            SCOPED_TRACE(std::string(kind.name) + ", " + std::to_string(count) + " values");
            std::vector<float> x(static_cast<std::size_t>(count));
            for (std::int64_t i = 0; i < count; ++i) x[static_cast<std::size_t>(i)] = std::sin(0.37f * i) * 12.0f;
            // A guard after the end that no write may touch.
            std::vector<float> apart(x.size() + 16, 42.0f);
            kind.kernel(x.data(), apart.data(), count);
            std::vector<float> inPlace = x;
            kind.kernel(inPlace.data(), inPlace.data(), count);
            for (std::int64_t i = 0; i < count; ++i) {
                const float value = apart[static_cast<std::size_t>(i)];
                ASSERT_EQ(inPlace[static_cast<std::size_t>(i)], value) << "at " << i;
                if (!own) continue;
                float alone = 0;
                kind.kernel(&x[static_cast<std::size_t>(i)], &alone, 1);
                ASSERT_EQ(value, alone) << "at " << i;
            }
            for (std::size_t i = x.size(); i < apart.size(); ++i) ASSERT_EQ(apart[i], 42.0f);
        }
    }
    at::set_num_threads(threads);
}

// Rows of lengths around whole vectors and a joint's 8193 token scores, in
// place or not, against double precision: each value e^d over the sum of
// them, with d the difference from the row's largest value as single
// precision rounds it (libtorch's kernel rounds it so too), within a
// hundred-thousandth (the single-precision sum of thousands of terms).
TEST_P(LogisticFunctionTest, SoftmaxRowsAgainstDoublePrecision) {
    for (const std::int64_t length : {1, 15, 16, 17, 188, 8193}) {
        for (const bool inPlace : {false, true}) {
            SCOPED_TRACE(std::to_string(length) + " values" + (inPlace ? ", in place" : ""));
            std::vector<float> x(static_cast<std::size_t>(length));
            for (std::int64_t i = 0; i < length; ++i) x[static_cast<std::size_t>(i)] = std::sin(0.71f * i) * 30.0f;
            std::vector<float> out(x.size() + 16, 42.0f);
            float* destination = inPlace ? x.data() : out.data();
            const std::vector<float> given = x;
            softmax(x.data(), destination, 1, length);
            const float top = *std::max_element(given.begin(), given.end());
            double sum = 0;
            for (const float v : given) sum += std::exp(static_cast<double>(v - top));
            for (std::int64_t i = 0; i < length; ++i) {
                const double expected = std::exp(static_cast<double>(given[static_cast<std::size_t>(i)] - top)) / sum;
                ASSERT_NEAR(destination[i], expected, 1e-5 * expected + 1e-38) << "at " << i;
            }
            if (!inPlace) {
                for (std::size_t i = x.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 42.0f);
            }
        }
    }
}

// Rows with infinities and NaN as libtorch's softmax gives them, and many
// rows split over threads each as computed alone.
TEST_P(LogisticFunctionTest, SoftmaxOfSpecialRowsAndOfRowsSplitOverThreads) {
    const float infinity = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<std::vector<float>> rows{
        {-infinity, 0.0f, 1.0f}, {infinity, 0.0f, 1.0f}, {-infinity, -infinity}, {1.0f, nan, 2.0f}, {-1e30f, 1e30f}};
    for (const auto& row : rows) {
        std::vector<float> out(row.size());
        softmax(row.data(), out.data(), 1, static_cast<std::int64_t>(row.size()));
        const at::Tensor expected = at::softmax(at::tensor(row), 0);
        for (std::size_t i = 0; i < row.size(); ++i) {
            const float want = expected[static_cast<std::int64_t>(i)].item<float>();
            if (std::isnan(want))
                EXPECT_TRUE(std::isnan(out[i])) << "value " << i << " of " << ::testing::PrintToString(row);
            else
                EXPECT_NEAR(out[i], want, 1e-6 * want) << "value " << i << " of " << ::testing::PrintToString(row);
        }
    }
    testsupport::expectRowsSplitOverThreadsAsAlone(
        [](const float* x, float* out, std::int64_t rows, std::int64_t length) { softmax(x, out, rows, length); }, 500,
        188);
}

// A gate as a conformer's convolution module computes it: the two halves of
// a value whose channels are innermost (a product's result over the
// positions as rows), split along the channels, so that each half has runs
// of channels with gaps between them; sigmoid and silu over them, through
// the operations, against double precision.
TEST_P(LogisticFunctionTest, HalvesSplitOffAValueWhoseChannelsAreInnermost) {
    const at::Tensor positionsFirst = testsupport::randomFloats({1, 7, 160}, 31).mul(6.0);
    const at::Tensor x = positionsFirst.transpose(1, 2).to(at::kDouble);
    const at::Tensor a = x.narrow(1, 0, 80), g = x.narrow(1, 80, 80);
    const at::Tensor expected = a.mul(a.sigmoid()).mul(g.sigmoid());
    testsupport::ProgramCase testCase{
        "a gate",
        "tensor<fp32, [1, 7, 160]> t",
        "            tensor<int32, [3]> perm = const()[val = tensor<int32, [3]>([0, 2, 1])];\n"
        "            tensor<fp32, [1, 160, 7]> x = transpose(perm = perm, x = t)[name = string(\"x\")];\n"
        "            tensor<fp32, [1, 80, 7]> a, tensor<fp32, [1, 80, 7]> g = split(axis = int32(1), "
        "num_splits = int32(2), x = x)[name = string(\"halves\")];\n"
        "            tensor<fp32, [1, 80, 7]> s = sigmoid(x = g)[name = string(\"s\")];\n"
        "            tensor<fp32, [1, 80, 7]> u = silu(x = a)[name = string(\"u\")];\n"
        "            tensor<fp32, [1, 80, 7]> y = mul(x = u, y = s)[name = string(\"y\")];\n",
        {{"t", positionsFirst}},
        {{"y", expected}}};
    testsupport::expectCases({testCase});
}

INSTANTIATE_TEST_SUITE_P(Tiers, LogisticFunctionTest, testsupport::atEachCpuTier(),
                         testsupport::tierAndCaseName<testsupport::NoCase>);

} // namespace
} // namespace platform::coreml
