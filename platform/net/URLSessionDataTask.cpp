/*
 * Runs one HTTP transfer on its own thread and turns libcurl's callbacks into delegate calls.
 * `resume()` creates the multi handle and starts the thread. `run()` then configures the easy
 * handle, drives it in a poll loop, and picks the one failure, if any, that `finish()` reports. In
 * between, header lines build up a block until its blank line, where it is dropped as interim,
 * judged as a redirect or delivered as the response; body bytes follow. The task and the thread
 * share one `Impl`, whose mutex guards the start and end of the transfer, while an atomic flag
 * carries a cancellation into the callbacks.
 */
#include "platform/net/URLSessionDataTask.h"

#include "platform/net/CurlSupport.h"
#include "platform/net/RedirectRefusedError.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace platform::net {

namespace {

constexpr long maximumRedirects = 16;
// How long the transfer thread sleeps in one poll when nothing happens; a
// cancellation wakes it at once, so this only bounds idle wake-ups.
constexpr int pollMilliseconds = 1000;
// The most the header block of one response may hold. Real servers send a
// few kilobytes; a block this long is no answer worth reading, and it is
// refused before libcurl's own buffers give out with a less telling error.
constexpr std::size_t maximumHeaderBytes = 64 * 1024;

// The result is a view into the caller's buffer, so it is valid no longer than `text`. Line ends
// are cut from the back only.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// "HTTP/1.1 404 Not Found" is cut after its first space, and the digits build up as 4, 40, 404. A
// line with no space, or without three digits right after it, gives nothing.
std::optional<int> statusCode(std::string_view statusLine) {
    auto space = statusLine.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    std::string_view rest = statusLine.substr(space + 1);
    if (rest.size() < 3) return std::nullopt;
    int code = 0;
    for (std::size_t index = 0; index < 3; ++index) {
        if (rest[index] < '0' || rest[index] > '9') return std::nullopt;
        code = code * 10 + (rest[index] - '0');
    }
    return code;
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct CurlUrlDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

// Where a Location value leads from `current`, resolved as libcurl resolves
// it when it follows the redirect; nothing when it is no usable address.
std::optional<URL> redirectTarget(const char* current, const std::string& location) {
    std::unique_ptr<CURLU, CurlUrlDeleter> handle(curl_url());
    if (!handle || !current) return std::nullopt;
    if (curl_url_set(handle.get(), CURLUPART_URL, current, 0) != CURLUE_OK) return std::nullopt;
    // Location values in the wild hold raw spaces and other unescaped characters; the flags accept
    // and encode these instead of rejecting the redirect.
    if (curl_url_set(handle.get(), CURLUPART_URL, location.c_str(), CURLU_URLENCODE | CURLU_ALLOW_SPACE) != CURLUE_OK)
        return std::nullopt;
    char* resolved = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_URL, &resolved, 0) != CURLUE_OK || !resolved) return std::nullopt;
    std::optional<URL> target = URL::parse(resolved);
    // The string belongs to libcurl's allocator, so it goes back through `curl_free`, after it has
    // been parsed.
    curl_free(resolved);
    return target;
}

} // namespace

// The state outlives the task if need be: the thread holds a shared pointer to it, so a task
// destroyed on its own transfer thread leaves `run()` or `finish()` valid members to return
// through.
struct URLSessionDataTask::Impl : std::enable_shared_from_this<Impl> {
    URLRequest request;
    URLSessionConfiguration configuration;
    std::shared_ptr<URLSessionDataDelegate> delegate;

    std::mutex mutex;
    std::condition_variable finishedChanged;
    bool started = false;
    bool finished = false;
    // Null before the start and again after the end. It is set and cleared under the mutex, so
    // `cancel()` can test it and wake it without meeting a handle being cleaned up.
    CURLM* multi = nullptr;
    // Held by the task, which joins it; the thread only holds this state.
    std::thread thread;
    // Atomic because the callbacks and the loop read it without the mutex while another thread may
    // set it.
    std::atomic<bool> cancelRequested{false};

