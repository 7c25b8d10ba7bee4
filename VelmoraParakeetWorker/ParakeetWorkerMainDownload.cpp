// The worker's model installation: the free-space rule, the hidden
// installation folder with its partial files, ranged transfers with their
// retries, and the final move into place.

#include "VelmoraParakeetWorker/FileSystemSupport.h"
#include "VelmoraParakeetWorker/ParakeetWorkerMain.h"
#include "VelmoraParakeetWorker/WorkerFlavour.h"
#include "VelmoraParakeetWorker/WorkerMainError.h"
#include "VelmoraParakeetWorker/WorkerRecords.h"
#include "platform/foundation/DomainError.h"
#include "platform/foundation/FileContents.h"
#include "platform/foundation/PosixError.h"
#include "platform/foundation/StandardDirectories.h"
#include "platform/net/MinimumTransferRate.h"
#include "worker-protocol/ParakeetDownloadRangeError.h"
#include "worker-protocol/ParakeetModelDownloadPolicy.h"
#include "worker-protocol/ParakeetStagingHygiene.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <vector>

namespace velmora::worker {

namespace fs = std::filesystem;
using ipc::ParakeetDownloadByteRange;
using ipc::ParakeetDownloadRangeError;
using ipc::ParakeetModelDownloadPolicy;
using ipc::ParakeetModelSetupPhase;
using ipc::ParakeetModelVariant;
using platform::foundation::PosixError;

namespace {

constexpr std::string_view modelHubOrganisation = "Brellwick";
// The folder names requireApprovedModelFolder accepts as a last path component. The ultra variant
// narrows this further to its own name.
constexpr std::array<std::string_view, 2> knownModelFolderNames{"parakeet-tdt-0.6b-v3", "parakeet-ultra"};
constexpr std::string_view ultraModelFolderName = "parakeet-ultra";
// One mebibyte, the size of the buffer appendRangeChunk copies through, so memory use does not
// grow with the size of a range.
constexpr std::size_t copyBlockByteCount = 1048576;

// Closes a descriptor on every way out; a failed close is ignored.
class Descriptor {
public:
    explicit Descriptor(int value) : value_(value) {}
    ~Descriptor() {
        if (value_ >= 0) ::close(value_);
    }
    // A copy would hold the same number, and the second destructor would close it again, possibly
    // after the system had given it to another file.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return value_; }

private:
    int value_;
};

// A write may take fewer bytes than offered, so the loop moves on by what was taken: of 1000 bytes
// with 400 accepted, the next call offers the remaining 600. A result of zero counts as a failure,
// because looping on it might never end.
void writeAll(int descriptor, const char* data, std::size_t count) {
    while (count > 0) {
        const ssize_t written = ::write(descriptor, data, count);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) throw PosixError::fromErrno();
        data += written;
        count -= static_cast<std::size_t>(written);
    }
}

// Callers rename between siblings in one folder, which keeps both names on one file system. A
// rename across file systems fails instead of copying.
void renameItem(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) throw PosixError::fromErrno();
}

// One installation's progress records, all with the variant's total. The
// count never goes back: while a file that an earlier run left is fetched
// again, the records hold the highest count so far.
struct ProgressWriter {
    fs::path url;
    platform::foundation::Uuid sessionID;
    platform::foundation::Uuid workerInstanceID;
    std::int64_t total = 0;
    std::int64_t highest = 0;

    // With 700 bytes recorded and a refetch that has reached 100, the record still says 700. It
    // moves again once the fetch passes that mark.
    void operator()(ParakeetModelSetupPhase phase, std::int64_t completed) {
        highest = std::max(highest, completed);
        publishModelSetupProgress(url, sessionID, workerInstanceID, phase, highest, total);
    }
};

} // namespace

fs::path ParakeetWorkerMain::applicationModelsFolder() {
    return platform::foundation::applicationSupportDirectory() / "Velmora" / "Models";
}

