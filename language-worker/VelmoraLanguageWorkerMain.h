#pragma once

#include "language-worker/WhisperEngine.h"
#include "platform/foundation/Uuid.h"
#include "worker-protocol/AutomaticLanguageIDRequest.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::langworker {

// The language worker's entry: the choice between its two modes, the proofs
// both share, and the identification run. Holds no state.
struct VelmoraLanguageWorkerMain {
    static constexpr int successExitCode = 0;
    static constexpr int failureExitCode = 70;

    // Isolates the process group, chooses the mode and runs it on `engine`;
    // never returns. `customWordsModel` is what a custom-words session
    // accepts in the contract model's place (the program passes the
    // contract's own model).
    [[noreturn]] static void main(const std::vector<std::string>& arguments, WhisperEngine& engine,
                                  const ipc::AutomaticLanguageIDModelDescriptor& customWordsModel);

    // The session's UUID from a folder "session-<UUID>" that is a real,
    // normalised directory of the effective user. Throws PosixError when
    // the folder cannot be looked at, else LanguageWorkerError::invalidSession.
    static platform::foundation::Uuid validateSession(const std::filesystem::path& sessionURL);
    // Returns when `path` names a readable regular file by an absolute,
    // normalised path without symbolic links. Throws PosixError when the
    // file cannot be looked at, else LanguageWorkerError::unsafePath.
    static void validateSafeRegularFilePath(const std::string& path);
    // The request's model file has the pinned size and SHA-256.
    static void validateModel(const ipc::AutomaticLanguageIDRequest& request);

    // The text and one line feed in a single write; never fails.
    static void writeStandardError(std::string_view text);
    // Seconds since boot, not counting suspended time.
    static double systemUptime();

    // The identification run; returns the exit code.
    static int runIdentification(const std::vector<std::string>& arguments, WhisperEngine& engine, double startUptime);
};

} // namespace velmora::langworker