    // Touched only by the transfer thread.
    CURL* easy = nullptr;
    // Body bytes received in the current window of the minimum rate.
    std::int64_t windowBytes = 0;
    // The response whose header block is being read: status and fields.
    std::optional<int> collectingStatus;
    std::vector<HTTPHeaderFields::Field> collectingFields;
    // Counts raw line lengths from the status line on, line ends included.
    std::size_t collectingHeaderBytes = 0;
    bool headersTooLong = false;
    // The request's rule refused a redirect; its target when readable.
    bool redirectRefused = false;
    std::optional<URL> refusedTarget;
    // Empty until the response goes to the delegate. It also marks that point: later header lines
    // are ignored once it is set.
    std::optional<HTTPURLResponse> delivered;
    // libcurl keeps a pointer to this buffer, so it has to live as long as the easy handle does.
    char errorBuffer[CURL_ERROR_SIZE] = {};

    Impl(URLRequest request, URLSessionConfiguration configuration, std::shared_ptr<URLSessionDataDelegate> delegate)
        : request(std::move(request)), configuration(std::move(configuration)), delegate(std::move(delegate)) {}

    void run();
    void finish(std::exception_ptr error);
    bool configure(curl_slist* headers);
    std::string proxyFor(const URL& url) const;
    // False when the delegate cancelled.
    bool deliverCollected();
    std::size_t onHeaderLine(std::string_view line);
    std::size_t onBody(std::string_view data);

    // libcurl takes a returned count other than the one it passed in as an order to abort. The
    // handlers use 0 for that.
    static std::size_t headerCallback(char* buffer, std::size_t size, std::size_t count, void* context) {
        return static_cast<Impl*>(context)->onHeaderLine(std::string_view(buffer, size * count));
    }
    static std::size_t bodyCallback(char* buffer, std::size_t size, std::size_t count, void* context) {
        return static_cast<Impl*>(context)->onBody(std::string_view(buffer, size * count));
    }
    // Runs on the transfer thread once a connection is ready and before the request goes out, so a
    // followed redirect reports again.
    static int requestCallback(void* context, char*, char*, int, int) {
        static_cast<Impl*>(context)->delegate->didSendRequest();
        return CURL_PREREQFUNC_OK;
    }
};

std::string URLSessionDataTask::Impl::proxyFor(const URL& url) const {
    if (!configuration.proxies) return "";
    const std::optional<ProxyEndpoint>& endpoint =
        url.scheme() == "https" ? configuration.proxies->https : configuration.proxies->http;
    if (!endpoint) return "";
    return "http://" + endpoint->host + ":" + std::to_string(endpoint->port);
}

// The header list is not copied by libcurl, so the caller must keep it until the easy handle is
// done. Plain string options are copied, which is why temporaries will do for them.
bool URLSessionDataTask::Impl::configure(curl_slist* headers) {
    bool ok = true;
    // After the first option that fails, the remaining ones are skipped and the whole setup counts
    // as failed.
    auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK; };
    set(CURLOPT_URL, request.url.absoluteString().c_str());
    // HEAD needs its own option rather than a custom method name, since libcurl would otherwise
    // wait for a body that does not come.
    if (request.httpMethod == "GET") {
        set(CURLOPT_HTTPGET, 1L);
    } else if (request.httpMethod == "HEAD") {
        set(CURLOPT_NOBODY, 1L);
    } else {
        set(CURLOPT_CUSTOMREQUEST, request.httpMethod.c_str());
    }
    set(CURLOPT_HTTPHEADER, headers);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, maximumRedirects);
    // Credentials in our header fields stay with the host they were meant
    // for; a redirect elsewhere goes out without them.
    set(CURLOPT_UNRESTRICTED_AUTH, 0L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_NOPROGRESS, 1L);
    const double timeout = request.timeoutInterval;
    // Zero, negative, infinite and NaN values leave libcurl's defaults in place. The value bounds
    // connecting and, through the one byte per second limit, idleness, not the whole transfer: 1.5
    // gives 1500 ms to connect and 2 s of silence. The cap at 1e9 keeps the conversions in range.
    if (std::isfinite(timeout) && timeout > 0) {
        set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::llround(std::min(timeout, 1.0e9) * 1000)));
        set(CURLOPT_LOW_SPEED_LIMIT, 1L);
        set(CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(std::llround(std::min(timeout, 1.0e9)))));
    }
    // This one bounds the transfer from start to end. A tiny value is raised to 1 ms because
    // libcurl reads 0 as no limit.
    if (request.transferTimeout && std::isfinite(*request.transferTimeout) && *request.transferTimeout > 0) {
        set(CURLOPT_TIMEOUT_MS,
            std::max(1L, static_cast<long>(std::llround(std::min(*request.transferTimeout, 1.0e9) * 1000))));
    }
    // Setting both explicitly keeps libcurl from reading proxy and no-proxy
    // variables of the environment on its own.
    const std::string proxy = proxyFor(request.url);
    set(CURLOPT_PROXY, proxy.c_str());
    set(CURLOPT_NOPROXY, "");
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_HEADERFUNCTION, &Impl::headerCallback);
    set(CURLOPT_HEADERDATA, this);
    set(CURLOPT_WRITEFUNCTION, &Impl::bodyCallback);
    set(CURLOPT_WRITEDATA, this);
    set(CURLOPT_ERRORBUFFER, errorBuffer);
    set(CURLOPT_PREREQFUNCTION, &Impl::requestCallback);
    set(CURLOPT_PREREQDATA, this);
    return ok;
}