// Collects three separate tests, on the form of the path, its name and its parent, and throws one
// and the same error when any of them fails.
void ParakeetWorkerMain::requireApprovedModelFolder(const fs::path& modelFolder, ParakeetModelVariant variant) {
    // "." and ".." steps are refused rather than resolved: the system would
    // resolve them after following links, which is not what a lexical
    // comparison sees.
    bool plain = modelFolder.is_absolute();
    for (const fs::path& component : modelFolder) plain = plain && component != "." && component != "..";

    // A path with a trailing slash has an empty last component, which matches no known name and is
    // therefore refused.
    const std::string name = modelFolder.filename().string();
    bool known = false;
    for (std::string_view candidate : knownModelFolderNames) known = known || name == candidate;
    // The larger model never shares the smaller one's folder.
    if (variant == ParakeetModelVariant::ultraInt8 && name != ultraModelFolderName) known = false;

    // Stays false when the application support directory cannot be determined, so that case ends
    // in the same invalid path error as a wrong parent.
    bool inside = false;
    try {
        // The comparison works on the text of both paths, so neither folder has to exist yet. The
        // model folder must be a direct child; a deeper one has a different parent.
        inside = modelFolder.parent_path().lexically_normal() == applicationModelsFolder().lexically_normal();
    } catch (const platform::foundation::StandardDirectoryError&) {
        inside = false;
    }
    if (!plain || !known || !inside) throw WorkerMainError::invalidPath(modelFolder.string());
}

// Without the flavour's override the result always holds a value or the call throws. An empty
// result can only come from the override.
std::optional<std::int64_t> ParakeetWorkerMain::availableCapacityForImportantUsage(const fs::path& item) {
    if (WorkerFlavour::overridesAvailableBytes()) return WorkerFlavour::testAvailableBytes();
    struct statvfs volume {};
    // The path must exist, since statvfs reports an error for a missing one and that error is
    // thrown.
    if (::statvfs(item.c_str(), &volume) != 0) throw PosixError::fromErrno();
    // The block counts are in units of f_frsize; f_bsize stands in only where the file system
    // reports zero for it.
    const unsigned long long blockSize = volume.f_frsize != 0 ? volume.f_frsize : volume.f_bsize;
    // Blocks open to unprivileged processes, which can be fewer than the free blocks because some
    // file systems keep a reserve.
    const unsigned long long blocks = volume.f_bavail;
    constexpr auto largest = static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max());
    // Dividing first avoids the overflow the product could run into; a larger volume is reported
    // as the largest value. In the usual case 1000 blocks of 4096 bytes give 4096000.
    if (blockSize != 0 && blocks > largest / blockSize) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(blocks * blockSize);
}

// The requirement is worked out from the variant's full size, whatever an earlier run has already
// fetched. An unknown capacity is refused just like one that is too small.
void ParakeetWorkerMain::requireModelDownloadHeadroom(const fs::path& modelFolder, ParakeetModelVariant variant) {
    const std::optional<std::int64_t> available = availableCapacityForImportantUsage(modelFolder);
    const std::int64_t required = ParakeetModelDownloadPolicy::requiredFreeBytes(approvedModelByteCount(variant));
    if (!available || *available < required) throw WorkerMainError::insufficientStorage(available);
}

// A sibling of the model folder, so replaceModelFolder can put the finished folder in place with a
// single rename.
fs::path ParakeetWorkerMain::installationFolderURL(const fs::path& modelFolder, ParakeetModelVariant variant) {
    return modelFolder.parent_path() / ipc::installationFolderName(variant);
}

// A staged "a/model.bin" gets the partial file "a/.model.bin.partial". Both lie in one folder, so
// the finished file takes its real name by a rename.
fs::path ParakeetWorkerMain::partialFileURL(const fs::path& stagedFile) {
    return stagedFile.parent_path() / ("." + stagedFile.filename().string() + ".partial");
}

// The address names a fixed repository revision, so ranges fetched in different runs are asked of
// the same revision. The relative path goes in as it stands, without escaping, and the result is
// empty when the address does not parse.
std::optional<platform::net::URL> ParakeetWorkerMain::modelDownloadURL(ParakeetModelVariant variant,
                                                                       const std::string& relativePath) {
    return platform::net::URL::parse(WorkerFlavour::modelHubBaseAddress() + "/" + std::string(modelHubOrganisation) +
                                     "/" + std::string(ipc::repositoryName(variant)) + "/resolve/" +
                                     std::string(ipc::modelRepositoryRevision(variant)) + "/" + relativePath +
                                     "?download=true");
}

