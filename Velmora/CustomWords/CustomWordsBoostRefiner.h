#pragma once

#include "Velmora/CustomWords/CustomWordsBoostRefinement.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace velmora {

class CustomWordsBoostEngine;

// The optional second pass over one locally transcribed recording: picks the
// custom words that sound like parts of the fast transcript, has the worker
// re-decode the recording with them and keeps the new text only when the
// result policy allows it. Every obstacle becomes a decision; only a stop
// request is thrown (CancellationError). Built per transcription; holds no
// state between calls.
struct CustomWordsBoostRefiner {
    static constexpr std::size_t maximumTerms = 40;

    bool isEnabled = false;
    std::shared_ptr<CustomWordsBoostEngine> engine;
    // Whether the model is installed and verified now; callable from any thread.
    std::function<bool()> modelIsInstalled = [] { return false; };

    static CustomWordsBoostRefiner disabled() { return {}; }

    CustomWordsBoostRefinement refine(const TranscriptionResult& result, const std::filesystem::path& audioURL,
                                      const std::string& localeIdentifier, const std::vector<std::string>& vocabulary,
                                      std::stop_token stop = {}) const;
};

} // namespace velmora