// Needs `collectingStatus` to be set, and consumes it with the fields, so one block is not
// delivered twice.
bool URLSessionDataTask::Impl::deliverCollected() {
    HTTPURLResponse response{request.url, *collectingStatus, HTTPHeaderFields(std::move(collectingFields))};
    collectingStatus.reset();
    collectingFields.clear();
    char* effective = nullptr;
    // After redirects the effective address is the one that answered. The request's own address
    // stays as the fallback when it cannot be read.
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
        if (auto url = URL::parse(effective)) response.url = std::move(*url);
    }
    // Stored before the delegate is asked, so that `didComplete` carries the response even when
    // the delegate cancels here.
    delivered = std::move(response);
    if (delegate->didReceiveResponse(*delivered) == ResponseDisposition::cancel) {
        cancelRequested = true;
        return false;
    }
    return true;
}

// Receives one header line per call, across each response of a redirect chain. Returning 0 aborts
// the transfer; the flags set beforehand tell `run()` why.
std::size_t URLSessionDataTask::Impl::onHeaderLine(std::string_view line) {
    if (cancelRequested) return 0;
    // Trailer fields after the body change nothing that was reported.
    if (delivered) return line.size();
    std::string_view content = line;
    while (!content.empty() && (content.back() == '\r' || content.back() == '\n')) content.remove_suffix(1);

    // A status line opens a fresh block, so fields of an earlier answer do not leak into this one.
    // An unreadable status becomes 0, which is neither interim nor a redirect and so is delivered.
    if (content.starts_with("HTTP/")) {
        collectingStatus = statusCode(content).value_or(0);
        collectingFields.clear();
        collectingHeaderBytes = line.size();
        return line.size();
    }
    if (!collectingStatus) return line.size();
    collectingHeaderBytes += line.size();
    // A block of exactly 65536 bytes still passes; 65537 is refused.
    if (collectingHeaderBytes > maximumHeaderBytes) {
        headersTooLong = true;
        return 0;
    }
    // The blank line closes the block, and the fields are complete from here on.
    if (content.empty()) {
        const int status = *collectingStatus;
        const auto location = std::find_if(collectingFields.begin(), collectingFields.end(),
                                           [](const auto& field) { return headerNamesEqual(field.first, "Location"); });
        // A 304 without a Location is a final answer, while a 307 with one is a redirect.
        const bool isRedirect = status / 100 == 3 && location != collectingFields.end();
        // Judged before libcurl follows it, so a refused target never sees
        // a request.
        if (isRedirect && request.allowsRedirect) {
            // Stays null if the query fails, which makes the target unreadable and the redirect
            // refused.
            char* current = nullptr;
            curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &current);
            std::optional<URL> target = redirectTarget(current, location->second);
            if (!target || !request.allowsRedirect(*target)) {
                redirectRefused = true;
                refusedTarget = std::move(target);
                return 0;
            }
        }
        // Interim answers and redirects that libcurl follows are not the
        // response of the task.
        if (status / 100 == 1 || isRedirect) {
            collectingStatus.reset();
            collectingFields.clear();
            return line.size();
        }
        return deliverCollected() ? line.size() : 0;
    }
    // A line that starts with a blank continues the previous field's value and is joined to it
    // with a single space. The empty line was handled above, so `front()` is valid here.
    if ((content.front() == ' ' || content.front() == '\t') && !collectingFields.empty()) {
        collectingFields.back().second += " ";
        collectingFields.back().second += trimmed(content);
        return line.size();
    }
    auto colon = content.find(':');
    if (colon == std::string_view::npos) return line.size();
    collectingFields.emplace_back(std::string(trimmed(content.substr(0, colon))),
                                  std::string(trimmed(content.substr(colon + 1))));
    return line.size();
}