// Looks at the item itself and not at what it points to. A missing or unreadable item counts as no
// link.
bool ParakeetWorkerMain::fileSystemItemIsSymbolicLink(const fs::path& item) {
    struct stat status {};
    return ::lstat(item.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

// Returns the offset to resume from. With 1000 bytes expected, an own regular file of 400 is kept
// and gives 400; one of 1200, a link or another user's file is removed, and an empty file gives 0.
// Only the size is judged here, so the caller still has to check the content.
std::int64_t ParakeetWorkerMain::preparePersistentPartialFile(const fs::path& partialFile,
                                                              std::int64_t expectedByteCount) {
    struct stat status {};
    if (::lstat(partialFile.c_str(), &status) == 0) {
        if (S_ISREG(status.st_mode) && status.st_uid == ::geteuid() && status.st_size >= 0 &&
            static_cast<std::int64_t>(status.st_size) <= expectedByteCount)
            return static_cast<std::int64_t>(status.st_size);
        FileSystemSupport::removeItem(partialFile);
    } else if (errno != ENOENT) {
        // Something is there that cannot be examined: it is not kept either.
        FileSystemSupport::removeItem(partialFile);
    }
    // O_EXCL makes the call fail if anything, even a dangling link, has taken the name since the
    // check above, so this never opens a file it did not create.
    const int descriptor = ::open(partialFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0) throw WorkerMainError::unsafePartialDownload(partialFile.string());
    if (::close(descriptor) != 0) throw PosixError::fromErrno();
    return 0;
}

// Measures a body file before it is appended. A link, a folder or any other special item is
// refused, as its size would not tell how many bytes can be read.
std::int64_t ParakeetWorkerMain::regularFileByteCount(const fs::path& item) {
    struct stat status {};
    if (::lstat(item.c_str(), &status) != 0) throw PosixError::fromErrno();
    if (!S_ISREG(status.st_mode) || status.st_size < 0) throw WorkerMainError::unsafePartialDownload(item.string());
    return static_cast<std::int64_t>(status.st_size);
}

// Appends a whole range or nothing. The caller passes the body's measured size and the size the
// partial file should have; both are checked against the real files, and a failure during the copy
// restores the old size.
void ParakeetWorkerMain::appendRangeChunk(const fs::path& bodyFile, std::int64_t byteCount, std::int64_t expectedOffset,
                                          const fs::path& partialFile) {
    if (byteCount > ParakeetModelDownloadPolicy::chunkByteCount)
        throw WorkerMainError::unsafePartialDownload(bodyFile.string());
    const Descriptor body(::open(bodyFile.c_str(), O_RDONLY | O_CLOEXEC));
    if (body.get() < 0) throw PosixError::fromErrno();
    // The partial file must already be there; it is never created here.
    const Descriptor partial(::open(partialFile.c_str(), O_WRONLY | O_CLOEXEC));
    if (partial.get() < 0) throw PosixError::fromErrno();

    // The seek also places the write position at the end, which the copy below relies on, since
    // the file is not opened for appending.
    const off_t end = ::lseek(partial.get(), 0, SEEK_END);
    if (end < 0) throw PosixError::fromErrno();
    // Something else wrote to it: appending would put bytes at the wrong
    // offset, and cutting it back could destroy what that writer made.
    if (static_cast<std::int64_t>(end) != expectedOffset)
        throw WorkerMainError::unsafePartialDownload(partialFile.string());

    try {
        std::vector<char> block(copyBlockByteCount);
        std::int64_t total = 0;
        for (;;) {
            const ssize_t count = ::read(body.get(), block.data(), block.size());
            if (count < 0 && errno == EINTR) continue;
            if (count < 0) throw PosixError::fromErrno();
            if (count == 0) break;
            // Tested before the write, so a body that has grown since it was measured adds no byte
            // beyond the stated count.
            if (total + count > byteCount) throw WorkerMainError::unsafePartialDownload(bodyFile.string());
            writeAll(partial.get(), block.data(), static_cast<std::size_t>(count));
            total += count;
        }
        // The opposite case: the body ended early, and the bytes already written are cut off again
        // below.
        if (total != byteCount) throw WorkerMainError::unsafePartialDownload(bodyFile.string());
        // The size counts as progress from here on, so the data is flushed before the caller hears
        // of success.
        if (::fsync(partial.get()) != 0) throw PosixError::fromErrno();
    } catch (...) {
        // The partial file's size is the resume point: it must never hold
        // part of a range.
        [[maybe_unused]] const int truncated = ::ftruncate(partial.get(), static_cast<off_t>(expectedOffset));
        ::fsync(partial.get());
        throw;
    }
}

// Rethrows the stored error to sort it by type. True means that another attempt at the same range
// may succeed; whatever no branch recognises is treated as final.
bool ParakeetWorkerMain::shouldRetryModelDownload(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const WorkerMainError& workerError) {
        // An overlong or stalled answer may be a passing fault of the server
        // or of the way to it, as a cut-off body is.
        if (workerError.kind() == WorkerMainError::Kind::modelDownloadOversizedAnswer ||
            workerError.kind() == WorkerMainError::Kind::modelDownloadStalled)
            return true;
        // An HTTP error without a status number is not retried, as there is nothing for the policy
        // to judge.
        return workerError.kind() == WorkerMainError::Kind::modelDownloadHTTP && workerError.number() &&
               ParakeetModelDownloadPolicy::shouldRetryHTTPStatus(static_cast<int>(*workerError.number()));
    } catch (const ParakeetDownloadRangeError& rangeError) {
        // Both kinds concern a body of the wrong length, which a broken transfer can cause. Other
        // range errors are final.
        return rangeError.kind() == ParakeetDownloadRangeError::Kind::unexpectedBodyByteCount ||
               rangeError.kind() == ParakeetDownloadRangeError::Kind::unexpectedContentLength;
    } catch (...) {
    }
    // Reached by errors of neither type above. Only those in the URL domain can be retried, so an
    // error from another domain, such as a failed local write, ends the download.
    const auto view = platform::foundation::domainErrorView(error);
    return view && view->domain == platform::foundation::ErrorDomain::url &&
           ParakeetModelDownloadPolicy::shouldRetryURLCode(static_cast<int>(view->code));
}

platform::net::URLRequest ParakeetWorkerMain::modelRangeRequest(const ParakeetDownloadByteRange& range,
                                                                const platform::net::URL& url) {
    platform::net::URLRequest request(url, ParakeetModelDownloadPolicy::requestTimeout);
    request.setValue(range.requestHeaderValue(), "Range");
    // Offsets in the answer must be offsets of the stored file.
    request.setValue("identity", "Accept-Encoding");
    return request;
}

// Returns the number of bytes appended. The expected offset stays valid for every attempt, because
// appendRangeChunk leaves the partial file at that size whenever it fails while copying.
std::int64_t ParakeetWorkerMain::downloadRangeChunk(const ParakeetDownloadByteRange& range,
                                                    const std::string& artifactPath, const platform::net::URL& url,
                                                    ModelDownloadSession& session, std::int64_t expectedOffset,
                                                    const fs::path& partialFile) {
    for (int attempt = 1;; ++attempt) {
        try {
            // Asked before each attempt, so a cancellation that arrives during the pause starts no
            // further request.
            if (session.isCancelled()) std::rethrow_exception(ModelDownloadSession::cancellationError());
            const platform::net::URLRequest request = modelRangeRequest(range, url);
            // The body file goes with `fetched`, right after its append or
            // its rejection. It never holds more than the range: a longer
            // answer is cut at the range's end.
            const ModelDownloadSession::Fetched fetched = [&] {
                // The stall becomes a worker error that names the artifact, the form in which
                // shouldRetryModelDownload recognises it.
                try {
                    return session.fetch(request, range.byteCount());
                } catch (const platform::net::TransferStalledError& stalled) {
                    throw WorkerMainError::modelDownloadStalled(artifactPath, stalled.rate().bytes,
                                                                stalled.rate().seconds);
                }
            }();
            const int status = fetched.response.statusCode;
            if (status == 206) {
                // The cut body could have exactly the length of the range and pass as complete, so
                // the flag is checked before any length.
                if (fetched.bodyExceededLimit) throw WorkerMainError::modelDownloadOversizedAnswer(artifactPath);
                // A negative length means the server announced none, and validation then has to do
                // without it.
                const std::int64_t announced = fetched.response.expectedContentLength();
                const std::optional<std::int64_t> expectedLength =
                    announced >= 0 ? std::optional<std::int64_t>(announced) : std::nullopt;
                const std::int64_t bodyByteCount = regularFileByteCount(fetched.body.file());
                // Must come before the append: once bytes are in the partial file, its size alone
                // cannot tell that they belong to another range.
                range.validateResponse(fetched.response.value("Content-Range"), expectedLength, bodyByteCount);
                appendRangeChunk(fetched.body.file(), bodyByteCount, expectedOffset, partialFile);
                return bodyByteCount;
            }
            // Status 200 carries the file from its first byte, so appending it at a later offset
            // would corrupt the partial file.
            if (status == 200) throw WorkerMainError::modelDownloadIgnoredRange(artifactPath);
            throw WorkerMainError::modelDownloadHTTP(status, artifactPath);
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            // Cancelling can surface as some other transfer error. Asking the session as well
            // turns each of these into the one cancellation error, and it is never retried.
            if (ModelDownloadSession::isCancellation(error) || session.isCancelled())
                std::rethrow_exception(ModelDownloadSession::cancellationError());
            const std::optional<double> delay = ParakeetModelDownloadPolicy::retryDelay(attempt);
            // Attempts count from 1, so with a maximum of 3 the third failure is thrown without
            // another pause. The bare throw passes on the original error.
            if (attempt >= ParakeetModelDownloadPolicy::maximumAttempts || !delay || !shouldRetryModelDownload(error))
                throw;
            session.pause(*delay);
        }
    }
}

// Takes two renames, the old folder aside and the new one into place, so for a moment no folder
// has the model's name. The old folder is deleted only after the second rename has succeeded.
void ParakeetWorkerMain::replaceModelFolder(const fs::path& installationFolder, const fs::path& modelFolder) {
    const fs::path aside = modelFolder.parent_path() / ("." + modelFolder.filename().string() + ".replaced");
    struct stat status {};
    bool movedAside = false;
    if (::lstat(modelFolder.c_str(), &status) == 0) {
        // Left over from a replacement that was cut short.
        FileSystemSupport::removeItem(aside);
        // A link moves as the link: what it points at is never touched.
        renameItem(modelFolder, aside);
        movedAside = true;
    } else if (errno != ENOENT) {
        throw PosixError::fromErrno();
    }
    if (::rename(installationFolder.c_str(), modelFolder.c_str()) != 0) {
        // Read before the renaming back, which could overwrite errno and hide the real cause.
        const PosixError error = PosixError::fromErrno();
        // Puts the previous model back. If that fails too, the first error is still the one
        // reported.
        if (movedAside) ::rename(aside.c_str(), modelFolder.c_str());
        throw error;
    }
    // The new model is already in place, so a failed cleanup does not fail the installation. A
    // folder left here is removed by the next replacement.
    FileSystemSupport::removeItemQuietly(aside);
}

void ParakeetWorkerMain::downloadApprovedModelArtifacts(const fs::path& modelFolder, ParakeetModelVariant variant,
                                                        const platform::foundation::Uuid& sessionID,
                                                        const platform::foundation::Uuid& workerInstanceID,
                                                        const fs::path& progressURL) {
    downloadApprovedModelArtifacts(modelFolder, variant, sessionID, workerInstanceID, progressURL,
                                   ModelDownloadSession::defaultOptions());
}

void ParakeetWorkerMain::downloadApprovedModelArtifacts(const fs::path& modelFolder, ParakeetModelVariant variant,
                                                        const platform::foundation::Uuid& sessionID,
                                                        const platform::foundation::Uuid& workerInstanceID,
                                                        const fs::path& progressURL,
                                                        const ModelDownloadSession::Options& options) {
    // One writer serves the whole installation, so its highest count carries over from one
    // artifact to the next.
    ProgressWriter progress{progressURL, sessionID, workerInstanceID, approvedModelByteCount(variant)};
    const fs::path installation = installationFolderURL(modelFolder, variant);

    // A link here would lead the downloads into whatever folder it points at. Only the link itself
    // has to go, and a real folder is created in its place.
    if (fileSystemItemIsSymbolicLink(installation)) FileSystemSupport::removeItem(installation);
    platform::foundation::createPrivateDirectories(installation);
    ::chmod(installation.c_str(), 0700); // best effort
    ipc::ParakeetStagingHygiene::purgeStaleDownloadFiles(installation);
    if (variant == ParakeetModelVariant::v3Int8) repairLegacyVocabularyIfPossible(installation);

    {
        // The enclosing block ends the session before the final verification and the move, which
        // need no network.
        ModelDownloadSession session(options);
        std::int64_t completed = 0;
        for (const ModelArtifact& artifact : ModelArtifact::approvedManifest(variant)) {
            const fs::path staged = installation / artifact.relativePath;
            // A file finished by an earlier run is checked again rather than trusted by name. With
            // artifacts of 100 and 50 bytes and the first approved, progress starts at 100 and
            // only the second is fetched.
            if (artifactIsApproved(artifact, staged)) {
                completed += artifact.byteCount;
                progress(ParakeetModelSetupPhase::downloading, completed);
                continue;
            }
            // What has this name failed the check or does not exist, and the removal is quiet
            // because of the second case.
            FileSystemSupport::removeItemQuietly(staged);
            platform::foundation::createPrivateDirectories(staged.parent_path());
            const std::optional<platform::net::URL> url = modelDownloadURL(variant, artifact.relativePath);
            if (!url) throw WorkerMainError::invalidPath(artifact.relativePath);

            const fs::path partial = partialFileURL(staged);
            std::int64_t held = preparePersistentPartialFile(partial, artifact.byteCount);
            // A partial file of full size leaves no range to ask for. If its content is wrong it
            // is emptied here, and the fetch below then counts as a fresh one.
            if (held == artifact.byteCount && !artifactIsApproved(artifact, partial)) {
                FileSystemSupport::removeItem(partial);
                held = preparePersistentPartialFile(partial, artifact.byteCount);
            }
            // Bytes an earlier run left (or something else put there) prove
            // themselves only with the whole file: when it fails, it is
            // fetched once more from the first byte.
            bool continuesEarlierBytes = held > 0;
            progress(ParakeetModelSetupPhase::downloading, completed + held);

            for (;;) {
                // With 250 bytes expected and a chunk size of 100, the held count goes from 0 to
                // 100, 200 and 250, after which no range is left and the check below runs.
                const std::optional<ParakeetDownloadByteRange> range = ParakeetDownloadByteRange::next(
                    held, artifact.byteCount, ParakeetModelDownloadPolicy::chunkByteCount);
                if (range) {
                    held += downloadRangeChunk(*range, artifact.relativePath, *url, session, held, partial);
                    progress(ParakeetModelSetupPhase::downloading, completed + held);
                    continue;
                }
                // Checked under the partial name, so a file gets its staged name only after its
                // content was approved.
                if (!artifactIsApproved(artifact, partial)) {
                    FileSystemSupport::removeItemQuietly(partial);
                    if (continuesEarlierBytes) {
                        // Cleared so that the second fetch is the last: a file built wholly from
                        // this run's bytes that still fails is reported instead of being fetched
                        // forever.
                        continuesEarlierBytes = false;
                        held = preparePersistentPartialFile(partial, artifact.byteCount);
                        continue;
                    }
                    // The next start fetches it again from the first byte.
                    throw WorkerMainError::invalidModelArtifact(artifact.relativePath);
                }
                renameItem(partial, staged);
                completed += artifact.byteCount;
                break;
            }
        }
    }

    progress(ParakeetModelSetupPhase::verifying, progress.total);
    // Checks the folder as a whole once more, including files that were approved one at a time
    // earlier in the run.
    verifyApprovedModelArtifacts(installation, variant);
    // A ready marker left in the installation folder would move along with it and show up in the
    // model folder.
    for (const fs::path& marker : compatibleReadyMarkerURLs(installation, variant))
        FileSystemSupport::removeItemQuietly(marker);
    // Comes last, so an error in any earlier step leaves the installed model as it was and the
    // installation folder there for the next start to resume.
    replaceModelFolder(installation, modelFolder);
}

} // namespace velmora::worker
