#pragma once

#include "Velmora/Domain/TranscriptionEngine.h"
#include "Velmora/Transcription/TranscriptionServing.h"

#include <exception>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

namespace velmora {

// Text together with the engine that produced it.
struct EngineTranscript {
    std::string text;
    TranscriptionEngine engine = TranscriptionEngine::parakeetV3;
    // Set when v3 answered because the Ultra model had just failed: the
    // result then comes from a fallback, for this reason.
    std::exception_ptr ultraFailure = nullptr;
};

// What the router needs of the Parakeet engine: a transcript and which of
// its models produced it.
class ParakeetTranscribing {
public:
    virtual ~ParakeetTranscribing() = default;
    // Throws ParakeetTranscriptionError, or CancellationError once `stop`
    // fires.
    virtual EngineTranscript transcribeWithEngine(const std::filesystem::path& audioURL,
                                                  const std::string& localeIdentifier,
                                                  const std::vector<std::string>& vocabulary,
                                                  std::stop_token stop = {}) = 0;
};

} // namespace velmora
