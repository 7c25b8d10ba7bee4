#pragma once

#include "Korvane/ASR/ASRConfig.h"
#include "VelmoraParakeetWorker/ModelArtifact.h"
#include "VelmoraParakeetWorker/ModelDownloadSession.h"
#include "VelmoraParakeetWorker/WorkerStage.h"
#include "platform/foundation/FileContents.h"
#include "platform/foundation/Uuid.h"
#include "platform/net/URL.h"
#include "platform/net/URLRequest.h"
#include "worker-protocol/ParakeetDownloadByteRange.h"
#include "worker-protocol/ParakeetModelVariant.h"
#include "worker-protocol/ParakeetWorkerFailureCause.h"
#include "worker-protocol/ParakeetWorkerFailureKind.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::worker {

// The Parakeet worker program: a child of the application that proves its
// parent and session, claims its model folder, proves the pinned model
// files, loads the recognizer and then serves the session. It keeps no
// state of its own between these operations; the process is the state.
struct ParakeetWorkerMain {
    ParakeetWorkerMain() = delete;

    // The whole program. Ends the process itself on every path:
    //   0  "shutdown.v1", end of standard input, or the parent gone
    //   20 a startup-failure record was written (also for a request that
    //      cannot be answered), 21 a response asked for a restart
    //   64 invalid command line, 65 untrusted bootstrap,
    //   70 no process group of its own, 74 the failure record cannot be written.
    [[noreturn]] static void main(int argc, char** argv);

    // The text and a line feed on standard error; a failed write is ignored.
    static void writeStandardError(std::string_view text);

    // How a failure in `stage` is reported: its kind, the message of its
    // record, and whether the worker must end after reporting it.
    static ipc::ParakeetWorkerFailureKind failureKind(const std::exception_ptr& error, WorkerStage stage);
    // An installation's or a load's message names the model concerned; an
    // installation's advises checking the connection and the free space
    // only where one of them is the likely cause.
    static std::string actionableMessage(const std::exception_ptr& error, WorkerStage stage,
                                         ipc::ParakeetModelVariant variant = ipc::ParakeetModelVariant::v3Int8);
    // What made an installation fail, for the application to word in the
    // user's language; nothing outside the installation or when the worker
    // cannot tell.
    static std::optional<ipc::ParakeetWorkerFailureCause> failureCause(const std::exception_ptr& error,
                                                                       WorkerStage stage);
    static bool shouldRestart(const std::exception_ptr& error, WorkerStage stage);

    // Empties the session's Scratch folder (the worker's TMPDIR), creating it
    // when missing, and leaves it with mode 0700. Refuses anything that is
    // not a real folder (a symbolic link included) with
    // WorkerMainError::scratchCleanup and deletes nothing then.
    static void resetScratchDirectory(const std::filesystem::path& scratchURL);

    // Sum of the variant's pinned byte counts.
    static std::int64_t approvedModelByteCount(ipc::ParakeetModelVariant variant);
    // 64 lower-case hexadecimal digits; throws PosixError when the file
    // cannot be opened or read.
    static std::string sha256(const std::filesystem::path& file);
    // A regular file (not a symbolic link) of exactly the pinned size and
    // digest. Every problem means false; nothing on disk changes.
    static bool artifactIsApproved(const ModelArtifact& artifact, const std::filesystem::path& file);
    // Why `file` is not the pinned artifact: "missing", "a link", "not a
    // regular file", "size", "unreadable" or "digest"; nothing when it is
    // approved. Without `checkDigest` the digest is taken as right (a cheap
    // look at a folder that is incomplete anyway).
    static std::optional<std::string> artifactProblem(const ModelArtifact& artifact, const std::filesystem::path& file,
                                                      bool checkDigest = true);
    // The first manifest file below `folder` that is not approved, and why.
    struct UnapprovedArtifact {
        std::string relativePath;
        std::string problem;
    };
    static std::optional<UnapprovedArtifact> firstUnapprovedArtifact(const std::filesystem::path& folder,
                                                                     ipc::ParakeetModelVariant variant,
                                                                     bool checkDigest = true);
    // Throws WorkerMainError::invalidModelArtifact for the first manifest
    // file below `folder` that is not approved. Other files do not matter.
    static void verifyApprovedModelArtifacts(const std::filesystem::path& folder, ipc::ParakeetModelVariant variant);
    // Older v3 installations hold the vocabulary under its former name;
    // when that file has the pinned bytes and the current one does not, a
    // copy (mode 0600) is put in place. The former file always stays.
    static void repairLegacyVocabularyIfPossible(const std::filesystem::path& folder);
    // The variant's ready-marker names below `folder`, current name first.
    static std::vector<std::filesystem::path> compatibleReadyMarkerURLs(const std::filesystem::path& folder,
                                                                        ipc::ParakeetModelVariant variant);
    // Publishes the marker under the current name and deletes the others.
    // `deferred`: in place at once, made durable later (makeDurableLater).
    static void writeReadyMarker(const std::filesystem::path& folder, ipc::ParakeetModelVariant variant,
                                 platform::foundation::FileFlush flush = platform::foundation::FileFlush::durable);
    // Flushes `file` and its folder on a thread of its own, which the
    // worker's end does not wait for: for a record that notes a state and
    // must not hold what the user waits for.
    static void makeDurableLater(const std::filesystem::path& file);

