#pragma once

#include "Korvane/ModelHub/DownloadProgress.h"
#include "Korvane/Shared/AppLogger.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>

namespace platform::coreml {
class MLModel;
}

namespace korvane {

class NeuTtsBpeTokenizer;

// The NeuTTS decoder state's shape: layers of key and value buffers and
// values per buffer (28 of 4 heads x 2048 positions x 128 in production; a
// scaled-down record lets a small model walk the same road).
struct NeuTtsStateLayout {
    std::int64_t layerCount = 28;
    std::int64_t layerElements = 1048576;
    bool operator==(const NeuTtsStateLayout&) const = default;
};

// The loaded NeuTTS family: the language model's prefill and stateful
// decode models, the codec decoder, the tokenizer and the repository
// folder, from which the speaker references are read at every synthesis.
struct NeuTtsModels {
    using StateLayout = NeuTtsStateLayout;

    std::shared_ptr<const platform::coreml::MLModel> prefill;
    std::shared_ptr<const platform::coreml::MLModel> decode;
    std::shared_ptr<const platform::coreml::MLModel> codec;
    std::shared_ptr<const NeuTtsBpeTokenizer> tokenizer;
    std::filesystem::path repoDir;
    StateLayout layout;

    // "neutts-2e" below `directory` (else "Models" in the synthesis cache
    // root): runs the hub download when a bundle, "tokenizer.json" or a
    // speaker file is missing, then fetches the missing speaker files one by
    // one, then loads the three bundles and the tokenizer. Loads into one
    // folder run one at a time under its lock.
    static NeuTtsModels load(const std::optional<std::filesystem::path>& directory = std::nullopt,
                             const DownloadProgressHandler& progressHandler = {}, StateLayout layout = {},
                             std::stop_token stopToken = {});

    // Category "NeuTtsModels".
    static const AppLogger& logger();
};

} // namespace korvane
