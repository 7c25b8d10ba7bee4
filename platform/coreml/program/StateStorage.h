#pragma once

// The buffers behind an MLState. Private: exposes libtorch.

#include "platform/coreml/program/MilProgram.h"

#include <ATen/ATen.h>

#include <mutex>
#include <string>
#include <vector>

namespace platform::coreml::program {

struct StateStorage {
    struct Buffer {
        std::string name;
        MilType contents; // the tensor type inside state<...>
        at::Tensor tensor;  // in the storage type: half precision for fp16
    };

    // Held for a whole prediction and for direct access to a buffer.
    std::mutex mutex;
    std::vector<Buffer> buffers; // sorted by name

    Buffer* find(std::string_view name) {
        for (auto& buffer : buffers)
            if (buffer.name == name) return &buffer;
        return nullptr;
    }
};

} // namespace platform::coreml::program
