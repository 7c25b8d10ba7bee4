#pragma once

#include "language-worker/WhisperEngine.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmora::langworker::testing {

// A stand-in for the whisper library in tests that need exact language
// probabilities, injected failures or a look at the parameters the worker
// passes. Its "model file" is a small JSON document:
//
//   {"loads": true,                       false: no context results
//    "melResult": 0, "autoDetectResult": 0, "fullResult": 0,
//    "melSleepMilliseconds": 0,           a pause inside every mel conversion
//    "detections": [[p0, p1, ...], ...],  per detection, by language id; the
//                                          last one repeats, missing ids are 0
//    "segments": ["text", ...],           what a full decoding yields
//    "record": "/abs/path.json"}          where the calls are recorded
//
// A document that is no JSON object does not load. The record file holds
// {"context": <parameters of the last load>, "full": [<parameters>...],
//  "melThreadCounts": [...], "autoDetectThreadCounts": [...],
//  "melSampleCounts": [...], "fullSampleCounts": [...]} and is rewritten after every call.
class ScriptedWhisperEngine final : public WhisperEngine {
public:
    struct Settings {
        std::string version;
        // Index is the language id.
        std::vector<std::string> languages = {"en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt", "tr"};
        // Overrides languages.size() - 1 as the largest id when set.
        std::optional<int> maximumLanguageID;
    };

    explicit ScriptedWhisperEngine(Settings settings);
    // The settings of a scripted worker program: VELMORA_SCRIPTED_WHISPER_VERSION
    // (default: the contract's version) and VELMORA_SCRIPTED_WHISPER_MAX_ID.
    static Settings settingsFromEnvironment();

    std::string version() override;
    WhisperContextParameters contextDefaultParameters() override;
    WhisperContext* initFromFile(const std::string& path, const WhisperContextParameters& parameters) override;
    void free(WhisperContext* context) override;
    int pcmToMel(WhisperContext* context, const float* samples, int count, int threadCount) override;
    int languageMaxID() override;
    int languageID(const std::string& code) override;
    std::optional<std::string> languageString(int id) override;
    int languageAutoDetect(WhisperContext* context, int offsetMilliseconds, int threadCount,
                           float* probabilities) override;
    WhisperFullParameters fullDefaultParametersBeamSearch() override;
    int full(WhisperContext* context, const WhisperFullParameters& parameters, const float* samples,
             int count) override;
    int fullSegmentCount(WhisperContext* context) override;
    std::optional<std::string> fullSegmentText(WhisperContext* context, int index) override;

    // What the engine saw, for in-process tests.
    int liveContextCount() const { return liveContexts_; }
    const std::vector<WhisperFullParameters>& fullCalls() const { return fullCalls_; }
    const std::optional<WhisperContextParameters>& lastContextParameters() const { return lastContext_; }
    const std::vector<int>& melThreadCounts() const { return melThreadCounts_; }

    // One loaded script.
    struct Context;

private:
    void writeRecord(const Context& context) const;

    Settings settings_;
    int liveContexts_ = 0;
    std::vector<WhisperFullParameters> fullCalls_;
    std::optional<WhisperContextParameters> lastContext_;
    std::vector<int> melThreadCounts_;
    std::vector<int> autoDetectThreadCounts_;
    std::vector<int> melSampleCounts_;
    std::vector<int> fullSampleCounts_;
};

} // namespace velmora::langworker::testing
