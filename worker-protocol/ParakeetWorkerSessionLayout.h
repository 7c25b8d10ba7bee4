#pragma once

#include "platform/foundation/Uuid.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::ipc {

// Names inside a Parakeet worker session: the session folder, its three
// subfolders, the message files and the worker's command line and input lines.
struct ParakeetWorkerSessionLayout {
    static constexpr std::string_view inboxFolderName = "Inbox";
    static constexpr std::string_view outboxFolderName = "Outbox";
    // The worker's TMPDIR.
    static constexpr std::string_view scratchFolderName = "Scratch";

    static constexpr std::string_view bootstrapFileName = "bootstrap.v1.json";
    static constexpr std::string_view helloFileName = "hello.v1.json";
    static constexpr std::string_view modelSetupProgressFileName = "model-setup-progress.v1.json";
    static constexpr std::string_view readyFileName = "ready.v1.json";
    static constexpr std::string_view startupFailureFileName = "startup-failure.v1.json";

    // The worker is started with this argument followed by the bootstrap's path.
    static constexpr std::string_view bootstrapArgument = "--bootstrap";
    // The input line that asks the worker to end.
    static constexpr std::string_view shutdownCommand = "shutdown.v1";

    // "session-" + the session id in upper case.
    static std::string sessionFolderName(const platform::foundation::Uuid& sessionID);

    // "request-" + the sequence padded to 20 digits + "-" + the upper-case
    // request id + ".v3.json". Twenty digits hold every sequence, so names
    // sort by sequence.
    static std::string requestFileName(std::uint64_t sequence, const platform::foundation::Uuid& requestID);
    // The request's name with "response-" in front instead.
    static std::string responseFileName(std::uint64_t sequence, const platform::foundation::Uuid& requestID);

    // Whether an input line may name a request file: shorter than 160 bytes,
    // no "/" and no "..", "request-" in front and ".v3.json" at the end.
    static bool isValidRequestFileName(std::string_view name);
};

} // namespace velmora::ipc
