/*
 * Brings one model file onto disk and decides whether it counts as installed. An installation
 * readies the folder and the partial file, checks the free space, then fetches range after range,
 * appending each to the partial file until no range is left. The whole file is then hashed,
 * renamed to its final name and recorded in a marker, in that order. The partial file's length is
 * the only record of progress, so a later call resumes from it. Failures leave as download
 * failures with a case and sometimes a cause, while a stop request leaves as a cancellation.
 */
#include "Velmora/CustomWords/CustomWordsBoostModelStore.h"

#include "Velmora/CustomWords/CustomWordsBoostVerifiedMarker.h"
#include "Velmora/Domain/CancellationError.h"
#include "platform/foundation/DomainError.h"
#include "platform/foundation/FileContents.h"
#include "platform/foundation/PosixError.h"
#include "platform/net/ConnectionFailure.h"
#include "platform/net/MinimumTransferRate.h"
#include "platform/net/URL.h"
#include "platform/net/URLRequest.h"
#include "worker-protocol/AutomaticLanguageIDArtifactDigest.h"
#include "worker-protocol/ParakeetDownloadByteRange.h"
#include "worker-protocol/ParakeetIPCJSON.h"
#include "worker-protocol/ParakeetModelDownloadPolicy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>

namespace velmora {

namespace fs = std::filesystem;
using Failure = CustomWordsBoostDownloadFailure;
using platform::foundation::DomainError;
using platform::foundation::ErrorDomain;
using platform::foundation::URLErrorCode;

namespace {

// A status the server may answer differently a moment later counts as the
// resource being unavailable for now.
bool isTransientStatus(int status) {
    // A 503 or 429 goes on to the retry decision in `downloadChunk`, while a 404 or 403 ends the
    // installation at once.
    return status == 408 || status == 425 || status == 429 || (status >= 500 && status <= 599);
}

// Lets a configured digest in capitals match the computed one. The lambda takes an unsigned char
// because `std::tolower` is undefined for negative values.
std::string lowerCased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

void checkCancelled(const std::stop_token& stop) {
    if (stop.stop_requested()) throw CancellationError();
}

} // namespace

CustomWordsBoostModelStore::CustomWordsBoostModelStore(CustomWordsBoostModelStoreConfiguration configuration)
    : configuration_(std::move(configuration)) {
    // `waitRetryDelay` uses the clock without a null check, so a configuration without one gets
    // the system clock here.
    if (!configuration_.clock) configuration_.clock = platform::dispatch::Clock::system();
}

fs::path CustomWordsBoostModelStore::modelFileURL() const {
    return configuration_.directoryURL / configuration_.model.fileName;
}

fs::path CustomWordsBoostModelStore::partialFileURL() const {
    return configuration_.directoryURL / ("." + configuration_.model.fileName + ".partial");
}

fs::path CustomWordsBoostModelStore::markerFileURL() const {
    return configuration_.directoryURL / ("." + configuration_.model.fileName + ".verified.json");
}

// Compares the file's present identity and size with the marker instead of hashing the model
// again. A missing model, or a missing or unreadable marker, throws inside and counts as not
// installed.
bool CustomWordsBoostModelStore::isInstalled() const {
    try {
        const auto identity = ipc::AudioFileIdentity::capture(modelFileURL());
        if (identity.byteCount != configuration_.model.byteCount) return false;
        const auto marker = ipc::ParakeetIPCJSON::read<CustomWordsBoostVerifiedMarker>(markerFileURL());
        // The digest is compared too, so a configuration that names another model of the same size
        // does not accept the old file.
        return marker.sha256 == lowerCased(configuration_.model.sha256) && marker.identity == identity;
    } catch (const std::exception&) {
        return false;
    }
}

CustomWordsBoostModelState CustomWordsBoostModelStore::currentState() const {
    if (isInstalled()) return CustomWordsBoostModelState::installed();
    return CustomWordsBoostModelState::notInstalled(partialByteCount());
}

std::int64_t CustomWordsBoostModelStore::storedByteCount() const {
    if (isInstalled()) return configuration_.model.byteCount;
    return partialByteCount();
}

std::int64_t CustomWordsBoostModelStore::partialByteCount() const {
    struct stat status {};
    if (::stat(partialFileURL().c_str(), &status) != 0) return 0;
    // The inner maximum keeps the upper bound from falling below 0, which `std::clamp` does not
    // allow. With a model of 100 bytes, a partial file of 130 is reported as 100.
    return std::clamp<std::int64_t>(status.st_size, 0, std::max<std::int64_t>(configuration_.model.byteCount, 0));
}

// Each removal has its error ignored, so a file that is absent or cannot be removed does not keep
// the others from being tried.
void CustomWordsBoostModelStore::deleteStoredData() const {
    std::error_code ignored;
    fs::remove(modelFileURL(), ignored);
    fs::remove(markerFileURL(), ignored);
    fs::remove(partialFileURL(), ignored);
}

// Returns the offset to resume from: the length of a usable partial file, or 0 after creating an
// empty one.
std::int64_t CustomWordsBoostModelStore::preparePartialFile() const {
    const fs::path path = partialFileURL();
    const std::int64_t total = configuration_.model.byteCount;
    struct stat status {};
    // `lstat` looks at the entry itself, so a symbolic link is not taken for a partial file.
    // Something owned by another user, or longer than the model, is not resumed either but
    // replaced.
    if (::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid() &&
        status.st_size >= 0 && status.st_size <= total) {
        return status.st_size;
    }
    std::error_code ignored;
    fs::remove(path, ignored);
    // O_EXCL makes this fail if the removal above left something at the path, so writing always
    // starts in a newly created file that only its owner can access.
    const int file = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (file < 0) throw Failure(Failure::Case::storage);
    ::close(file);
    return 0;
}

void CustomWordsBoostModelStore::append(const std::string& bytes, std::int64_t expectedOffset) const {
    const int file = ::open(partialFileURL().c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (file < 0) throw Failure(Failure::Case::storage);
    const auto fail = [file](int error) {
        ::close(file);
        // EDQUOT is a full disk as far as this user is concerned.
        throw Failure(error == ENOSPC || error == EDQUOT ? Failure::Case::insufficientSpace : Failure::Case::storage);
    };
    const off_t end = ::lseek(file, 0, SEEK_END);
    if (end < 0) fail(errno);
    // A chunk may only go exactly at the end of the file, otherwise it would leave a gap or follow
    // bytes it does not belong to. The 0 stands for no system error and gives the storage case.
    if (end != expectedOffset) fail(0);
    std::string_view rest(bytes);
    // `write` may take fewer bytes than offered, so the rest is offered again. An interrupted call
    // has written nothing and is simply repeated.
    while (!rest.empty()) {
        const ssize_t written = ::write(file, rest.data(), rest.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) fail(errno);
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    // The chunk counts as stored only after the sync, which can also bring up write errors that
    // `write` itself did not report.
    if (::fsync(file) != 0) fail(errno);
    ::close(file);
}

void CustomWordsBoostModelStore::waitRetryDelay(double seconds, std::stop_token stop) const {
    std::mutex mutex;
    std::condition_variable condition;
    std::stop_callback wake(stop, [&] {
        // Taking the mutex keeps the notification from falling between the waiter's test of the
        // stop request and its going to sleep, where it would be lost.
        std::lock_guard lock(mutex);
        condition.notify_all();
    });
    // Locked only after the callback is registered: if stop was already requested, the callback
    // runs on this thread inside its constructor and would block on a mutex held here.
    std::unique_lock lock(mutex);
    const double deadline = configuration_.clock->uptime() + seconds;
    configuration_.clock->waitUntil(lock, condition, deadline, [&] { return stop.stop_requested(); });
    lock.unlock();
    checkCancelled(stop);
}

// Fetches one range, appends it and returns the number of bytes added. Each pass of the loop is
// one attempt, and one more attempt is made than there are retry delays: with 2 and 5 seconds, up
// to three.
std::int64_t CustomWordsBoostModelStore::downloadChunk(platform::net::FileDownloadSession& session, std::int64_t lower,
                                                       std::int64_t upper, std::stop_token stop) const {
    using Cause = ipc::ParakeetWorkerFailureCause;
    // Built outside the `try`, so an error about inconsistent numbers reaches the caller as it is
    // and is not turned into a network failure.
    const ipc::ParakeetDownloadByteRange range(lower, upper, configuration_.model.byteCount);
    const auto url = platform::net::URL::parse(configuration_.sourceURL);
    if (!url) throw Failure(Failure::Case::network);
    const Failure unusableAnswer(Failure::Case::network, Cause{Cause::Kind::unusableAnswer, std::nullopt});
    // The cause of the attempt that failed last: a retry that fails for
    // another reason replaces it.
    std::optional<Cause> transientCause;
    for (std::size_t attempt = 0;; ++attempt) {
        try {
            checkCancelled(stop);
            platform::net::URLRequest request(*url, configuration_.requestTimeout);
            request.setValue(range.requestHeaderValue(), "Range");
            // Ranges and lengths count the bytes of the file itself, so the body must come without
            // compression.
            request.setValue("identity", "Accept-Encoding");
            // The body file goes with `answer`, whatever becomes of it.
            const auto answer = session.fetch(request);
            const int status = answer.response.statusCode;
            if (status != 206) {
                if (isTransientStatus(status)) {
                    // Recorded before the throw because the handler below sees only the URL error
                    // code, not the status.
                    transientCause = Cause{Cause::Kind::serverStatus, status};
                    throw DomainError(std::string(ErrorDomain::url), URLErrorCode::resourceUnavailable,
                                      "HTTP " + std::to_string(status));
                }
                // A whole file for a range asked for is no answer to it.
                if (status >= 200 && status < 300) throw unusableAnswer;
                throw Failure(Failure::Case::network, Cause{Cause::Kind::serverStatus, status});
            }
            // Longer than any chunk: it cannot be the range asked for.
            if (answer.bodyExceededLimit) throw unusableAnswer;
            // The session's own body file, read as no more than the range it answers.
            std::string bytes;
            try {
                bytes = platform::foundation::readRegularFileContents(answer.body.file(),
                                                                      static_cast<std::size_t>(range.byteCount()),
                                                                      platform::foundation::SymbolicLinks::refuse);
            } catch (const platform::foundation::PosixError&) {
                throw Failure(Failure::Case::network);
            }
            // A negative length means the server declared none, and it is then passed on as
            // absent.
            const auto length = answer.response.expectedContentLength();
            try {
                range.validateResponse(answer.response.value("Content-Range"),
                                       length >= 0 ? std::optional<std::int64_t>(length) : std::nullopt,
                                       static_cast<std::int64_t>(bytes.size()));
            } catch (const std::exception&) {
                throw unusableAnswer;
            }
            // Reached only once the answer matches the range, so a rejected body never touches the
            // partial file. Disk errors thrown here are not retried.
            append(bytes, lower);
            return static_cast<std::int64_t>(bytes.size());
        } catch (const CancellationError&) {
            throw;
        } catch (const Failure&) {
            // Already final: a refused status, an unusable answer or a disk error passes by the
            // retry handlers below.
            throw;
        } catch (const platform::net::TransferStalledError&) {
            // A stop request takes precedence over the transfer error it may have come with, so it
            // is not reported as a network failure.
            checkCancelled(stop);
            // A trickle, named as the speech model's setup names it.
            transientCause = Cause{Cause::Kind::slowTransfer, std::nullopt};
            if (attempt < configuration_.retryDelays.size()) {
                waitRetryDelay(configuration_.retryDelays[attempt], stop);
                continue;
            }
            throw Failure(Failure::Case::network, transientCause);
        } catch (const DomainError& error) {
            if (error.domain() == ErrorDomain::url && error.code() == URLErrorCode::cancelled)
                throw CancellationError();
            checkCancelled(stop);
            // Only the unavailable code keeps the recorded cause, since that is the code thrown
            // above for a transient status. If a 503 is followed by a time-out, the 503 is no
            // longer named.
            if (error.domain() == ErrorDomain::url && error.code() != URLErrorCode::resourceUnavailable)
                transientCause = std::nullopt;
            if (error.domain() == ErrorDomain::url &&
                ipc::ParakeetModelDownloadPolicy::shouldRetryURLCode(static_cast<int>(error.code())) &&
                attempt < configuration_.retryDelays.size()) {
                waitRetryDelay(configuration_.retryDelays[attempt], stop);
                continue;
            }
            // Gets here when the code is not retried or the delays are used up. A connection
            // failure is named as the cause only if no server status is recorded.
            if (!transientCause && error.domain() == ErrorDomain::url &&
                platform::net::isConnectionFailure(error.code()))
                transientCause = Cause{Cause::Kind::connection, std::nullopt};
            throw Failure(Failure::Case::network, transientCause);
        } catch (const std::exception&) {
            checkCancelled(stop);
            throw Failure(Failure::Case::network);
        }
    }
}

void CustomWordsBoostModelStore::verifyAndInstall() const {
    std::string digest;
    try {
        // Hashes the file as it lies on disk, so bytes kept from earlier runs are proved together
        // with the new ones.
        digest = ipc::AutomaticLanguageIDArtifactDigest::sha256Hex(partialFileURL());
    } catch (const std::exception&) {
        throw Failure(Failure::Case::storage);
    }
    std::error_code ignored;
    // A file that fails the proof is removed. If it stayed at full length, the next installation
    // would find nothing left to download and fail on the same bytes again.
    if (digest != lowerCased(configuration_.model.sha256) || partialByteCount() != configuration_.model.byteCount) {
        fs::remove(partialFileURL(), ignored);
        throw Failure(Failure::Case::damaged);
    }
    // The old marker goes before the new file arrives, so at no moment does it stand beside a
    // model it was not written for.
    fs::remove(markerFileURL(), ignored);
    // Both names are in one folder, so the rename replaces an earlier model in a single step.
    if (::rename(partialFileURL().c_str(), modelFileURL().c_str()) != 0) throw Failure(Failure::Case::storage);
    CustomWordsBoostVerifiedMarker marker;
    marker.sha256 = digest;
    try {
        // Captured at the final path, after the move, because `isInstalled` captures the identity
        // there when it compares.
        marker.identity = ipc::AudioFileIdentity::capture(modelFileURL());
        ipc::ParakeetIPCJSON::writeAtomically(marker, markerFileURL());
    } catch (const std::exception&) {
        throw Failure(Failure::Case::storage);
    }
}

void CustomWordsBoostModelStore::install(const std::function<void(const CustomWordsBoostModelState&)>& progress,
                                         std::stop_token stop) {
    const auto report = [&](const CustomWordsBoostModelState& state) {
        if (progress) progress(state);
    };
    if (isInstalled()) {
        report(CustomWordsBoostModelState::installed());
        return;
    }

    const fs::path& folder = configuration_.directoryURL;
    try {
        platform::foundation::createPrivateDirectories(folder);
        struct stat status {};
        // Refuses a symbolic link in place of the folder, which `lstat` reports as a link and not
        // as a directory.
        if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) throw Failure(Failure::Case::storage);
        fs::permissions(folder, fs::perms::owner_all);
    } catch (const Failure&) {
        throw;
    } catch (const std::exception&) {
        throw Failure(Failure::Case::storage);
    }

    std::int64_t partial = preparePartialFile();
    const std::int64_t total = configuration_.model.byteCount;
    // A complete partial file needs no further download and skips the check. Free space that
    // cannot be determined does not stop the installation.
    if (partial < total && configuration_.availableBytes) {
        if (const auto available = configuration_.availableBytes(folder)) {
            // Bytes already on disk are taken off the need. For a model of 1000000000 bytes with
            // 200000000 kept, the larger value is 1750000000, so 1550000000 must be free. Below a
            // model size of 750000000 the fixed minimum applies.
            const std::int64_t needed = std::max<std::int64_t>(total + 750000000, 1500000000) - partial;
            if (*available < needed) throw Failure(Failure::Case::insufficientSpace);
        }
    }

    report(CustomWordsBoostModelState::downloading(partial, total));
    // An installation cut short may have left an answer's body behind.
    platform::net::FileDownloadSession::removeLeftoverBodies(folder);
    platform::net::FileDownloadSession::Options options;
    // Hands the stop request to the session as well, so it does not depend only on the checks
    // between chunks.
    options.stopToken = stop;
    // The model's own folder: private, and on the volume whose space was
    // checked above.
    options.temporaryFolder = folder;
    options.resourceTimeout = configuration_.resourceTimeout;
    options.minimumTransferRate = configuration_.minimumTransferRate;
    options.maximumBodyByteCount = configuration_.chunkByteCount;
    if (configuration_.makeSession) options.urlSession = configuration_.makeSession();
    platform::net::FileDownloadSession session(std::move(options));
    for (;;) {
        const auto range = ipc::ParakeetDownloadByteRange::next(partial, total, configuration_.chunkByteCount);
        checkCancelled(stop);
        if (!range) {
            report(CustomWordsBoostModelState::verifying());
            verifyAndInstall();
            report(CustomWordsBoostModelState::installed());
            return;
        }
        // Advances by what was appended, so `partial` stays equal to the file's length, which
        // `append` demands of the next chunk's lower bound.
        partial += downloadChunk(session, range->lowerBound(), range->upperBound(), stop);
        report(CustomWordsBoostModelState::downloading(partial, total));
    }
}

} // namespace velmora
