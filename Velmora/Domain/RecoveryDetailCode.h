#pragma once

#include "platform/foundation/JsonCoding.h"

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// Why a stored session needs recovery. Codes other than the known ones are
// carried unchanged. JSON: the plain string.
struct RecoveryDetailCode {
    std::string rawValue;

    // The application ended while the session was being processed.
    static RecoveryDetailCode processingInterrupted() { return {"processing-interrupted"}; }
    // The session record was missing or damaged and was rebuilt.
    static RecoveryDetailCode metadataReconstructed() { return {"metadata-reconstructed"}; }
    // The recording could not be read in full (damaged, or its header lags
    // behind its audio), so it was kept rather than judged too short.
    static RecoveryDetailCode recordingIncomplete() { return {"recording-incomplete"}; }

    // The code an older session's error message stands for: only the two
    // exact sentences the store used to write (white space around them
    // ignored) give one.
    static std::optional<RecoveryDetailCode> inferredFromLegacyMessage(const std::optional<std::string>& message);

    bool operator==(const RecoveryDetailCode&) const = default;

    platform::foundation::JsonValue toJson() const { return platform::foundation::JsonValue(rawValue); }
    static RecoveryDetailCode fromJson(const platform::foundation::JsonValue& json,
                                       platform::foundation::JsonDecodingContext& context) {
        return {platform::foundation::decodeJson<std::string>(json, context)};
    }
};

} // namespace velmora
