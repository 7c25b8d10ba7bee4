// The runtime's own logistic, silu and tanh kernels against the functions computed
// in double precision: within four units in the last place (libtorch's own
// come within three) wherever the result is above 1e-30, over the whole
// range where either changes, at lengths
// that leave a partial vector, written over their input, and split over
// threads; and infinities and NaN as libtorch gives them.

#include "platform/coreml/program/LogisticFunctions.h"

#include <ATen/ATen.h>
#include <ATen/Parallel.h>
#include <gtest/gtest.h>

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

struct Kind {
    const char* name;
    void (*kernel)(const float*, float*, std::int64_t);
    double (*reference)(double);
    at::Tensor (*library)(const at::Tensor&);
};

const std::vector<Kind>& kinds() {
    static const std::vector<Kind> all{
        {"sigmoid", logistic::sigmoid, sigmoidOf, [](const at::Tensor& x) { return at::sigmoid(x); }},
        {"silu", logistic::silu, [](double x) { return x * sigmoidOf(x); },
         [](const at::Tensor& x) { return at::silu(x); }},
        {"tanh", logistic::tanh, [](double x) { return std::tanh(x); },
         [](const at::Tensor& x) { return at::tanh(x); }},
    };
    return all;
}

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

TEST(LogisticFunctionTest, WithinFourUnitsInTheLastPlaceOverTheWholeRange) {
    if (!logistic::available()) GTEST_SKIP() << "no 512-bit vectors on this processor";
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

TEST(LogisticFunctionTest, InfinitiesAndNanAsLibtorchGivesThem) {
    if (!logistic::available()) GTEST_SKIP() << "no 512-bit vectors on this processor";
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
// be split over threads: each value the same as computed alone.
TEST(LogisticFunctionTest, PartialVectorsInPlaceAndSplitOverThreadsGiveTheSameValues) {
    if (!logistic::available()) GTEST_SKIP() << "no 512-bit vectors on this processor";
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
                float alone = 0;
                kind.kernel(&x[static_cast<std::size_t>(i)], &alone, 1);
                ASSERT_EQ(apart[static_cast<std::size_t>(i)], alone) << "at " << i;
                ASSERT_EQ(inPlace[static_cast<std::size_t>(i)], alone) << "at " << i;
            }
            for (std::size_t i = x.size(); i < apart.size(); ++i) ASSERT_EQ(apart[i], 42.0f);
        }
    }
    at::set_num_threads(threads);
}

} // namespace
} // namespace platform::coreml
