#pragma once

#include "Korvane/ModelHub/ChatterboxNanoOutputCapacity.h"
#include "Korvane/ModelHub/DownloadProgress.h"
#include "Korvane/Shared/AppLogger.h"
#include "Korvane/TTS/Chatterbox/ChatterboxDimensions.h"
#include "Korvane/TTS/Chatterbox/ChatterboxTables.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>

namespace platform::coreml {
class MLModel;
}

namespace korvane {

class ChatterboxNanoTokenizer;

// The loaded model set of Chatterbox Nano for one output capacity, which
// chooses the flow and vocoder bundles; both capacities live side by side
// in one repository folder. Immutable once loaded.
struct ChatterboxNanoModels {
    std::shared_ptr<const platform::coreml::MLModel> prefill;
    std::shared_ptr<const platform::coreml::MLModel> decode;
    std::shared_ptr<const platform::coreml::MLModel> flow;
    std::shared_ptr<const platform::coreml::MLModel> vocoder;
    ChatterboxNanoOutputCapacity capacity = ChatterboxNanoOutputCapacity::standard;
    std::shared_ptr<const ChatterboxNanoTokenizer> tokenizer;
    ChatterboxTables::Nano tables;
    ChatterboxTables::Voice voice;
    std::filesystem::path repoDir;
    ChatterboxDimensions dimensions = ChatterboxDimensions::nano();

    // The multilingual set's road for "chatterbox-nano": the capacity's four
    // bundles and the five auxiliary files, the hub download with the
    // variant "extended" for the extended capacity, the two Nano tables held
    // against `dimensions` and the voice at their width, and the single
    // re-fetch of all five auxiliary files; under the folder's lock.
    static ChatterboxNanoModels load(const std::optional<std::filesystem::path>& directory = std::nullopt,
                                     ChatterboxNanoOutputCapacity capacity = ChatterboxNanoOutputCapacity::standard,
                                     const DownloadProgressHandler& progressHandler = {},
                                     const ChatterboxDimensions& dimensions = ChatterboxDimensions::nano(),
                                     std::stop_token stopToken = {});

    // Category "ChatterboxNanoModels".
    static const AppLogger& logger();
};

} // namespace korvane
