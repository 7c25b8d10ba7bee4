#include "Korvane/Streaming/StreamingEouAsrManager.h"
#include "Korvane/Streaming/StreamingModelVariant.h"
#include "Korvane/Streaming/StreamingNemotronAsrManager.h"
#include "Korvane/Streaming/StreamingUnifiedAsrManager.h"
#include "Korvane/Streaming/UnifiedAsrManager.h"

namespace korvane {

namespace {

// The end-of-utterance recognizers confirm an end after this much quiet.
constexpr std::int64_t eouDebounceMs = 1280;

} // namespace

std::shared_ptr<StreamingAsrManager>
StreamingModelVariant::createManager(std::optional<platform::coreml::MLModelConfiguration> configuration) const {
    const platform::coreml::MLModelConfiguration chosen =
        configuration ? *configuration : platform::coreml::MLModelConfiguration{};
    if (const auto chunkSize = eouChunkSize())
        return std::make_shared<StreamingEouAsrManager>(chosen, *chunkSize, eouDebounceMs, false);
    if (const auto chunkSize = nemotronChunkSize())
        return std::make_shared<StreamingNemotronAsrManager>(chosen, *chunkSize);
    if (const auto config = unifiedConfig())
        return std::make_shared<StreamingUnifiedAsrManager>(chosen, *config, UnifiedEncoderPrecision::int8);
    // The offline batch works in 15 s windows of its own; its streaming
    // geometry is that of the 2080 ms variant.
    return std::make_shared<UnifiedAsrManager>(chosen, *parakeetUnified2080ms.unifiedConfig(),
                                               UnifiedEncoderPrecision::int8);
}

} // namespace korvane
