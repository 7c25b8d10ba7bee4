#pragma once

#include "language-worker/WhisperEngine.h"
#include "platform/foundation/FileContents.h"
#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/JsonReader.h"
#include "platform/foundation/Uuid.h"
#include "worker-protocol/AutomaticLanguageIDRequest.h"

#include <cstddef>
#include <exception>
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
    // The most bytes the opening record of a session (the request, the
    // start record) may hold. Such a record names two paths and a few short
    // fields, a few kilobytes even for the longest paths escaped byte by
    // byte; a file past this was never written by the application and is
    // refused unread, which also keeps what its parse may cost small.
    static constexpr std::size_t maximumSessionRecordBytes = std::size_t{1} << 20;
    // The description of a record that is not the JSON it should be. The
    // parser's own account is English and may quote the offending bytes.
    static constexpr const char* undecodableRecordDescription =
        "Die Daten konnten nicht gelesen werden, da sie nicht das korrekte Format haben.";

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

    // Reads the opening record of a session: a regular file of at most
    // `maximumSessionRecordBytes`, never through a link (the application
    // names its own files). Throws PosixError for the file (EINVAL for a
    // FIFO or device, ELOOP for a link, EFBIG past the limit) and
    // JsonDecodingError for its content.
    template <class T>
    static T readSessionRecord(const std::filesystem::path& path) {
        using namespace platform::foundation;
        return decodeJson<T>(
            parseJson(readRegularFileContents(path, maximumSessionRecordBytes, SymbolicLinks::refuse)));
    }

    // The text a failure reports: its own description, but for a decoding
    // failure the program's fixed description.
    static std::string describe(const std::exception& error);

    // The text and one line feed in a single write; never fails. The text is
    // made one printable line of bounded length: ill-formed UTF-8 becomes
    // U+FFFD, line breaks spaces, controls and format characters symbols.
    static void writeStandardError(std::string_view text);
    // `text` as writeStandardError writes it, without the line feed.
    static std::string printableLine(std::string_view text);
    // Seconds since boot, not counting suspended time.
    static double systemUptime();

    // The identification run; returns the exit code.
    static int runIdentification(const std::vector<std::string>& arguments, WhisperEngine& engine, double startUptime);
};

} // namespace velmora::langworker
