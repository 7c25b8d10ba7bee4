#pragma once

#include "Velmora/Domain/DictationPhase.h"
#include "Velmora/Domain/RecordingLanguageSegment.h"
#include "Velmora/Domain/RecoveryDetailCode.h"
#include "Velmora/Domain/TranscriptionLanguageDecision.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/Uuid.h"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace velmora {

// The record of one dictation session, kept as "metadata.json" in the
// session's folder. Only `id`, the two dates and `phase` are required; the
// record carries no format version and applies no defaults.
struct SessionMetadata {
    // How the three dates are written: seconds since 2001-01-01 (the
    // message-file form), or ISO 8601 text as the session store keeps them.
    enum class DateForm { secondsSinceReferenceDate, iso8601 };

    platform::foundation::Uuid id;
    platform::foundation::Date createdAt;
    platform::foundation::Date updatedAt;
    std::optional<platform::foundation::Date> completedAt;
    DictationPhase phase = DictationPhase::idle;
    std::optional<std::string> targetBundleIdentifier;
    std::optional<std::string> targetApplicationName;
    std::optional<int32_t> targetProcessIdentifier;
    std::optional<std::string> localeIdentifier;
    std::optional<std::vector<RecordingLanguageSegment>> languageSegments;
    std::optional<std::vector<std::string>> vocabulary;
    // The recording's file name inside the session folder.
    std::optional<std::string> audioFileName;
    std::optional<std::string> rawTranscript;
    std::optional<std::string> finalTranscript;
    // Raw value of the engine that produced the transcript.
    std::optional<std::string> transcriptionEngine;
    std::optional<std::string> transcriptionFallbackReason;
    std::optional<TranscriptionLanguageDecision> automaticLanguageDecision;
    std::optional<std::string> deliveryDescription;
    std::optional<std::string> deliveryDiagnosticCode;
    std::optional<std::string> deliveryDiagnosticDetail;
    std::optional<std::string> errorMessage;
    std::optional<RecoveryDetailCode> recoveryDetailCode;

    // The target application as the history names it: the application's own
    // name for its former product names, else the trimmed captured name.
    std::optional<std::string> targetApplicationDisplayName() const;

    bool operator==(const SessionMetadata&) const = default;

    // Absent fields are left out, never written as null.
    platform::foundation::JsonValue toJson(DateForm dateForm = DateForm::secondsSinceReferenceDate) const;
    // Throws JsonDecodingError when a required key is missing, the phase is
    // not a raw phase name, or any present value has the wrong type.
    static SessionMetadata fromJson(const platform::foundation::JsonValue& json,
                                    platform::foundation::JsonDecodingContext& context,
                                    DateForm dateForm = DateForm::secondsSinceReferenceDate);

    static constexpr auto jsonFields() {
        using platform::foundation::jsonField;
        using M = SessionMetadata;
        return std::tuple{
            jsonField("id", &M::id),
            jsonField("createdAt", &M::createdAt),
            jsonField("updatedAt", &M::updatedAt),
            jsonField("completedAt", &M::completedAt),
            jsonField("phase", &M::phase),
            jsonField("targetBundleIdentifier", &M::targetBundleIdentifier),
            jsonField("targetApplicationName", &M::targetApplicationName),
            jsonField("targetProcessIdentifier", &M::targetProcessIdentifier),
            jsonField("localeIdentifier", &M::localeIdentifier),
            jsonField("languageSegments", &M::languageSegments),
            jsonField("vocabulary", &M::vocabulary),
            jsonField("audioFileName", &M::audioFileName),
            jsonField("rawTranscript", &M::rawTranscript),
            jsonField("finalTranscript", &M::finalTranscript),
            jsonField("transcriptionEngine", &M::transcriptionEngine),
            jsonField("transcriptionFallbackReason", &M::transcriptionFallbackReason),
            jsonField("automaticLanguageDecision", &M::automaticLanguageDecision),
            jsonField("deliveryDescription", &M::deliveryDescription),
            jsonField("deliveryDiagnosticCode", &M::deliveryDiagnosticCode),
            jsonField("deliveryDiagnosticDetail", &M::deliveryDiagnosticDetail),
            jsonField("errorMessage", &M::errorMessage),
            jsonField("recoveryDetailCode", &M::recoveryDetailCode),
        };
    }
};

} // namespace velmora
