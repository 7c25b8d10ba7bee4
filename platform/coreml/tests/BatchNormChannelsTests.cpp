// The runtime's batch normalisation kernels against libtorch's operations
// that the formula runs otherwise, to the bit: channels first and innermost,
// channel counts that leave a partial vector, with and without gamma and
// beta, over their own input, on values that keep -0, NaN and infinities,
// and on arrays large enough to be split over threads; at every tier,
// through the formula's operations where the tier has no form of the kernels.

#include "platform/coreml/program/BatchNormChannels.h"

#include "CpuTierTestSupport.h"

#include <ATen/ATen.h>
#include <ATen/Parallel.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace platform::coreml {
namespace {

namespace batchnorm = program::batchnorm;

struct BatchNormCase {
    std::string title;
    std::vector<std::int64_t> sizes; // channels second
    bool innermost = false;
    bool scaled = true;
    bool shifted = true;
    bool inPlace = false;
};

std::uint32_t bitsOf(float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

class BatchNormChannelsTest : public testsupport::AtCpuTier<> {};

TEST_P(BatchNormChannelsTest, ValuesAreThoseOfTheFormulasOperations) {
    const std::vector<BatchNormCase> cases{
        {"channels first, a partial vector of positions", {2, 5, 19}},
        {"channels first, one channel, no gamma or beta", {1, 1, 40}, false, false, false},
        {"channels first, gamma only, in place", {3, 4, 2, 9}, false, true, false, true},
        {"channels innermost, 37 channels", {2, 37, 11}, true},
        {"channels innermost, beta only", {1, 37, 6}, true, false, true},
        {"channels innermost, in place", {1, 20, 3, 5}, true, true, true, true},
        {"a conformer's 1024 channels of 188 frames, split over threads", {1, 1024, 188}, true},
        {"the same with the channels first", {1, 1024, 188}},
    };
    const int threads = at::get_num_threads();
    at::set_num_threads(4);
    for (const BatchNormCase& c : cases) {
        SCOPED_TRACE(c.title);
        const std::int64_t channels = c.sizes[1];
        at::Tensor x = at::randn(c.sizes, at::TensorOptions().dtype(at::kFloat));
        if (c.innermost) x = x.movedim(1, -1).contiguous().movedim(-1, 1);
        // Channel 0's mean is zero, so that -0 stays -0 without a beta;
        // NaN and the infinities go through as libtorch's operations take them.
        float* values = x.data_ptr<float>();
        values[0] = -0.0f;
        values[x.numel() - 1] = std::numeric_limits<float>::quiet_NaN();
        values[x.numel() / 2] = std::numeric_limits<float>::infinity();
        values[x.numel() / 3] = -std::numeric_limits<float>::infinity();
        at::Tensor mean = at::randn({channels});
        mean[0] = 0.0f;
        const at::Tensor variance = at::rand({channels}) * 3;
        const at::Tensor gamma = at::randn({channels});
        const at::Tensor beta = at::randn({channels});
        const double epsilon = 1e-5;

        std::vector<std::int64_t> view(c.sizes.size(), 1);
        view[1] = channels;
        const at::Tensor deviation = at::sqrt(at::add(variance, epsilon));
        const auto formula = [&](const at::Tensor& values) {
            at::Tensor result = at::div(at::sub(values, mean.reshape(view)), deviation.reshape(view));
            if (c.scaled) result = at::mul(result, gamma.reshape(view));
            if (c.shifted) result = at::add(result, beta.reshape(view));
            return result;
        };
        const at::Tensor expected = formula(x);

        const batchnorm::Channels parameters{mean.data_ptr<float>(), deviation.data_ptr<float>(),
                                             c.scaled ? gamma.data_ptr<float>() : nullptr,
                                             c.shifted ? beta.data_ptr<float>() : nullptr, channels};
        at::Tensor out = c.inPlace ? x : at::empty_strided(x.sizes(), x.strides(), x.options());
        // What the runtime runs at the tier in force.
        if (!batchnorm::available())
            out.copy_(formula(x));
        else if (c.innermost)
            batchnorm::normalizeChannelsInnermost(x.data_ptr<float>(), out.data_ptr<float>(), x.numel() / channels,
                                                  parameters);
        else
            batchnorm::normalizeChannelsFirst(x.data_ptr<float>(), out.data_ptr<float>(), x.size(0),
                                              x.numel() / (x.size(0) * channels), parameters);

        ASSERT_EQ(expected.strides(), out.strides()) << "the formula's operations keep the input's layout";
        const at::Tensor want = expected.contiguous();
        const at::Tensor got = out.contiguous();
        const float* w = want.data_ptr<float>();
        const float* g = got.data_ptr<float>();
        for (std::int64_t i = 0; i < want.numel(); ++i) {
            if (std::isnan(w[i])) {
                ASSERT_TRUE(std::isnan(g[i])) << "value " << i;
                continue;
            }
            ASSERT_EQ(bitsOf(w[i]), bitsOf(g[i])) << "value " << i << ": " << w[i] << " against " << g[i];
        }
    }
    at::set_num_threads(threads);
}

INSTANTIATE_TEST_SUITE_P(Tiers, BatchNormChannelsTest, testsupport::atEachCpuTier(),
                         testsupport::tierAndCaseName<testsupport::NoCase>);

} // namespace
} // namespace platform::coreml
