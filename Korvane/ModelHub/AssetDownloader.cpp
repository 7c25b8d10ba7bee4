/*
 * Downloads one asset over HTTP to a destination path, or returns its body directly. The storing
 * path looks on disk first, then refuses in offline mode, and only then creates folders and sends
 * the request. The body is either collected in memory and handed to the descriptor's writer, or
 * streamed to a temporary file beside the destination and handed to its mover. In both modes
 * status and content are checked before that hand-over, so a rejected answer does not reach the
 * destination.
 */
#include "Korvane/ModelHub/AssetDownloader.h"

#include "Korvane/ModelHub/DownloadError.h"
#include "Korvane/ModelHub/FileDownloader.h"
#include "Korvane/ModelHub/HFClient.h"
#include "Korvane/Shared/CancellationError.h"
#include "platform/foundation/FileContents.h"
#include "platform/foundation/PosixError.h"
#include "platform/foundation/Uuid.h"
#include "platform/net/LimitedBodyReceiver.h"
#include "platform/unicode/UnicodeText.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace korvane {

namespace fs = std::filesystem;
using platform::net::HTTPURLResponse;
using platform::net::URLRequest;
using platform::net::URLSession;

namespace {

// A plain request: assets come from wherever the caller says, so no bearer
// token goes with it.
constexpr double requestTimeout = 60;

bool isSuccess(int status) {
    return status >= 200 && status <= 299;
}

// An error page served with 200 would otherwise be stored and, through
// `skipIfExists`, served as the asset from then on.
void rejectUnusableBody(std::string_view head, bool empty, const HTTPURLResponse& response,
                        const std::string& description) {
    // Lowercasing first lets "Text/HTML; charset=utf-8" match. An empty HTML answer is reported by
    // its content type, as this test comes first.
    if (auto type = response.value("Content-Type");
        type && platform::unicode::lowercased(*type).find("text/html") != std::string::npos)
        throw DownloadError::invalidArtifact(description,
                                             "server returned Content-Type: " + platform::unicode::lowercased(*type));
    if (empty) throw DownloadError::invalidArtifact(description, "empty file");
    if (HFClient::looksLikeHTML(head))
        throw DownloadError::invalidArtifact(description, "response body begins with HTML markup");
}

// Missing folders are made private, as every folder the package makes.
void createFolders(const fs::path& folder) {
    // Walks from the root down, so /a/b/c tries /a, then /a/b, then /a/b/c; folders that exist
    // keep their permissions.
    fs::path built;
    for (const fs::path& component : fs::absolute(folder).lexically_normal()) {
        if (component.empty()) continue;
        built /= component;
        if (built == built.root_path() || ::mkdir(built.c_str(), 0700) == 0) continue;
        // Saved at once because the stat below may overwrite errno.
        const int code = errno;
        struct stat status;
        // stat follows links, so a link to a directory is accepted; anything else in the way is
        // reported as ENOTDIR rather than EEXIST.
        if (code == EEXIST && ::stat(built.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) continue;
        throw fs::filesystem_error("cannot create directory", built,
                                   std::error_code(code == EEXIST ? ENOTDIR : code, std::generic_category()));
    }
}

// Fetches the body into `temporary` and returns the response; the file is
// removed again on any failure.
HTTPURLResponse downloadToFile(const URLRequest& request, const URLSession& session, const fs::path& temporary,
                               std::stop_token stopToken) {
    // O_EXCL makes the call fail if the name is taken, so the removal on failure further down
    // deletes a file created here.
    const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0) throw platform::foundation::PosixError::fromErrno();
    // Assets come in any size, so the body has no limit; a failed write
    // ends the transfer.
    std::exception_ptr writeFailure;
    // The lambda refers to writeFailure on this stack frame, so the function must not return
    // before the transfer has finished.
    auto writer = std::make_shared<platform::net::LimitedBodyReceiver>(
        std::nullopt, [descriptor, &writeFailure](std::string_view data) {
            while (!data.empty()) {
                // write may take only part of the data: if 3000 of 8000 bytes are written, the
                // loop goes round with the other 5000.
                const ssize_t written = ::write(descriptor, data.data(), data.size());
                if (written < 0 && errno == EINTR) continue;
                // A zero result sets no errno and could repeat forever, so it ends the transfer as
                // EIO.
                if (written <= 0) {
                    writeFailure = std::make_exception_ptr(written < 0 ? platform::foundation::PosixError::fromErrno()
                                                                       : platform::foundation::PosixError(EIO));
                    return false;
                }
                data.remove_prefix(static_cast<std::size_t>(written));
            }
            return true;
        });
    auto task = session.dataTask(request, writer);
    writer->setTask(task);
    {
        // If stop was already requested, the callback runs inside this constructor and cancels the
        // task before it is resumed. Leaving the block unregisters it, so it cannot use the task
        // later.
        std::stop_callback onStop(stopToken, [&task] { task->cancel(); });
        task->resume();
        task->waitUntilFinished();
    }
    const bool closed = ::close(descriptor) == 0;
    try {
        // A transfer that did not complete counts as cancelled, ahead of the other failures.
        if (!writer->completed()) throw CancellationError();
        // The receiver ends the transfer when a write fails, so the write's
        // own failure is the one to report.
        if (writeFailure) std::rethrow_exception(writeFailure);
        if (writer->error()) std::rethrow_exception(writer->error());
        if (!closed) throw platform::foundation::PosixError::fromErrno();
        if (!writer->response()) throw DownloadError::invalidResponse();
        return *writer->response();
    } catch (...) {
        // The error_code overload keeps a failed removal from replacing the exception being
        // rethrown.
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw;
    }
}

} // namespace

