#pragma once

#include "platform/foundation/JsonCoding.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

namespace velmora::ipc {

// What made a model setup fail, for the application to tell the user in
// the user's own language; the failure's message is the worker's own German
// account of it.
struct ParakeetWorkerFailureCause {
    enum class Kind {
        // No way to the server, or it went away (name, connection, time-out).
        connection,
        // Too little free space on the model's volume.
        insufficientStorage,
        // The server answered with an HTTP status; `code` is the status.
        serverStatus,
        // The server's answer was not the bytes asked for (too long, other
        // bytes, no range).
        unusableAnswer,
        // The server sent too slowly.
        slowTransfer,
        // The downloaded files did not match the pinned model.
        damagedDownload,
        // The system refused a file operation; `code` is its errno value.
        systemError,
    };

    Kind kind = Kind::systemError;
    std::optional<std::int64_t> code;

    bool operator==(const ParakeetWorkerFailureCause&) const = default;

    static constexpr auto jsonFields() {
        using platform::foundation::jsonField;
        return std::tuple{
            jsonField("code", &ParakeetWorkerFailureCause::code),
            jsonField("kind", &ParakeetWorkerFailureCause::kind),
        };
    }
};

constexpr auto jsonNames(ParakeetWorkerFailureCause::Kind) {
    using K = ParakeetWorkerFailureCause::Kind;
    using N = std::string_view;
    return std::array{
        std::pair{K::connection, N("connection")},     std::pair{K::insufficientStorage, N("insufficientStorage")},
        std::pair{K::serverStatus, N("serverStatus")}, std::pair{K::unusableAnswer, N("unusableAnswer")},
        std::pair{K::slowTransfer, N("slowTransfer")}, std::pair{K::damagedDownload, N("damagedDownload")},
        std::pair{K::systemError, N("systemError")},
    };
}

} // namespace velmora::ipc
