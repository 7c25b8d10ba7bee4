/*
 * Declares an adapter that shares ownership of a Parakeet service and offers it through the
 * ParakeetTranscribing interface.
 */
#pragma once

#include "Velmora/Transcription/ParakeetTranscribing.h"

#include <memory>

namespace velmora {

class ParakeetTranscriptionService;

// The controller's Parakeet service as the router's primary engine.
class ParakeetRoutingEngine final : public ParakeetTranscribing {
public:
    explicit ParakeetRoutingEngine(std::shared_ptr<ParakeetTranscriptionService> service);

    EngineTranscript transcribeWithEngine(const std::filesystem::path& audioURL, const std::string& localeIdentifier,
                                          const std::vector<std::string>& vocabulary,
                                          std::stop_token stop = {}) override;

    // A reference to the member, valid only while this engine lives; copy the pointer to keep the
    // service longer.
    const std::shared_ptr<ParakeetTranscriptionService>& service() const { return service_; }

private:
    std::shared_ptr<ParakeetTranscriptionService> service_;
};

} // namespace velmora
