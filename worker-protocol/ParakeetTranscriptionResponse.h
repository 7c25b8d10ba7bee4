#pragma once

#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/Uuid.h"
#include "worker-protocol/ParakeetTranscriptionOutcome.h"
#include "worker-protocol/ParakeetWorkerDisposition.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace velmora::ipc {

struct ParakeetTranscriptionRequest;

// The worker's answer to one request, written into the session's "Outbox"
// under `fileName()`.
struct ParakeetTranscriptionResponse {
    static constexpr std::string_view emptyResultMessage = "Parakeet hat keinen erkennbaren Text geliefert.";

    std::int64_t schemaVersion = 3;
    platform::foundation::Uuid sessionID;
    platform::foundation::Uuid workerInstanceID;
    std::uint64_t sequence = 0;
    platform::foundation::Uuid requestID;
    ParakeetWorkerDisposition disposition = ParakeetWorkerDisposition::keepAlive;
    ParakeetTranscriptionOutcome outcome;

    static ParakeetTranscriptionResponse success(const platform::foundation::Uuid& sessionID,
                                                 const platform::foundation::Uuid& workerInstanceID,
                                                 std::uint64_t sequence, const platform::foundation::Uuid& requestID,
                                                 std::string rawTranscript, ParakeetWorkerDiagnostics diagnostics,
                                                 ParakeetWorkerDisposition disposition);
    static ParakeetTranscriptionResponse
    failure(const platform::foundation::Uuid& sessionID, const platform::foundation::Uuid& workerInstanceID,
            std::uint64_t sequence, const platform::foundation::Uuid& requestID, ParakeetWorkerFailureKind kind,
            std::string message, ParakeetWorkerDiagnostics diagnostics, ParakeetWorkerDisposition disposition);

    // The answer to recognised text: a success carrying the text unchanged,
    // or, when it holds nothing but white space and line breaks, an
    // "emptyResult" failure. Both keep the worker alive.
    static ParakeetTranscriptionResponse recognized(const platform::foundation::Uuid& sessionID,
                                                    const platform::foundation::Uuid& workerInstanceID,
                                                    std::uint64_t sequence, const platform::foundation::Uuid& requestID,
                                                    std::string rawTranscript, ParakeetWorkerDiagnostics diagnostics);

    // The transcript of a success; nothing for a failure.
    std::optional<std::string> rawTranscript() const;
    // The failure; nothing for a success.
    std::optional<ParakeetWorkerFailure> failure() const;
    const ParakeetWorkerDiagnostics& diagnostics() const;

    // Built from the record's own sequence and request id.
    std::string fileName() const;

    // What the application demands before it uses a response: schema 3 and
    // the session, worker instance, sequence and request id of its request.
    bool isAcceptedByApplication(const ParakeetTranscriptionRequest& request) const;

    bool operator==(const ParakeetTranscriptionResponse&) const = default;

    static constexpr auto jsonFields() {
        using platform::foundation::jsonField;
        return std::tuple{
            jsonField("schemaVersion", &ParakeetTranscriptionResponse::schemaVersion),
            jsonField("sessionID", &ParakeetTranscriptionResponse::sessionID),
            jsonField("workerInstanceID", &ParakeetTranscriptionResponse::workerInstanceID),
            jsonField("sequence", &ParakeetTranscriptionResponse::sequence),
            jsonField("requestID", &ParakeetTranscriptionResponse::requestID),
            jsonField("disposition", &ParakeetTranscriptionResponse::disposition),
            jsonField("outcome", &ParakeetTranscriptionResponse::outcome),
        };
    }
};

} // namespace velmora::ipc
