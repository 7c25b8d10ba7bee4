#pragma once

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

class ChatterboxTokenizer;

// The loaded model set of the multilingual Chatterbox synthesizer: T3
// prefill, stateful T3 decode, flow and HiFT vocoder, the tokenizer, the
// embedding tables and the built-in voice, and the folder they came from.
// Immutable once loaded; the models and the tokenizer are shared.
struct ChatterboxModels {
    std::shared_ptr<const platform::coreml::MLModel> prefill;
    std::shared_ptr<const platform::coreml::MLModel> decode;
    std::shared_ptr<const platform::coreml::MLModel> flow;
    std::shared_ptr<const platform::coreml::MLModel> vocoder;
    std::shared_ptr<const ChatterboxTokenizer> tokenizer;
    ChatterboxTables tables;
    ChatterboxTables::Voice voice;
    std::filesystem::path repoDir;
    // What the tables and voice were held against.
    ChatterboxDimensions dimensions = ChatterboxDimensions::multilingual();

    // Finds "chatterbox-multilingual" below `directory` (else "Models" in
    // the synthesis cache root), runs the hub download when any bundle or
    // auxiliary file is missing and fetches the missing auxiliary files one
    // by one, loads the four bundles, then the tokenizer, tables and voice;
    // when those fail to read they are deleted, fetched and read once more
    // (not offline, not on cancellation). Loads into one folder, in this
    // process or another, run one at a time under the folder's lock.
    static ChatterboxModels load(const std::optional<std::filesystem::path>& directory = std::nullopt,
                                 const DownloadProgressHandler& progressHandler = {},
                                 const ChatterboxDimensions& dimensions = ChatterboxDimensions::multilingual(),
                                 std::stop_token stopToken = {});

    // Category "ChatterboxModels".
    static const AppLogger& logger();
};

} // namespace korvane