    // The application's own model folders: "Velmora/Models" in the user's
    // application-support folder.
    static std::filesystem::path applicationModelsFolder();
    // The model folder a bootstrap may name: one of the known Parakeet
    // folder names, directly inside the application's model folder (the
    // larger model only in "parakeet-ultra"). The worker replaces this folder
    // as a whole after a download, so no other path may reach that step.
    // Throws WorkerMainError::invalidPath with the path otherwise.
    static void requireApprovedModelFolder(const std::filesystem::path& modelFolder, ipc::ParakeetModelVariant variant);

    // Throws WorkerMainError::insufficientStorage unless the volume of
    // `modelFolder` offers room for the variant's download; the platform's
    // error when the volume cannot be asked.
    static void requireModelDownloadHeadroom(const std::filesystem::path& modelFolder,
                                             ipc::ParakeetModelVariant variant);
    // Bytes the volume holding `item` offers this user; nothing when it
    // does not say. The test flavour takes the test variable's value
    // instead when it is set.
    static std::optional<std::int64_t> availableCapacityForImportantUsage(const std::filesystem::path& item);

    // Fetches the variant's pinned files from the model hub into a hidden
    // installation folder beside `modelFolder`, reusing every approved and
    // partial file already there, proves them all and puts the folder in
    // place of `modelFolder`. Progress goes to `progressURL`.
    static void downloadApprovedModelArtifacts(const std::filesystem::path& modelFolder,
                                               ipc::ParakeetModelVariant variant,
                                               const platform::foundation::Uuid& sessionID,
                                               const platform::foundation::Uuid& workerInstanceID,
                                               const std::filesystem::path& progressURL);
    static void downloadApprovedModelArtifacts(const std::filesystem::path& modelFolder,
                                               ipc::ParakeetModelVariant variant,
                                               const platform::foundation::Uuid& sessionID,
                                               const platform::foundation::Uuid& workerInstanceID,
                                               const std::filesystem::path& progressURL,
                                               const ModelDownloadSession::Options& options);

    // "." + variant raw value + "-" + pinned revision + "-installing", beside
    // the model folder.
    static std::filesystem::path installationFolderURL(const std::filesystem::path& modelFolder,
                                                       ipc::ParakeetModelVariant variant);
    // "." + the staged file's name + ".partial", beside it.
    static std::filesystem::path partialFileURL(const std::filesystem::path& stagedFile);
    // The hub's address of one pinned file at the variant's revision;
    // nothing when no URL can be formed.
    static std::optional<platform::net::URL> modelDownloadURL(ipc::ParakeetModelVariant variant,
                                                              const std::string& relativePath);

    // The item's own symbolic-link property; false when it cannot be read.
    static bool fileSystemItemIsSymbolicLink(const std::filesystem::path& item);
    // The bytes a partial file already holds, to continue from. A partial
    // file is kept only when it is a regular file of this user no larger
    // than `expectedByteCount`; anything else at the path is deleted and a
    // new empty file (mode 0600) made. Throws
    // WorkerMainError::unsafePartialDownload when that file cannot be made.
    static std::int64_t preparePersistentPartialFile(const std::filesystem::path& partialFile,
                                                     std::int64_t expectedByteCount);

    // The request for one range: Range, "Accept-Encoding: identity" and the
    // download policy's request time-out.
    static platform::net::URLRequest modelRangeRequest(const ipc::ParakeetDownloadByteRange& range,
                                                       const platform::net::URL& url);
    // Fetches one range (Range and "Accept-Encoding: identity"), checks that
    // the answer is exactly that range and appends it to `partialFile`,
    // whose size must be `expectedOffset`. Up to three attempts, pausing
    // 2 s and 5 s, for transport failures, cut bodies and server statuses
    // worth another try. Returns the bytes appended.
    static std::int64_t downloadRangeChunk(const ipc::ParakeetDownloadByteRange& range, const std::string& artifactPath,
                                           const platform::net::URL& url, ModelDownloadSession& session,
                                           std::int64_t expectedOffset, const std::filesystem::path& partialFile);
    // Appends exactly `byteCount` bytes of `bodyFile` to `partialFile`, whose
    // size must be `expectedOffset`, and flushes it; on any failure after the
    // first byte the partial file is cut back to `expectedOffset`.
    static void appendRangeChunk(const std::filesystem::path& bodyFile, std::int64_t byteCount,
                                 std::int64_t expectedOffset, const std::filesystem::path& partialFile);
    // The size of a regular file (not a link); WorkerMainError::
    // unsafePartialDownload for anything else.
    static std::int64_t regularFileByteCount(const std::filesystem::path& item);
    static bool shouldRetryModelDownload(const std::exception_ptr& error);

    // Puts the proven installation folder in place of the model folder. An
    // old folder is first moved aside under a hidden name of its own and
    // removed only once the new one is in place.
    static void replaceModelFolder(const std::filesystem::path& installationFolder,
                                   const std::filesystem::path& modelFolder);

    // Whether an input line may name a request file in Inbox.
    static bool isValidRequestFileName(std::string_view name);

    // The recognizer's settings: the package's defaults with two windows
    // decoded at once, the mel context of long-audio windows off and dual
    // decode arbitration on.
    static korvane::ASRConfig recognizerConfiguration();
};

} // namespace velmora::worker
