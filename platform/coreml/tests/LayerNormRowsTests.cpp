// The runtime's own layer normalisation against the same computed in double
// precision, at lengths that leave a partial vector, with and without its
// parameters, over its own input, on rows far from zero (where a variance
// from sums of squares would cancel) and constant ones, with NaN and
// infinities as libtorch gives them, and split over threads; at every tier,
// through libtorch's layer norm where the tier has no form of the kernel.

#include "platform/coreml/program/LayerNormRows.h"

#include "CpuTierTestSupport.h"
#include "RowKernelTestSupport.h"

#include <ATen/ATen.h>
#include <ATen/Parallel.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace platform::coreml {
namespace {

namespace layernorm = program::layernorm;

// What the runtime runs at the tier in force: the kernel, or where the tier
// has no form of it, libtorch's layer norm.
void normalizeRows(const float* x, float* out, std::int64_t rows, std::int64_t length, const float* gamma,
                   const float* beta, float epsilon) {
    if (layernorm::available()) {
        layernorm::normalizeRows(x, out, rows, length, gamma, beta, epsilon);
        return;
    }
    const auto parameter = [length](const float* values) {
        return values != nullptr ? at::from_blob(const_cast<float*>(values), {length}) : at::Tensor();
    };
    const at::Tensor result = at::layer_norm(at::from_blob(const_cast<float*>(x), {rows, length}), {length},
                                             parameter(gamma), parameter(beta), epsilon);
    std::copy_n(result.data_ptr<float>(), rows * length, out);
}

class LayerNormRowsTest : public testsupport::AtCpuTier<> {};

// The normalised row in double precision.
std::vector<double> expectedRow(const std::vector<float>& x, const float* gamma, const float* beta, double epsilon) {
    double mean = 0;
    for (const float v : x) mean += v;
    mean /= static_cast<double>(x.size());
    double variance = 0;
    for (const float v : x) variance += (v - mean) * (v - mean);
    variance /= static_cast<double>(x.size());
    std::vector<double> out(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        out[i] = (x[i] - mean) / std::sqrt(variance + epsilon);
        if (gamma != nullptr) out[i] *= gamma[i];
        if (beta != nullptr) out[i] += beta[i];
    }
    return out;
}

TEST_P(LayerNormRowsTest, RowsAgainstDoublePrecision) {
    struct Case {
        std::int64_t length;
        float offset; // added to every value of the row
        bool parameters;
        bool inPlace;
    };
    const Case cases[] = {
        {1, 0, true, false},
        {15, 0, false, false},
        {16, 0, true, true},
        {17, 0, true, false},
        {64, 0, false, true},
        {100, 0, true, false},
        {1024, 0, true, false},
        {1030, 0, true, true},
        // Values of 10^4 that differ by a few units: their sums of squares
        // agree to seven digits, their deviations do not.
        {1024, 1e4f, true, false},
        {77, -3e3f, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + " values from " + std::to_string(c.offset) +
                     (c.parameters ? ", gamma and beta" : "") + (c.inPlace ? ", in place" : ""));
        const auto n = static_cast<std::size_t>(c.length);
        std::vector<float> x(n), gamma(n), beta(n);
        for (std::size_t i = 0; i < n; ++i) {
            x[i] = c.offset + std::sin(0.37f * static_cast<float>(i)) * 3.0f + 0.5f;
            gamma[i] = 0.5f + std::cos(0.11f * static_cast<float>(i));
            beta[i] = 0.25f * std::sin(0.05f * static_cast<float>(i));
        }
        const float* g = c.parameters ? gamma.data() : nullptr;
        const float* b = c.parameters ? beta.data() : nullptr;
        const std::vector<double> expected = expectedRow(x, g, b, 1e-5);
        // Far from zero the row's mean itself is rounded to the values'
        // spacing: there within twice what libtorch's layer norm is off by.
        const at::Tensor library =
            at::layer_norm(at::tensor(x), {c.length}, c.parameters ? at::tensor(gamma) : at::Tensor(),
                           c.parameters ? at::tensor(beta) : at::Tensor(), 1e-5);
        double libraryError = 0;
        for (std::size_t i = 0; i < n; ++i)
            libraryError =
                std::max(libraryError, std::fabs(library[static_cast<std::int64_t>(i)].item<float>() - expected[i]));
        std::vector<float> out(n + 16, 42.0f);
        float* destination = c.inPlace ? x.data() : out.data();
        normalizeRows(x.data(), destination, 1, c.length, g, b, 1e-5f);
        for (std::size_t i = 0; i < n; ++i)
            ASSERT_NEAR(destination[i], expected[i], 2e-5 * (1 + std::fabs(expected[i])) + 2 * libraryError)
                << "at " << i;
        if (!c.inPlace) {
            for (std::size_t i = n; i < out.size(); ++i) ASSERT_EQ(out[i], 42.0f) << "written past the row";
        }
    }
}

// Constant rows, NaN and infinities as libtorch's layer norm gives them, and
// many rows split over threads each as computed alone.
TEST_P(LayerNormRowsTest, SpecialRowsAndRowsSplitOverThreads) {
    const float infinity = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<std::vector<float>> rows{
        std::vector<float>(20, 3.0f), {1.0f, nan, 2.0f}, {infinity, 0.0f, 1.0f}, {-infinity, infinity}, {0.0f, 1e-20f}};
    for (const auto& row : rows) {
        const auto length = static_cast<std::int64_t>(row.size());
        std::vector<float> out(row.size());
        normalizeRows(row.data(), out.data(), 1, length, nullptr, nullptr, 1e-5f);
        const at::Tensor expected = at::layer_norm(at::tensor(row), {length}, {}, {}, 1e-5);
        for (std::size_t i = 0; i < row.size(); ++i) {
            const float want = expected[static_cast<std::int64_t>(i)].item<float>();
            if (std::isnan(want))
                EXPECT_TRUE(std::isnan(out[i])) << "value " << i << " of " << ::testing::PrintToString(row);
            else
                EXPECT_NEAR(out[i], want, 1e-5 * (1 + std::fabs(want)))
                    << "value " << i << " of " << ::testing::PrintToString(row);
        }
    }
    testsupport::expectRowsSplitOverThreadsAsAlone(
        [](const float* x, float* out, std::int64_t rows, std::int64_t length) {
            normalizeRows(x, out, rows, length, nullptr, nullptr, 1e-5f);
        },
        300, 1024);
}

INSTANTIATE_TEST_SUITE_P(Tiers, LayerNormRowsTest, testsupport::atEachCpuTier(),
                         testsupport::tierAndCaseName<testsupport::NoCase>);

} // namespace
} // namespace platform::coreml
