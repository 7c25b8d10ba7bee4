#pragma once

#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/Uuid.h"
#include "worker-protocol/AudioFileIdentity.h"
#include "worker-protocol/ParakeetIPCTextCoding.h"
#include "worker-protocol/ParakeetModelVariant.h"
#include "worker-protocol/ParakeetTranscriptionLanguageMode.h"

#include <cstdint>
#include <string>
#include <tuple>

namespace velmora::ipc {

// One transcription job, written by the application into the session's
// "Inbox" under `fileName()` and announced to the worker by that name.
struct ParakeetTranscriptionRequest {
    static constexpr std::int64_t currentSchemaVersion = 3;

    std::int64_t schemaVersion = currentSchemaVersion;
    platform::foundation::Uuid sessionID;
    platform::foundation::Uuid workerInstanceID;
    // 1 for the first request of a session, one more for each following one.
    std::uint64_t sequence = 0;
    platform::foundation::Uuid requestID;
    // Absolute, standardised path of the recording.
    std::string audioPath;
    // Captured when the application took the recording over.
    AudioFileIdentity audioIdentity;
    ParakeetTranscriptionLanguageMode languageMode;
    ParakeetModelVariant modelVariant = ParakeetModelVariant::v3Int8;

    // Built from the record's own sequence and request id, never parsed back.
    std::string fileName() const;

    // The record checks the worker makes before it touches the audio: this
    // schema, its own session and instance, the next sequence it expects,
    // its own model variant, and an absolute audio path. A request that
    // fails them is answered with an "invalidRequest" failure.
    bool isAcceptedByWorker(const platform::foundation::Uuid& sessionID,
                            const platform::foundation::Uuid& workerInstanceID, std::uint64_t expectedSequence,
                            ParakeetModelVariant modelVariant) const;

    bool operator==(const ParakeetTranscriptionRequest&) const = default;

    static constexpr auto jsonFields() {
        using platform::foundation::jsonField;
        return std::tuple{
            jsonField("schemaVersion", &ParakeetTranscriptionRequest::schemaVersion),
            jsonField("sessionID", &ParakeetTranscriptionRequest::sessionID),
            jsonField("workerInstanceID", &ParakeetTranscriptionRequest::workerInstanceID),
            jsonField("sequence", &ParakeetTranscriptionRequest::sequence),
            jsonField("requestID", &ParakeetTranscriptionRequest::requestID),
            jsonField("audioPath", &ParakeetTranscriptionRequest::audioPath, ParakeetIPCPathCoding{}),
            jsonField("audioIdentity", &ParakeetTranscriptionRequest::audioIdentity),
            jsonField("languageMode", &ParakeetTranscriptionRequest::languageMode),
            jsonField("modelVariant", &ParakeetTranscriptionRequest::modelVariant),
        };
    }
};

} // namespace velmora::ipc
