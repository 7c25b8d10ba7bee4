#pragma once

#include "platform/foundation/JsonCoding.h"

#include <optional>
#include <string>
#include <tuple>

namespace velmora {

// How the recording language was chosen when the application chose it. The
// session record keeps it as written; no defaults, no range checks.
struct TranscriptionLanguageDecision {
    std::optional<std::string> detectedLanguageCode;
    std::string resolvedLanguageCode;
    std::optional<double> confidence;
    std::optional<double> probabilityMargin;
    std::optional<double> windowAgreement;
    bool usedSystemFallback = false;
    // The decision reason's raw name, or "detector-failed" when language
    // identification itself failed.
    std::string reason;

    bool operator==(const TranscriptionLanguageDecision&) const = default;

    static constexpr auto jsonFields() {
        using platform::foundation::jsonField;
        using D = TranscriptionLanguageDecision;
        return std::tuple{
            jsonField("detectedLanguageCode", &D::detectedLanguageCode),
            jsonField("resolvedLanguageCode", &D::resolvedLanguageCode),
            jsonField("confidence", &D::confidence),
            jsonField("probabilityMargin", &D::probabilityMargin),
            jsonField("windowAgreement", &D::windowAgreement),
            jsonField("usedSystemFallback", &D::usedSystemFallback),
            jsonField("reason", &D::reason),
        };
    }
};

} // namespace velmora
