/*
 * Lets the Parakeet service serve as a routing engine. The call passes straight through to the
 * service, and its result is repacked as an EngineTranscript; the vocabulary parameter stays
 * unnamed because it is not forwarded.
 */
#include "Velmora/App/ParakeetRoutingEngine.h"

#include "Velmora/Parakeet/ParakeetTranscriptionService.h"

namespace velmora {

ParakeetRoutingEngine::ParakeetRoutingEngine(std::shared_ptr<ParakeetTranscriptionService> service)
    : service_(std::move(service)) {}

EngineTranscript ParakeetRoutingEngine::transcribeWithEngine(const std::filesystem::path& audioURL,
                                                             const std::string& localeIdentifier,
                                                             const std::vector<std::string>&, std::stop_token stop) {
    // The Parakeet models take no vocabulary; the clean-up applies it.
    ParakeetEngineTranscript transcript = service_->transcribeWithEngine(audioURL, localeIdentifier, stop);
    // Text and failure are moved out, as the local transcript ends here.
    return {std::move(transcript.text), transcript.engine, std::move(transcript.ultraFailure)};
}

} // namespace velmora
