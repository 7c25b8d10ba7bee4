/*
 * Serves scripted HTTP answers on a loopback port and records what was asked. The constructor
 * starts the worker threads and the accept thread; each request then runs through `handle`, which
 * logs it, takes the next scripted fault and a copy of the resource under one lock, waits in
 * `enterWatches`, and picks a redirect, a fixed status, the resource, a generated listing or a
 * 404. `answer` works out ranges and headers, and `sendBody` chooses between a plain body and one
 * streamed piece by piece. `State::mutex` guards the tables shared by the tests' calls and the
 * workers, and `logged` wakes whoever waits on them. Destruction sets `stopping` first, so that
 * waiting and streaming workers end before the accept thread is joined.
 */
#include "platform/testing/LoopbackHub.h"

#include "platform/crypto/Digest.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace platform::testing {

namespace {

// Upper bound for an answer stalled by `holdAfter`; `pause` ends it sooner when the hub stops.
constexpr auto longestHold = std::chrono::minutes(1);
// Enough for a few held answers at once.
constexpr std::size_t workerCount = 8;
// The step in which `pause` looks at `stopping`, and so about how long a sleeping worker can delay
// a stop.
constexpr auto holdPoll = std::chrono::milliseconds(5);

// The size check comes first because this form of std::equal reads as many characters from `rhs`
// as `lhs` has. The casts are needed because tolower is undefined for negative char values.
bool sameName(std::string_view lhs, std::string_view rhs) {
    return lhs.size() == rhs.size() && std::equal(lhs.begin(), lhs.end(), rhs.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

// Takes a whole non-negative decimal number or nothing. Empty text, trailing characters ("12a")
// and values beyond 64 bits give nothing; from_chars accepts a minus sign, so "-5" parses and is
// then turned down by the sign check.
std::optional<std::int64_t> number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

// Holds one of two forms: `suffix` alone, or `first` with an optional inclusive `last`. `answer`
// looks at `suffix` first and ignores `first` when it is set.
struct ByteRange {
    std::int64_t first = 0;
    std::optional<std::int64_t> last;
    // "bytes=-n": the last n bytes.
    std::optional<std::int64_t> suffix;
};

// One range of the "bytes" unit; several ranges or another unit count as no
// range at all, which a server may answer with the whole resource.
std::optional<ByteRange> parseRange(const std::string& header) {
    constexpr std::string_view prefix = "bytes=";
    if (header.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    std::string_view rangeText = std::string_view(header).substr(prefix.size());
    if (rangeText.find(',') != std::string_view::npos) return std::nullopt;
    auto dash = rangeText.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    ByteRange range;
    // A leading dash means a suffix: "bytes=-5" gives suffix 5, while a bare "bytes=-" fails in
    // `number`.
    if (dash == 0) {
        range.suffix = number(rangeText.substr(1));
        if (!range.suffix) return std::nullopt;
        return range;
    }
    auto first = number(rangeText.substr(0, dash));
    if (!first) return std::nullopt;
    range.first = *first;
    // "bytes=5-" leaves `last` unset, which means up to the end. "bytes=5-9" sets it to 9, and
    // "bytes=9-5" counts as no range.
    if (dash + 1 < rangeText.size()) {
        range.last = number(rangeText.substr(dash + 1));
        if (!range.last || *range.last < range.first) return std::nullopt;
    }
    return range;
}

} // namespace

HubFault HubFault::status(int code, std::string body) {
    HubFault fault;
    fault.statusCode = code;
    fault.body = std::move(body);
    return fault;
}

// `handle` tests `location` before `statusCode`, so the code set here becomes the status of the
// redirect and no body is sent.
HubFault HubFault::redirect(std::string location, int code) {
    HubFault fault;
    fault.statusCode = code;
    fault.location = std::move(location);
    return fault;
}

HubFault HubFault::normal() {
    return HubFault();
}

// Like the other modifiers, changes this object and returns a reference to it. Chained on a
// temporary such as `normal()`, the result has to be copied within the same expression.
HubFault& HubFault::ignoringRange() {
    ignoreRange = true;
    return *this;
}

HubFault& HubFault::servingRangeFrom(std::int64_t first) {
    rangeStart = first;
    return *this;
}

// Sets the outer optional even when `value` is empty. That is how `answer` tells "leave the field
// out" from "not changed".
HubFault& HubFault::withContentRange(std::optional<std::string> value) {
    contentRange = std::move(value);
    return *this;
}

HubFault& HubFault::withContentType(std::string value) {
    contentType = std::move(value);
    return *this;
}

HubFault& HubFault::header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

HubFault& HubFault::truncatedTo(std::int64_t bytes) {
    truncateTo = bytes;
    return *this;
}

HubFault& HubFault::droppingAfter(std::int64_t bytes) {
    dropAfter = bytes;
    return *this;
}

HubFault& HubFault::holdingAfter(std::int64_t bytes) {
    holdAfter = bytes;
    return *this;
}

HubFault& HubFault::throttled(std::size_t chunkBytes, std::chrono::milliseconds interval) {
    // A chunk size of 0 means "not throttled" in `sendBody`, so a request for 0 is raised to one
    // byte.
    throttleChunk = std::max<std::size_t>(1, chunkBytes);
    throttleInterval = interval;
    return *this;
}

HubFault& HubFault::paddedTo(std::optional<std::int64_t> totalBytes) {
    // The flag is separate from the total because a missing total has its own meaning here: filler
    // without end.
    padded = true;
    paddedTotal = totalBytes;
    return *this;
}

std::optional<std::string> HubRequest::header(std::string_view name) const {
    for (const auto& [fieldName, value] : headers) {
        if (sameName(fieldName, name)) return value;
    }
    return std::nullopt;
}

struct LoopbackHub::State {
    httplib::Server server;
    std::thread thread;
    // Atomic because `pause` and the padded body's writer read it without the mutex.
    std::atomic<bool> stopping{false};
    int port = 0;

    // Counts the workers through their first task; see `startWorkers`.
    std::mutex warmUpMutex;
    std::condition_variable warmUpChanged;
    std::size_t workersArrived = 0;
    std::size_t workersDone = 0;

    // Guards `resources`, `faults`, `log`, `listingPageSize` and `watches`.
    mutable std::mutex mutex;
    // Signalled for more than new log entries: also when a request enters or leaves the watches,
    // when a hold opens and when the hub stops. Waiters must therefore recheck their own
    // condition.
    mutable std::condition_variable logged;
    std::map<std::string, HostedFile> resources;
    std::map<std::string, std::deque<HubFault>> faults;
    std::vector<HubRequest> log;
    std::size_t listingPageSize = 0;

    // The state of one watched prefix. `peak` never falls while the watch stands, and `opened`
    // stays true once the hold's condition has been met, so later requests pass even if the counts
    // drop again.
    struct Watch {
        std::optional<HubHold> hold;
        std::size_t inFlight = 0;
        std::size_t peak = 0;
        bool opened = false;
    };
    std::map<std::string, Watch> watches;

    // Counts the request in its watches and waits while a hold keeps it.
    void enterWatches(const std::string& path);
    void leaveWatches(const std::string& path);
    bool holdReleased(const Watch& watch) const;
    // The generated listing page for a tree address; nothing when `path`
    // is no tree address.
    bool answerListing(const httplib::Request& request, httplib::Response& response);
    void handle(const httplib::Request& request, httplib::Response& response);
    void answer(const httplib::Request& request, httplib::Response& response, const HostedFile& file,
                const HubFault& fault);
    void sendBody(httplib::Response& response, std::string body, const std::string& contentType, const HubFault& fault);
    void sendPaddedBody(httplib::Response& response, std::string body, const std::string& contentType,
                        std::optional<std::int64_t> total);
    // Sleeps for `duration` unless the hub stops first; answers whether it
    // is still running.
    bool pause(std::chrono::milliseconds duration) const;
    httplib::ThreadPool* startWorkers();
};

// Tests fork children while a hub runs (a child may not even allocate memory
// when another thread held an allocator lock at the fork, as under the
// address sanitizer). So the workers are made here and each is held in a
// first task until all have started; that task captures one pointer, so
// nothing is freed after it ends, and from then on an idle hub's threads
// only wait.
httplib::ThreadPool* LoopbackHub::State::startWorkers() {
    auto* pool = new httplib::ThreadPool(workerCount);
    for (std::size_t index = 0; index < workerCount; ++index) {
        pool->enqueue([this] {
            std::unique_lock lock(warmUpMutex);
            ++workersArrived;
            warmUpChanged.notify_all();
            // No worker can finish its task before every worker has one, so a fast thread cannot
            // take two of them and leave another thread unstarted.
            warmUpChanged.wait(lock, [this] { return workersArrived == workerCount; });
            ++workersDone;
            warmUpChanged.notify_all();
        });
    }
    std::unique_lock lock(warmUpMutex);
    warmUpChanged.wait(lock, [this] { return workersDone == workerCount; });
    return pool;
}

// Sleeps in short steps so that a stop is noticed early. A pause of 12 ms takes three steps of 5
// ms, while one of 1 ms sleeps 1 ms at a time and is not stretched to a full step.
bool LoopbackHub::State::pause(std::chrono::milliseconds duration) const {
    auto end = std::chrono::steady_clock::now() + duration;
    while (!stopping && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(holdPoll, duration));
    }
    return !stopping;
}

// Needs the mutex held and a watch that has a hold. Conditions that are set must be met together;
// a hold with neither set is released at once. With `concurrent` 3, two requests wait and the
// third, already counted in `inFlight`, releases them.
bool LoopbackHub::State::holdReleased(const Watch& watch) const {
    const HubHold& hold = *watch.hold;
    if (hold.concurrent > 0 && watch.inFlight < hold.concurrent) return false;
    if (!hold.requestedPath.empty()) {
        const auto arrived = static_cast<std::size_t>(
            std::count_if(log.begin(), log.end(), [&](const HubRequest& r) { return r.path == hold.requestedPath; }));
        if (arrived < hold.requestedCount) return false;
    }
    return true;
}

void LoopbackHub::State::enterWatches(const std::string& path) {
    std::unique_lock lock(mutex);
    // Counts the request in every matching watch before waiting on any of them. The wait below
    // gives up the mutex, and other requests must see the full count by then, or a hold on
    // concurrency could not open.
    for (auto& [prefix, watch] : watches) {
        if (path.compare(0, prefix.size(), prefix) != 0) continue;
        ++watch.inFlight;
        watch.peak = std::max(watch.peak, watch.inFlight);
    }
    logged.notify_all();
    for (auto& [prefix, watch] : watches) {
        if (path.compare(0, prefix.size(), prefix) != 0 || !watch.hold) continue;
        // The limit runs anew for each matching hold, so a request below two held prefixes may
        // wait for one after the other.
        const auto deadline = std::chrono::steady_clock::now() + watch.hold->limit;
        Watch* held = &watch;
        logged.wait_until(lock, deadline, [&] { return stopping || held->opened || holdReleased(*held); });
        // Tells a met condition from a timeout or a stop. After a timeout this request goes on
        // alone and the hold stays closed for the others, each of which has its own deadline.
        if (!held->opened && holdReleased(*held)) {
            held->opened = true;
            logged.notify_all();
        }
    }
}

void LoopbackHub::State::leaveWatches(const std::string& path) {
    std::lock_guard guard(mutex);
    for (auto& [prefix, watch] : watches) {
        // A watch may be set while a request is already past `enterWatches` and so was not counted
        // in it. The check against zero keeps the unsigned count from wrapping when that request
        // leaves.
        if (path.compare(0, prefix.size(), prefix) == 0 && watch.inFlight > 0) --watch.inFlight;
    }
    logged.notify_all();
}

bool LoopbackHub::State::answerListing(const httplib::Request& request, httplib::Response& response) {
    constexpr std::string_view apiPrefix = "/api/models/";
    constexpr std::string_view treeMark = "/tree/";
    const std::string& path = request.path;
    if (path.compare(0, apiPrefix.size(), apiPrefix) != 0) return false;
    const std::string rest = path.substr(apiPrefix.size());
    // Splits at the first "/tree/": "/api/models/o/r/tree/main/a/b" gives repo "o/r", revision
    // "main" and folder "a/b". The revision ends at the next slash, so one that contains a slash
    // is not recognised as a whole.
    const auto tree = rest.find(treeMark);
    if (tree == std::string::npos) return false;
    const std::string repo = rest.substr(0, tree);
    const std::string after = rest.substr(tree + treeMark.size());
    const auto slash = after.find('/');
    const std::string revision = after.substr(0, slash);
    std::string folder = slash == std::string::npos ? std::string() : after.substr(slash + 1);
    while (!folder.empty() && folder.back() == '/') folder.pop_back();

    const std::string filesPrefix = "/" + repo + "/resolve/" + revision + "/";
    const std::string folderPrefix = folder.empty() ? std::string() : folder + "/";
    // Keyed by path, so that files sharing a subfolder give one folder entry ("a/x" and "a/y" both
    // yield "a"). The sorted order also gives the cursor positions a fixed meaning from page to
    // page.
    std::map<std::string, nlohmann::json> entries;
    std::size_t pageSize = 0;
    {
        std::lock_guard guard(mutex);
        pageSize = listingPageSize;
        for (const auto& [key, file] : resources) {
            if (key.compare(0, filesPrefix.size(), filesPrefix) != 0) continue;
            const std::string repoPath = key.substr(filesPrefix.size());
            if (repoPath.compare(0, folderPrefix.size(), folderPrefix) != 0) continue;
            const std::string inner = repoPath.substr(folderPrefix.size());
            const auto innerSlash = inner.find('/');
            // A slash left after the folder prefix means the file lies deeper. For folder "a", the
            // file "a/b/c.txt" leaves "b/c.txt" and is listed as the folder "a/b".
            if (innerSlash != std::string::npos) {
                const std::string folderPath = folderPrefix + inner.substr(0, innerSlash);
                entries[folderPath] = {
                    {"type", "directory"}, {"oid", std::string(40, '0')}, {"size", 0}, {"path", folderPath}};
                continue;
            }
            // Git's blob id is the SHA-1 of a header and the content: for "abc", the text "blob
            // 3", a zero byte, then "abc". The zero byte needs its explicit length, since as a
            // plain C string it would be empty.
            platform::crypto::Digest blob = platform::crypto::Digest::sha1();
            blob.update("blob " + std::to_string(file.content.size()));
            blob.update(std::string_view("\0", 1));
            blob.update(file.content);
            nlohmann::json entry = {
                {"type", "file"}, {"oid", blob.finishHex()}, {"size", file.content.size()}, {"path", repoPath}};
            if (file.lfs) {
                platform::crypto::Digest content = platform::crypto::Digest::sha256();
                content.update(file.content);
                entry["lfs"] = {{"oid", content.finishHex()}, {"size", file.content.size()}, {"pointerSize", 134}};
            }
            entries[repoPath] = std::move(entry);
        }
    }

    // A missing folder is an error, but an empty tree root answers 200 with an empty array.
    if (entries.empty() && !folder.empty()) {
        response.status = 404;
        response.set_content(R"({"error":"Entry not found"})", "application/json");
        return true;
    }
    // The cursor is the position of the page's first entry; text that is no number starts from 0.
    // With 5 entries and a page size of 2, cursor 2 gives entries 2 and 3 and a link to cursor 4,
    // whose page holds the last entry and has no link.
    std::size_t first = 0;
    if (request.has_param("cursor"))
        first = static_cast<std::size_t>(number(request.get_param_value("cursor")).value_or(0));
    const std::size_t end = pageSize == 0 ? entries.size() : std::min(entries.size(), first + pageSize);
    nlohmann::json page = nlohmann::json::array();
    std::size_t index = 0;
    for (auto& [entryPath, entry] : entries) {
        if (index >= first && index < end) page.push_back(std::move(entry));
        ++index;
    }
    if (end < entries.size()) {
        // Drops the old query, so that the next address carries one cursor and not two.
        const std::string base = request.target.substr(0, request.target.find('?'));
        response.set_header("Link", "<http://127.0.0.1:" + std::to_string(port) + base +
                                        "?cursor=" + std::to_string(end) + ">; rel=\"next\"");
    }
    response.status = 200;
    response.set_content(page.dump(), "application/json");
    return true;
}

void LoopbackHub::State::handle(const httplib::Request& request, httplib::Response& response) {
    // The server library would apply a Range by itself after this handler;
    // the hub answers ranges on its own, faults included. The request object
    // is the server's own mutable one.
    const_cast<httplib::Request&>(request).ranges.clear();

    HubRequest entry{request.method, request.path, request.target, {}};
    for (const auto& [name, value] : request.headers) {
        // The library adds the peer's addresses as pseudo fields.
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
        entry.headers.emplace_back(name, value);
    }

    HubFault fault;
    std::optional<HostedFile> file;
    {
        std::lock_guard guard(mutex);
        // Logging comes before `enterWatches`, because holds count arrivals in this log, and a
        // request waiting for its own path to be asked for must find itself there.
        log.push_back(std::move(entry));
        logged.notify_all();
        auto scripted = faults.find(request.path);
        if (scripted != faults.end() && !scripted->second.empty()) {
            // Taken under the same lock as the log entry, so simultaneous requests to one path get
            // different faults, in the order in which they were logged.
            fault = std::move(scripted->second.front());
            scripted->second.pop_front();
        }
        auto found = resources.find(request.path);
        // Copied before any hold, so a held request answers with the resource as it stood on
        // arrival, even if a test replaces or removes it in the meantime.
        if (found != resources.end()) file = found->second;
    }

    enterWatches(request.path);
    // Undoes the count of `enterWatches` on every way out of the function, early returns and
    // exceptions included.
    struct Leave {
        State* state;
        const std::string& path;
        ~Leave() { state->leaveWatches(path); }
    } leave{this, request.path};

    // Set before the kind of answer is chosen, so these fields also go out with redirects, fixed
    // statuses, listings and 404s.
    for (const auto& [name, value] : fault.headers) response.set_header(name, value);
    if (fault.location) {
        response.status = fault.statusCode.value_or(302);
        response.set_header("Location", *fault.location);
        return;
    }
    if (fault.statusCode) {
        response.status = *fault.statusCode;
        sendBody(response, fault.body, fault.contentType.value_or("text/plain"), fault);
        return;
    }
    // A generated listing comes into play only when no resource stands at the path. Of a scripted
    // fault, just the header fields affect a listing or the 404 below, yet the fault is used up
    // all the same.
    if (!file && answerListing(request, response)) return;
    if (!file) {
        response.status = 404;
        response.set_content("Entry not found", "text/plain");
        return;
    }
    answer(request, response, *file, fault);
}

void LoopbackHub::State::answer(const httplib::Request& request, httplib::Response& response, const HostedFile& file,
                                const HubFault& fault) {
    const auto size = static_cast<std::int64_t>(file.content.size());
    for (const auto& [name, value] : file.headers) response.set_header(name, value);
    if (file.etag) response.set_header("ETag", *file.etag);
    if (file.lastModified) response.set_header("Last-Modified", *file.lastModified);
    response.set_header("Accept-Ranges", "bytes");

    std::optional<ByteRange> range;
    if (request.has_header("Range") && !fault.ignoreRange) range = parseRange(request.get_header_value("Range"));
    if (range && request.has_header("If-Range")) {
        const std::string validator = request.get_header_value("If-Range");
        // A weak tag never satisfies If-Range, even when both sides are equal. A failed check
        // drops the range and the whole resource is sent.
        const bool strongTag = file.etag && !file.etag->starts_with("W/") && validator == *file.etag;
        const bool sameDate = file.lastModified && validator == *file.lastModified;
        if (!strongTag && !sameDate) range.reset();
    }

    std::int64_t first = 0;
    std::int64_t last = size - 1;
    bool partial = false;
    if (range) {
        if (range->suffix) {
            // For a size of 10, suffix 4 starts at byte 6 and suffix 20 at byte 0. Suffix 0 asks
            // for nothing, so it is moved to the end of the file and meets the 416 below.
            first = *range->suffix == 0 ? size : std::max<std::int64_t>(0, size - *range->suffix);
        } else {
            first = range->first;
            // An end past the file is cut back: "bytes=8-50" of 10 bytes serves 8 to 9.
            if (range->last) last = std::min(last, *range->last);
        }
        // An empty resource lands here for every range, since even byte 0 does not exist.
        if (first >= size) {
            response.status = 416;
            response.set_header("Content-Range", "bytes */" + std::to_string(size));
            return;
        }
        partial = true;
    }
    if (fault.rangeStart) {
        first = std::clamp<std::int64_t>(*fault.rangeStart, 0, size);
        last = size - 1;
        partial = true;
    }

    response.status = partial ? 206 : 200;
    // Both ends are inclusive, hence the added one: bytes 2 to 5 are 4 bytes. An empty resource
    // has `last` at -1 and takes the empty branch.
    std::string body =
        first <= last ? file.content.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(last - first + 1))
                      : std::string();
    std::optional<std::string> contentRange;
    if (partial) {
        contentRange = "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size);
    }
    if (fault.contentRange) contentRange = *fault.contentRange;
    if (contentRange) response.set_header("Content-Range", *contentRange);
    // Cutting comes after Content-Range is worked out, so that field still describes the uncut
    // range. A negative count cuts to nothing.
    if (fault.truncateTo && *fault.truncateTo < static_cast<std::int64_t>(body.size())) {
        body.resize(static_cast<std::size_t>(std::max<std::int64_t>(0, *fault.truncateTo)));
    }
    sendBody(response, std::move(body), fault.contentType.value_or(file.contentType), fault);
}

void LoopbackHub::State::sendBody(httplib::Response& response, std::string body, const std::string& contentType,
                                  const HubFault& fault) {
    // Padding takes precedence: dropping, holding and throttling have no effect on a padded
    // answer.
    if (fault.padded) {
        sendPaddedBody(response, std::move(body), contentType, fault.paddedTotal);
        return;
    }
    const bool streamed = fault.dropAfter || fault.holdAfter || fault.throttleChunk > 0;
    if (!streamed || body.empty()) {
        response.set_content(body, contentType);
        return;
    }
    // Shared because the server calls the provider after this function has returned, and the
    // callable must be copyable.
    auto content = std::make_shared<std::string>(std::move(body));
    const auto total = static_cast<std::int64_t>(content->size());
    // A drop wins over a hold: with 100 bytes, a drop after 30 and a hold after 60, the limit is
    // 30 and the connection closes without a stall. A limit of 100 or more lets the whole body
    // through.
    const std::int64_t limit = std::min(total, fault.dropAfter.value_or(fault.holdAfter.value_or(total)));
    const bool hold = !fault.dropAfter && fault.holdAfter;
    const std::size_t chunk = fault.throttleChunk;
    const auto interval = fault.throttleInterval;
    response.set_content_provider(
        content->size(), contentType,
        [this, content, limit, hold, chunk, interval](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            const auto position = static_cast<std::int64_t>(offset);
            if (position >= limit) {
                // Returning false makes the server close the connection
                // without the rest of the announced body.
                if (hold) pause(std::chrono::duration_cast<std::chrono::milliseconds>(longestHold));
                return false;
            }
            // Never writes past the limit: at offset 24 with a limit of 30 and chunks of 10, the
            // piece is 6 bytes.
            std::size_t size = std::min<std::size_t>(length, static_cast<std::size_t>(limit - position));
            if (chunk > 0) {
                size = std::min(size, chunk);
                // The first piece goes out at once and each later one waits for the interval. A
                // stop during the wait ends the answer.
                if (offset > 0 && !pause(interval)) return false;
            }
            return sink.write(content->data() + offset, size);
        });
}

void LoopbackHub::State::sendPaddedBody(httplib::Response& response, std::string body, const std::string& contentType,
                                        std::optional<std::int64_t> total) {
    auto content = std::make_shared<std::string>(std::move(body));
    // Written from one buffer: the body first, then filler.
    auto filler = std::make_shared<std::string>(std::size_t{64} * 1024, 'x');
    // The offset counts over body and filler together. A body of 10 bytes padded to 1000 is
    // written as 10 bytes, then 990 of filler. `stopping` is checked on each call because the
    // endless form has no other end on the hub's side.
    const auto piece = [this, content, filler](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        if (stopping) return false;
        if (offset < content->size()) {
            const std::size_t size = std::min(length, content->size() - offset);
            return sink.write(content->data() + offset, size);
        }
        return sink.write(filler->data(), std::min(length, filler->size()));
    };
    if (total) {
        response.set_content_provider(static_cast<std::size_t>(std::max<std::int64_t>(0, *total)), contentType, piece);
        return;
    }
    // Chunked coding has no announced length, so the largest value is passed and each piece is
    // bounded by the rest of the body or the filler buffer.
    response.set_chunked_content_provider(contentType, [piece](std::size_t offset, httplib::DataSink& sink) {
        return piece(offset, std::numeric_limits<std::size_t>::max(), sink);
    });
}

LoopbackHub::LoopbackHub() : state_(std::make_shared<State>()) {
    // Captures a plain pointer: the server is a member of the state, so a shared pointer kept in
    // its handler would keep the state alive for ever.
    state_->server.Get(".*", [state = state_.get()](const httplib::Request& request, httplib::Response& response) {
        state->handle(request, response);
    });
    port_ = state_->server.bind_to_any_port("127.0.0.1");
    // Thrown before the workers and the accept thread exist, so there is nothing to join on
    // failure.
    if (port_ <= 0) throw std::runtime_error("the loopback hub cannot bind a port on 127.0.0.1");
    // Must be set before the accept thread starts, because `answerListing` reads it without a
    // lock.
    state_->port = port_;
    // The server owns the pool from the moment it asks for it, once.
    state_->server.new_task_queue = [pool = state_->startWorkers()] { return pool; };
    state_->thread = std::thread([state = state_.get()] { state->server.listen_after_bind(); });
    // Requests could be sent at once (they queue on the bound socket), but a
    // stop before the accept loop runs would go unnoticed by it.
    while (!state_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackHub::~LoopbackHub() {
    {
        // Held requests wait on this; they end at once.
        std::lock_guard guard(state_->mutex);
        // Set under the mutex although it is atomic; otherwise a waiter could check it, miss the
        // notification and sleep on until its deadline.
        state_->stopping = true;
        state_->logged.notify_all();
    }
    state_->server.stop();
    // The thread and the handlers use the state through plain pointers, so they must have ended
    // before it is released.
    if (state_->thread.joinable()) state_->thread.join();
}

std::string LoopbackHub::baseURL() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::string LoopbackHub::url(std::string_view path) const {
    return baseURL() + std::string(path);
}

std::string LoopbackHub::resolvePath(std::string_view repo, std::string_view revision, std::string_view path) {
    return "/" + std::string(repo) + "/resolve/" + std::string(revision) + "/" + std::string(path);
}

void LoopbackHub::putResource(std::string path, HostedFile file) {
    std::lock_guard guard(state_->mutex);
    state_->resources[std::move(path)] = std::move(file);
}

void LoopbackHub::putFile(std::string_view repo, std::string_view revision, std::string_view path, HostedFile file) {
    putResource(resolvePath(repo, revision, path), std::move(file));
}

// Removes nothing but the resource: faults scripted for the path stay queued and still apply.
void LoopbackHub::removeResource(const std::string& path) {
    std::lock_guard guard(state_->mutex);
    state_->resources.erase(path);
}

void LoopbackHub::scriptFaults(const std::string& path, std::vector<HubFault> faults) {
    std::lock_guard guard(state_->mutex);
    auto& queue = state_->faults[path];
    for (auto& fault : faults) queue.push_back(std::move(fault));
}

void LoopbackHub::setListingPageSize(std::size_t entries) {
    std::lock_guard guard(state_->mutex);
    state_->listingPageSize = entries;
}

void LoopbackHub::watchRequests(std::string prefix, std::optional<HubHold> hold) {
    std::lock_guard guard(state_->mutex);
    // Setting a prefix again replaces its watch, with the counts back at zero and the hold closed.
    state_->watches[std::move(prefix)] = State::Watch{std::move(hold)};
}

std::size_t LoopbackHub::peakConcurrentRequests(std::string_view prefix) const {
    std::lock_guard guard(state_->mutex);
    auto found = state_->watches.find(std::string(prefix));
    // The prefix must be spelled as it was given to `watchRequests`; any other gives 0.
    return found == state_->watches.end() ? 0 : found->second.peak;
}

std::vector<HubRequest> LoopbackHub::requests() const {
    std::lock_guard guard(state_->mutex);
    return state_->log;
}

std::vector<HubRequest> LoopbackHub::requests(std::string_view path) const {
    std::lock_guard guard(state_->mutex);
    std::vector<HubRequest> matching;
    for (const auto& request : state_->log) {
        if (request.path == path) matching.push_back(request);
    }
    return matching;
}

void LoopbackHub::clearRequests() {
    std::lock_guard guard(state_->mutex);
    // Holds that count arrivals and `waitForRequests` read this log too, so they start again from
    // zero.
    state_->log.clear();
}

// Counts what is in the log, so requests that arrived before the call are included and may satisfy
// it without waiting.
bool LoopbackHub::waitForRequests(std::string_view path, std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_->mutex);
    return state_->logged.wait_for(lock, limit, [&] {
        return static_cast<std::size_t>(std::count_if(state_->log.begin(), state_->log.end(),
                                                      [&](const auto& r) { return r.path == path; })) >= count;
    });
}

int unusedLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "no socket for an unused loopback port");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Port 0 in the zeroed address lets the kernel choose one, and getsockname writes the choice
    // back into `address`.
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    // Saved first, because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (!bound) throw std::system_error(error, std::generic_category(), "no unused port on 127.0.0.1");
    return ntohs(address.sin_port);
}

} // namespace platform::testing