std::size_t URLSessionDataTask::Impl::onBody(std::string_view data) {
    if (cancelRequested) return 0;
    if (!delivered && collectingStatus && !deliverCollected()) return 0;
    windowBytes += static_cast<std::int64_t>(data.size());
    delegate->didReceiveData(data);
    // The delegate may cancel from inside the call above; the short count then stops the transfer
    // before another piece arrives.
    return cancelRequested ? 0 : data.size();
}

void URLSessionDataTask::Impl::run() {
    std::exception_ptr error;
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    for (const auto& [name, value] : request.allHTTPHeaderFields.fields()) {
        // "Name;" is libcurl's way to send a field with an empty value.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        curl_slist* extended = curl_slist_append(headers.get(), line.c_str());
        if (!extended) break;
        (void)headers.release();
        // Appending returns the head of the same list, so the old pointer is released first;
        // otherwise `reset` would free the list it is about to hold.
        headers.reset(extended);
    }

    easy = curl_easy_init();
    if (!easy || !configure(headers.get()) || curl_multi_add_handle(multi, easy) != CURLM_OK) {
        error = std::make_exception_ptr(transportError(CURLE_FAILED_INIT, "cannot set up the transfer"));
    } else {
        CURLcode result = CURLE_OK;
        bool done = false;
        bool stalled = false;
        const std::optional<MinimumTransferRate> rate =
            request.minimumTransferRate && request.minimumTransferRate->isActive() ? request.minimumTransferRate
                                                                                   : std::nullopt;
        using Clock = std::chrono::steady_clock;
        const Clock::duration window =
            rate ? std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(rate->seconds))
                 : Clock::duration::zero();
        Clock::time_point windowEnd = Clock::now() + window;
        // Each round lets libcurl work, checks for the end, checks the minimum rate and then
        // sleeps. Leaving through the loop condition keeps `done` false, which marks a
        // cancellation.
        while (!cancelRequested) {
            int running = 0;
            if (curl_multi_perform(multi, &running) != CURLM_OK) {
                result = CURLE_FAILED_INIT;
                done = true;
                break;
            }
            // No running transfer means that it ended, well or badly; the outcome itself sits in
            // the message queue.
            if (running == 0) {
                int queued = 0;
                while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
                    if (message->msg == CURLMSG_DONE) result = message->data.result;
                }
                done = true;
                break;
            }
            int waitMilliseconds = pollMilliseconds;
            if (rate) {
                const Clock::time_point now = Clock::now();
                if (now >= windowEnd) {
                    // With 20 bytes per 1 s, 5 bytes in the window end the transfer, while 20 are
                    // enough. The next window starts from now, so a late wake-up does not shorten
                    // it.
                    if (windowBytes < rate->bytes) {
                        stalled = true;
                        break;
                    }
                    windowBytes = 0;
                    windowEnd = now + window;
                }
                // Rounded up, so that the sleep does not end a fraction of a millisecond before
                // the window does; the lower bound of 1 avoids spinning.
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(windowEnd - now).count();
                waitMilliseconds = static_cast<int>(std::clamp<long long>(left, 1, pollMilliseconds));
            }
            curl_multi_poll(multi, nullptr, 0, waitMilliseconds, nullptr);
        }
        // libcurl refuses a single header line longer than its own buffer
        // (100 KiB) before showing it to us, calling it "out of memory", or
        // "too large" from 8.6 on.
        bool lineTooLongForCurl = result == CURLE_OUT_OF_MEMORY;
#if LIBCURL_VERSION_NUM >= 0x080600
        lineTooLongForCurl = lineTooLongForCurl || result == CURLE_TOO_LARGE;
