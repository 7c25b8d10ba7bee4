#pragma once

// A convolution whose large result only feeds elementwise steps and then a
// second convolution (the subsampling at the front of a speech encoder:
// 49 MB for a 15 s window, read once and dropped) runs as one step that
// computes the second convolution's result a band of rows at a time, so
// that only a band of the large value exists at any moment. The chain goes
// on through further convolutions whose results feed only elementwise steps
// and another convolution (the subsampling's second stage, whose input is
// 12 MB), so that none of the values between them exists whole. Private:
// exposes libtorch.

#include "platform/coreml/program/CompiledFunction.h"

#include <cstdint>
#include <vector>

namespace platform::coreml::program {

class RowBandChain {
public:
    // Largest band of the intermediate value computed at once.
    static constexpr std::int64_t bandBytes = std::int64_t{4} << 20;
    // Smallest intermediate value (as declared) worth computing in bands.
    static constexpr std::int64_t smallestValueBytes = std::int64_t{8} << 20;

    // The input rows [first, last) that output rows [outputFirst,
    // outputLast) read, with `first` on a multiple of the stride so that a
    // kernel given those rows alone puts output row outputFirst at band row
    // (outputFirst - first / stride); `inputRows` is the input's height.
    struct Band {
        std::int64_t first = 0;
        std::int64_t last = 0;
    };
    static Band inputBand(const RowWindow& window, std::int64_t outputFirst, std::int64_t outputLast,
                          std::int64_t inputRows);
    // Output height of the window over `inputRows` rows.
    static std::int64_t outputRows(const RowWindow& window, std::int64_t inputRows);

    // Replaces each such run of consecutive steps in a function's top-level
    // list by one step: the producer with a row window, then, once or more,
    // elementwise steps that may overwrite their one input and a consumer
    // with a row window, where every value between them is read once, by
    // the next step, and by nothing after it.
    static void fuse(std::vector<CompiledStep>& steps);
};

} // namespace platform::coreml::program
