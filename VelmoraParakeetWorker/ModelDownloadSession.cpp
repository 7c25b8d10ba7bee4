#include "VelmoraParakeetWorker/ModelDownloadSession.h"

#include "platform/foundation/DomainError.h"
#include "platform/foundation/PosixError.h"
#include "platform/foundation/Uuid.h"
#include "platform/net/URLSession.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

namespace velmora::worker {

namespace fs = std::filesystem;
using platform::foundation::DomainError;
using platform::foundation::ErrorDomain;
using platform::foundation::PosixError;
using platform::foundation::URLErrorCode;

namespace {

// Waits until `seconds` have passed or `token` is triggered; whether the
// wait ran its full length.
bool waitFor(double seconds, std::stop_token token) {
    std::mutex mutex;
    std::condition_variable_any condition;
    std::unique_lock lock(mutex);
    condition.wait_for(lock, token, std::chrono::duration<double>(seconds), [] { return false; });
    return !token.stop_requested();
}

void realSleep(double seconds, std::stop_token token) {
    if (!waitFor(seconds, token)) std::rethrow_exception(ModelDownloadSession::cancellationError());
}

fs::path processTemporaryFolder() {
    if (const char* configured = std::getenv("TMPDIR"); configured != nullptr && configured[0] == '/')
        return configured;
    return "/tmp";
}

// Writes the body of one answer straight into its file as it arrives.
class BodyFileWriter final : public platform::net::URLSessionDataDelegate {
public:
    explicit BodyFileWriter(int descriptor) : descriptor_(descriptor) {}

    platform::net::ResponseDisposition didReceiveResponse(const platform::net::HTTPURLResponse&) override {
        return platform::net::ResponseDisposition::allow;
    }

    void didReceiveData(std::string_view data) override {
        while (!writeError && !data.empty()) {
            const ssize_t written = ::write(descriptor_, data.data(), data.size());
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) {
                writeError = std::make_exception_ptr(PosixError::fromErrno());
                return;
            }
            data.remove_prefix(static_cast<std::size_t>(written));
        }
    }

    void didComplete(const std::optional<platform::net::HTTPURLResponse>& finalResponse,
                     std::exception_ptr failure) override {
        response = finalResponse;
        error = failure;
        completed = true;
    }

    // Read only after the task has finished.
    std::exception_ptr writeError;
    std::optional<platform::net::HTTPURLResponse> response;
    std::exception_ptr error;
    bool completed = false;

private:
    int descriptor_;
};

} // namespace

ModelDownloadSession::Options ModelDownloadSession::defaultOptions() {
    return Options{};
}

ModelDownloadSession::TemporaryBody::~TemporaryBody() {
    if (!file_.empty()) ::unlink(file_.c_str());
}

ModelDownloadSession::ModelDownloadSession(Options options) : options_(std::move(options)) {
    if (!options_.sleeper) options_.sleeper = realSleep;
    if (options_.temporaryFolder.empty()) options_.temporaryFolder = processTemporaryFolder();
    // The session's Scratch folder is made by its first reset, which comes
    // after the installation; a body needs it before that.
    struct stat status {};
    if (::lstat(options_.temporaryFolder.c_str(), &status) != 0 && errno == ENOENT)
        ::mkdir(options_.temporaryFolder.c_str(), 0700); // a failure shows when a body is made
    deadline_ = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                       std::chrono::duration<double>(options_.resourceTimeout));
}

ModelDownloadSession::~ModelDownloadSession() = default;

std::exception_ptr ModelDownloadSession::cancellationError() {
    return std::make_exception_ptr(DomainError(std::string(ErrorDomain::url), URLErrorCode::cancelled, "cancelled"));
}

bool ModelDownloadSession::isCancellation(const std::exception_ptr& error) {
    const auto view = platform::foundation::domainErrorView(error);
    return view && view->domain == ErrorDomain::url && view->code == URLErrorCode::cancelled;
}

ModelDownloadSession::Fetched ModelDownloadSession::fetch(const platform::net::URLRequest& request) {
    if (isCancelled()) std::rethrow_exception(cancellationError());
    const auto remaining = deadline_ - std::chrono::steady_clock::now();
    const DomainError timedOut(std::string(ErrorDomain::url), URLErrorCode::timedOut, "The request timed out.");
    if (remaining <= std::chrono::steady_clock::duration::zero()) throw timedOut;

    // Named like any download in progress, so a body that a crash leaves
    // in a staging folder counts as stale there.
    const fs::path file =
        options_.temporaryFolder / (".model-range." + platform::foundation::Uuid::random().uuidString() + ".download");
    const int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0) throw PosixError::fromErrno();
    TemporaryBody body(file);

    auto writer = std::make_shared<BodyFileWriter>(descriptor);
    const platform::net::URLSession session;
    auto task = session.dataTask(request, writer);
    bool resourceTimeExhausted = false;
    {
        std::stop_callback onCancel(options_.stopToken, [&task] { task->cancel(); });
        // The whole installation has one budget of time; a transfer that
        // would run past it is cut off.
        std::jthread timer([&](std::stop_token finished) {
            if (waitFor(std::chrono::duration<double>(remaining).count(), finished)) {
                resourceTimeExhausted = true;
                task->cancel();
            }
        });
        task->resume();
        task->waitUntilFinished();
        timer.request_stop();
    }
    const int closeError = ::close(descriptor) == 0 ? 0 : errno;

    if (resourceTimeExhausted) throw timedOut;
    if (isCancelled() || !writer->completed) std::rethrow_exception(cancellationError());
    if (writer->error) std::rethrow_exception(writer->error);
    if (writer->writeError) std::rethrow_exception(writer->writeError);
    if (closeError != 0) throw PosixError(closeError);
    if (!writer->response)
        throw DomainError(std::string(ErrorDomain::url), URLErrorCode::badServerResponse,
                          "The server returned a bad response.");
    return Fetched{std::move(body), std::move(*writer->response)};
}

void ModelDownloadSession::pause(double seconds) {
    if (isCancelled()) std::rethrow_exception(cancellationError());
    options_.sleeper(seconds, options_.stopToken);
    if (isCancelled()) std::rethrow_exception(cancellationError());
}

} // namespace velmora::worker