#endif
        // Counted as a header problem only while a block is open and undelivered; the same codes
        // at another moment keep their own meaning.
        if (done && lineTooLongForCurl && collectingStatus && !delivered) headersTooLong = true;
        // Causes noted by this code come first, because a callback that returned 0 shows up in
        // `result` as a mere write error. Success is tested before cancellation, so a transfer
        // that completed just before a `cancel()` still succeeds.
        if (stalled) {
            error = std::make_exception_ptr(TransferStalledError(*rate));
        } else if (redirectRefused) {
            error = std::make_exception_ptr(RedirectRefusedError(refusedTarget));
        } else if (headersTooLong) {
            error = std::make_exception_ptr(foundation::DomainError(
                std::string(foundation::ErrorDomain::url), foundation::URLErrorCode::badServerResponse,
                "The server returned a bad response. (its header fields are longer than " +
                    std::to_string(maximumHeaderBytes) + " bytes)"));
        } else if (done && result == CURLE_OK) {
            if (collectingStatus && !delivered) deliverCollected();
        } else if (cancelRequested) {
            error = std::make_exception_ptr(cancelledError());
        } else {
            error = std::make_exception_ptr(transportError(result, errorBuffer));
        }
        // The order matters to libcurl: detach the easy handle, clean it up, then clean up the
        // multi handle.
        curl_multi_remove_handle(multi, easy);
    }
    if (easy) curl_easy_cleanup(easy);
    easy = nullptr;
    {
        std::lock_guard guard(mutex);
        curl_multi_cleanup(multi);
        multi = nullptr;
    }

    // The handles are gone by now, so no data callback can follow `didComplete`.
    finish(error);
}

void URLSessionDataTask::Impl::finish(std::exception_ptr error) {
    // Called without the mutex, so the delegate may call `cancel()`, which takes it.
    delegate->didComplete(delivered, error);
    std::shared_ptr<URLSessionDataDelegate> released;
    {
        std::lock_guard guard(mutex);
        // The delegate may hold this task; letting go of it ends the cycle.
        // It goes after the lock, since it may take the task with it.
        released.swap(delegate);
        finished = true;
        finishedChanged.notify_all();
    }
}

URLSessionDataTask::URLSessionDataTask(URLRequest request, URLSessionConfiguration configuration,
                                       std::shared_ptr<URLSessionDataDelegate> delegate)
    : impl_(std::make_shared<Impl>(std::move(request), std::move(configuration), std::move(delegate))) {}

// Cancelling first keeps the join short, though it still waits for a delegate callback in
// progress.
URLSessionDataTask::~URLSessionDataTask() {
    cancel();
    std::thread thread;
    {
        std::lock_guard guard(impl_->mutex);
        thread = std::move(impl_->thread);
    }
    if (!thread.joinable()) return;
    // Let go by its delegate on its own thread, the transfer has ended, and
    // the thread with it as soon as it returns.
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
    } else {
        thread.join();
    }
}

// The lock is held throughout, so a concurrent `cancel()` comes either before, and nothing starts,
// or after, and finds the multi handle to wake.
void URLSessionDataTask::resume() {
    std::lock_guard guard(impl_->mutex);
    if (impl_->started || impl_->cancelRequested) return;
    ensureCurlInitialised();
    impl_->multi = curl_multi_init();
    impl_->started = true;
    impl_->thread = std::thread([self = impl_] {
        if (self->multi) {
            self->run();
        } else {
            // Without a multi handle the failure still reaches the delegate on the thread, as
            // other failures do, rather than inside `resume()`.
            self->finish(std::make_exception_ptr(transportError(CURLE_OUT_OF_MEMORY, "cannot set up the transfer")));
        }
    });
}

void URLSessionDataTask::cancel() {
    std::lock_guard guard(impl_->mutex);
    impl_->cancelRequested = true;
    // Before the start there is nothing to wake, and the flag alone makes a later `resume()`
    // return.
    if (impl_->multi) curl_multi_wakeup(impl_->multi);
}

void URLSessionDataTask::waitUntilFinished() {
    std::unique_lock lock(impl_->mutex);
    // `finished` is set after `didComplete` returns, so a waiter that wakes can read what the
    // delegate recorded.
    impl_->finishedChanged.wait(lock, [&] { return impl_->finished || !impl_->started; });
}

const URLRequest& URLSessionDataTask::originalRequest() const {
    return impl_->request;
}

} // namespace platform::net
