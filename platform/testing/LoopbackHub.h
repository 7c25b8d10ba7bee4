#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::testing {

// Header fields as name and value, in order; names compare without regard to
// letter case wherever they are looked up.
using HubHeaders = std::vector<std::pair<std::string, std::string>>;

// One file or other resource the hub serves at one path.
struct HostedFile {
    std::string content;
    // Sent as given, quotes included; a weak tag begins with "W/".
    std::optional<std::string> etag = std::nullopt;
    std::optional<std::string> lastModified = std::nullopt;
    std::string contentType = "application/octet-stream";
    // Further fields sent with every answer for this path (Link, ...).
    HubHeaders headers = {};
    // Listed as a large-file-storage object (content id: SHA-256) rather
    // than a plain git blob (content id: SHA-1 of the blob).
    bool lfs = false;
};

// Keeps requests below a path prefix waiting until a condition first holds
// (or until `limit` has passed for that request); afterwards none wait.
struct HubHold {
    // This many requests below the prefix are being answered at once.
    std::size_t concurrent = 0;
    // This many requests for `requestedPath` have arrived.
    std::string requestedPath = {};
    std::size_t requestedCount = 0;
    std::chrono::milliseconds limit = std::chrono::seconds(30);
};

// A scripted deviation for one request. Built from a normal answer with the
// chained modifiers below; each modifier changes one thing, so they combine
// ("answer 200 to the range and drop the connection after 100 bytes").
struct HubFault {
    // Answer with this status, the extra header fields and `body` instead of
    // the resource (which need not exist).
    static HubFault status(int code, std::string body = "");
    // Answer with a redirect to `location` (a full URL, for instance one of
    // a second hub).
    static HubFault redirect(std::string location, int code = 302);
    // The normal answer, to be changed by the modifiers.
    static HubFault normal();

    // Serves the whole resource with 200 even when a range was asked for.
    HubFault& ignoringRange();
    // Serves 206 from byte `first` to the end, whatever range was asked for,
    // with a truthful Content-Range.
    HubFault& servingRangeFrom(std::int64_t first);
    // Replaces the Content-Range field of the answer by `value`; nothing
    // leaves it out.
    HubFault& withContentRange(std::optional<std::string> value);
    HubFault& withContentType(std::string value);
    // Adds a field to the answer (Retry-After, Link, ...).
    HubFault& header(std::string name, std::string value);
    // Cuts the body to `bytes`, with a Content-Length that says so.
    HubFault& truncatedTo(std::int64_t bytes);
    // Announces the whole body, sends `bytes` of it and closes the connection.
    HubFault& droppingAfter(std::int64_t bytes);
    // Announces the whole body, sends `bytes` of it and then nothing more
    // until the hub stops (at most one minute).
    HubFault& holdingAfter(std::int64_t bytes);
    // Sends the body in pieces of `chunkBytes`, one every `interval`.
    HubFault& throttled(std::size_t chunkBytes, std::chrono::milliseconds interval);
    // Goes on past the end of the body with filler bytes ("x"): up to
    // `totalBytes` in all, announced in Content-Length (which may be far
    // more than any client takes); without a count, for ever in chunked
    // coding. Either way the hub sends until the client goes or the hub
    // stops. Headers (Content-Range included) stay as the answer had them.
    HubFault& paddedTo(std::optional<std::int64_t> totalBytes);

    std::optional<int> statusCode;
    std::string body;
    std::optional<std::string> location;
    bool ignoreRange = false;
    std::optional<std::int64_t> rangeStart;
    std::optional<std::optional<std::string>> contentRange;
    std::optional<std::string> contentType;
    HubHeaders headers;
    std::optional<std::int64_t> truncateTo;
    std::optional<std::int64_t> dropAfter;
    std::optional<std::int64_t> holdAfter;
    std::size_t throttleChunk = 0;
    std::chrono::milliseconds throttleInterval{0};
    bool padded = false;
    std::optional<std::int64_t> paddedTotal;
};