// The message is built in the base initialiser, which runs before case_ takes the description by
// move.
AssetDownloader::Error::Error(InvalidResponse errorCase)
    : korvane::Error("Unexpected response (status " + std::to_string(errorCase.statusCode) + ") while downloading " +
                     errorCase.description),
      case_(std::move(errorCase)) {}

AssetDownloader::Error AssetDownloader::Error::invalidResponse(std::string description, int statusCode) {
    return Error(InvalidResponse{std::move(description), statusCode});
}

void AssetDownloader::defaultDataWriter(const std::string& bytes, const fs::path& destination) {
    platform::foundation::writeFileAtomically(bytes, destination);
}

void AssetDownloader::defaultFileMover(const fs::path& temporaryFile, const fs::path& destination) {
    std::error_code error;
    // symlink_status looks at the link itself, so a dangling link is also found and removed. A
    // directory has to go first because rename cannot put a file over it.
    if (fs::exists(fs::symlink_status(destination, error))) fs::remove_all(destination);
    fs::rename(temporaryFile, destination);
}

fs::path AssetDownloader::ensure(const Descriptor& descriptor, const URLSession& session, const AppLogger& logger,
                                 std::stop_token stopToken) {
    const fs::path& destination = descriptor.destinationURL;
    std::error_code ignored;
    // Tested before offline mode, so a stored asset stays usable without a network. With
    // skipIfExists false, offline mode fails even when the file is there.
    if (descriptor.skipIfExists && fs::exists(destination, ignored)) return destination;
    if (HFClient::offlineMode()) throw DownloadError::networkDisabled("ensure(" + descriptor.description + ")");

    createFolders(destination.parent_path());
    logger.info("Downloading " + descriptor.description + "\u2026");
    const URLRequest request(descriptor.remoteURL, requestTimeout);

    if (const auto* data = std::get_if<TransferModeData>(&descriptor.transferMode)) {
        auto [body, response] = session.data(request, stopToken);
        if (!isSuccess(response.statusCode)) throw Error::invalidResponse(descriptor.description, response.statusCode);
        rejectUnusableBody(std::string_view(body).substr(0, 512), body.empty(), response, descriptor.description);
        data->writer(body, destination);
    } else {
        const auto& file = std::get<TransferModeFile>(descriptor.transferMode);
        // A sibling keeps the move within one folder, since rename cannot cross file systems, and
        // the random part keeps parallel downloads of the same asset apart.
        const fs::path temporary =
            destination.parent_path() / ("." + destination.filename().string() + "." +
                                         platform::foundation::Uuid::random().uuidString() + ".download");
        const HTTPURLResponse response = downloadToFile(request, session, temporary, stopToken);
        // downloadToFile cleans up after its own failures; from here on the temporary file is this
        // function's to remove.
        try {
            if (!isSuccess(response.statusCode))
                throw Error::invalidResponse(descriptor.description, response.statusCode);
            FileDownloader::validateDownloadedArtifact(temporary, &response, descriptor.description, 0);
            file.mover(temporary, destination);
        } catch (...) {
            fs::remove(temporary, ignored);
            throw;
        }
        // A mover that copies leaves the temporary file behind.
        fs::remove(temporary, ignored);
    }
    logger.info("Cached " + descriptor.description + " at " + destination.string());
    return destination;
}

// Unlike ensure, this stores nothing and accepts an empty or HTML body, so the caller has to judge
// the content.
std::string AssetDownloader::fetchData(const platform::net::URL& from, const std::string& description,
                                       const URLSession& session, const AppLogger& logger, std::stop_token stopToken) {
    if (HFClient::offlineMode()) throw DownloadError::networkDisabled("fetchData(" + description + ")");
    logger.debug("Fetching " + description + " from " + from.absoluteString());
    auto [body, response] = session.data(URLRequest(from, requestTimeout), stopToken);
    if (!isSuccess(response.statusCode)) throw Error::invalidResponse(description, response.statusCode);
    return body;
}

} // namespace korvane
