#pragma once

// What the tests of the runtime's row-by-row kernels (softmax, layer norm)
// check alike: many rows split over libtorch's threads come out as each row
// does alone, to the bit.

#include <ATen/Parallel.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace platform::coreml::testsupport {

// `kernel(x, out, rows, length)` over `count` rows of `length` values on 4
// threads, against each row on its own.
template <typename Kernel>
void expectRowsSplitOverThreadsAsAlone(const Kernel& kernel, std::int64_t count, std::int64_t length) {
    const int threads = at::get_num_threads();
    at::set_num_threads(4);
    std::vector<float> x(static_cast<std::size_t>(count * length));
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::cos(0.13f * static_cast<float>(i)) * 9.0f;
    std::vector<float> out(x.size());
    kernel(x.data(), out.data(), count, length);
    at::set_num_threads(threads);
    for (std::int64_t r = 0; r < count; ++r) {
        std::vector<float> alone(static_cast<std::size_t>(length));
        kernel(x.data() + r * length, alone.data(), 1, length);
        for (std::int64_t i = 0; i < length; ++i)
            ASSERT_EQ(out[static_cast<std::size_t>(r * length + i)], alone[static_cast<std::size_t>(i)])
                << "row " << r << ", value " << i;
    }
}

} // namespace platform::coreml::testsupport
