#pragma once

// The median of a benchmark's runs with the lowest and highest beside it:
// what every comparison here reports, never the best run alone.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace bench {

struct Spread {
    double median;
    double low;
    double high;
};

// `values` must not be empty.
inline Spread spreadOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    const double median = values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
    return {median, values.front(), values.back()};
}

} // namespace bench
