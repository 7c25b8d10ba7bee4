/*
 * Declares the engine that answers from whisper.cpp itself, behind the interface the worker's
 * other code is written against. It has no fields: whatever a run leaves behind lives in the
 * context the caller passes in, so calls that build on each other must be given the same one.
 */
#pragma once

#include "language-worker/WhisperEngine.h"

namespace velmora::langworker {

// The whisper.cpp library itself, every member one call of it.
class RealWhisperEngine final : public WhisperEngine {
public:
    std::string version() override;
    WhisperContextParameters contextDefaultParameters() override;
    // The returned context is not released by this object's destructor; pair it with `free`.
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
};

} // namespace velmora::langworker
