#pragma once

#include "Korvane/ASR/ASRConfig.h"
#include "VelmoraParakeetWorker/ModelArtifact.h"
#include "VelmoraParakeetWorker/WorkerStage.h"
#include "platform/foundation/Uuid.h"
#include "worker-protocol/ParakeetModelVariant.h"
#include "worker-protocol/ParakeetWorkerFailureKind.h"

#include <cstdint>
#include <exception>
#include <filesystem>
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
    //   20 a startup-failure record was written
    //   64 invalid command line, 65 untrusted bootstrap,
    //   70 no process group of its own, 74 the failure record cannot be written.
    [[noreturn]] static void main(int argc, char** argv);

    // The text and a line feed on standard error; a failed write is ignored.
    static void writeStandardError(std::string_view text);

    // How a failure in `stage` is reported: its kind, the message of its
    // record, and whether the worker must end after reporting it.
    static ipc::ParakeetWorkerFailureKind failureKind(const std::exception_ptr& error, WorkerStage stage);
    static std::string actionableMessage(const std::exception_ptr& error, WorkerStage stage);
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
    static void writeReadyMarker(const std::filesystem::path& folder, ipc::ParakeetModelVariant variant);

    // Fetches the variant's pinned files into `modelFolder`. This program
    // cannot fetch model files: it always fails, so a folder without an
    // approved model ends the startup with a download failure.
    static void downloadApprovedModelArtifacts(const std::filesystem::path& modelFolder,
                                               ipc::ParakeetModelVariant variant,
                                               const platform::foundation::Uuid& sessionID,
                                               const platform::foundation::Uuid& workerInstanceID,
                                               const std::filesystem::path& progressURL);

    // The recognizer's settings: the package's defaults with two windows
    // decoded at once, the mel context of long-audio windows off and dual
    // decode arbitration on.
    static korvane::ASRConfig recognizerConfiguration();
};

} // namespace velmora::worker
