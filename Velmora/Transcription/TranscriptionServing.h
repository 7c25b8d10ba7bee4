#pragma once

#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

namespace velmora {

// An engine that turns one recorded file in one language into text.
class TranscriptionServing {
public:
    virtual ~TranscriptionServing() = default;
    // Throws the engine's errors; CancellationError once `stop` fires.
    virtual std::string transcribe(const std::filesystem::path& audioURL, const std::string& localeIdentifier,
                                   const std::vector<std::string>& vocabulary, std::stop_token stop = {}) = 0;
};

} // namespace velmora
