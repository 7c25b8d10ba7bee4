#pragma once

// Memory for weights expanded right before their product. Private: exposes
// libtorch.

#include <ATen/ATen.h>

#include <vector>

namespace platform::coreml::program {

// Hands out single-precision tensors whose memory goes back to a pool when
// the tensor is released, instead of to the allocator. A weight expanded
// where used lives only until its product has run, and the next one has
// the same few sizes: taking fresh memory each time would grow the heap
// with every expansion (the allocator cannot reuse a large freed block once
// anything small lands in it) and fault in fresh pages on every call.
class WeightWorkspace {
public:
    struct Limits {
        // Free blocks kept per size; more are returned to the system.
        static constexpr std::size_t keptPerSize = 4;
    };

    static at::Tensor floats(const std::vector<std::int64_t>& shape);
};

} // namespace platform::coreml::program
