#pragma once

#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/Uuid.h"
#include "worker-protocol/ParakeetModelSetupPhase.h"

#include <cstdint>
#include <optional>
#include <tuple>

namespace velmora::ipc {

// How far the worker's first model installation has come, written as
// "model-setup-progress.v1.json" and replaced after each step. Readers trust
// a record only under `isValidSuccessor`, so a stale, reordered or damaged
// file never moves a progress display backwards or to another session.
struct ParakeetModelSetupProgress {
    static constexpr std::int64_t currentSchemaVersion = 1;

    std::int64_t schemaVersion = currentSchemaVersion;
    platform::foundation::Uuid sessionID;
    platform::foundation::Uuid workerInstanceID;
    ParakeetModelSetupPhase phase = ParakeetModelSetupPhase::downloading;
    // Over all model files together.
    std::int64_t completedBytes = 0;
    std::int64_t totalBytes = 0;

    // This schema, a positive total, a completed count within it, and every
    // byte present once the phase is past downloading.
    bool isStructurallyValid() const;

    // Whether this record may replace `previous` (the last accepted one, or
    // nothing): the same session and worker instance, the same total, and
    // neither the phase nor the completed count going back. Repeating the
    // same record is a valid successor.
    bool isValidSuccessor(const std::optional<ParakeetModelSetupProgress>& previous) const;

    // completedBytes / totalBytes within 0...1; 0 without a positive total.
    double fractionCompleted() const;

    bool operator==(const ParakeetModelSetupProgress&) const = default;

    static constexpr auto jsonFields() {
        using platform::foundation::jsonField;
        return std::tuple{
            jsonField("schemaVersion", &ParakeetModelSetupProgress::schemaVersion),
            jsonField("sessionID", &ParakeetModelSetupProgress::sessionID),
            jsonField("workerInstanceID", &ParakeetModelSetupProgress::workerInstanceID),
            jsonField("phase", &ParakeetModelSetupProgress::phase),
            jsonField("completedBytes", &ParakeetModelSetupProgress::completedBytes),
            jsonField("totalBytes", &ParakeetModelSetupProgress::totalBytes),
        };
    }
};

} // namespace velmora::ipc