// A request as the hub received it.
struct HubRequest {
    std::string method;
    // Percent escapes decoded, without the query; for a request sent through
    // a proxy, the whole absolute address.
    std::string path;
    // The request target as sent.
    std::string target;
    HubHeaders headers;

    // The first value of the field, if the request had it.
    std::optional<std::string> header(std::string_view name) const;
};

// A port on 127.0.0.1 that nothing listens on: bound, then closed, so a
// connection to it is refused at once. Throws std::system_error when no
// port can be bound.
int unusedLoopbackPort();

// An HTTP server on 127.0.0.1 (ephemeral port, its own threads) that stands in
// for the model hub and other HTTP peers in tests.
//
// Resources are put at paths; files of a repository live at
// "/<owner>/<repo>/resolve/<revision>/<path>" (`resolvePath`). Every GET or
// HEAD is answered as a real server would: the resource with its ETag and
// Last-Modified, a single "Range: bytes=a-b", "bytes=a-" or "bytes=-n" served
// as 206 with Content-Range, an unsatisfiable range as 416 with
// "Content-Range: bytes */<size>", and "If-Range" honoured (the range is
// served only when it equals the strong ETag or the Last-Modified value, else
// the whole resource comes with 200). Unknown paths get 404.
//
// Resources and faults are matched on the decoded path alone; a query string
// plays no part there but stays in the logged `target`.
//
// Faults are scripted per path: each request to the path takes the next one,
// and once they are used up the normal answers resume. Every request is
// logged before it is answered, so dropped and held answers are logged too.
//
// Repository trees are listed as the hub lists them: a GET of
// "/api/models/<owner>/<repo>/tree/<revision>[/<folder>]" answers a JSON
// array of the folder's direct entries, made from the files put below
// "/<owner>/<repo>/resolve/<revision>/": folders as "directory" entries,
// files as "file" entries with their size and content id. With a page size
// set, a listing comes in pages addressed by a "cursor" query item and
// chained by a Link field marked rel="next". A folder that holds nothing
// answers 404 with a JSON error object. A resource put at a listing path is
// served instead of the generated listing.
class LoopbackHub {
public:
    LoopbackHub();
    // Stops serving; held answers end, and the server's threads are joined.
    ~LoopbackHub();
    LoopbackHub(const LoopbackHub&) = delete;
    LoopbackHub& operator=(const LoopbackHub&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>", without a trailing slash.
    std::string baseURL() const;
    // `baseURL()` followed by `path`.
    std::string url(std::string_view path) const;
    // "/<repo>/resolve/<revision>/<path>"; `repo` is "<owner>/<name>".
    static std::string resolvePath(std::string_view repo, std::string_view revision, std::string_view path);

    void putResource(std::string path, HostedFile file);
    void putFile(std::string_view repo, std::string_view revision, std::string_view path, HostedFile file);
    void removeResource(const std::string& path);
    // Appends to the faults waiting for `path`.
    void scriptFaults(const std::string& path, std::vector<HubFault> faults);

    // Entries per listing page; 0 (the start) puts a whole folder on one page.
    void setListingPageSize(std::size_t entries);

    // Counts the requests below `prefix` while they are being answered, and
    // holds them as `hold` says when one is given.
    void watchRequests(std::string prefix, std::optional<HubHold> hold = std::nullopt);
    // The most requests below a watched prefix answered at once so far.
    std::size_t peakConcurrentRequests(std::string_view prefix) const;

    std::vector<HubRequest> requests() const;
    std::vector<HubRequest> requests(std::string_view path) const;
    void clearRequests();
    // Waits (in real time, at most `limit`) until `count` requests for
    // `path` have arrived; answers whether they did.
    bool waitForRequests(std::string_view path, std::size_t count,
                         std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

private:
    struct State;
    std::shared_ptr<State> state_;
    int port_ = 0;
};

} // namespace platform::testing
