/*
 * Walks a repository's folder tree on the hub depth first and returns the files that the include
 * rule accepts. Each folder is read page by page through a supplied fetch function, and a folder
 * entry is entered as soon as it is met, before the rest of its parent. One Listing travels
 * through the whole recursion, carrying the origin that pages must share and the folders already
 * entered, which together with a depth limit keeps a misbehaving hub from steering the walk
 * elsewhere or prolonging it without end. An exception abandons the whole listing, so a caller
 * never receives the files gathered up to that point.
 */
#include "Korvane/ModelHub/HFTreeLister.h"

#include "Korvane/ModelHub/DownloadError.h"
#include "Korvane/ModelHub/HFClient.h"
#include "Korvane/ModelHub/ModelRegistry.h"
#include "platform/foundation/JsonCodingError.h"
#include "platform/foundation/JsonReader.h"

#include <cmath>
#include <limits>
#include <set>
#include <string>

namespace korvane {

using platform::foundation::JsonValue;
using platform::net::URL;

namespace {

constexpr double listingTimeout = 1800;
// A page lists at most a thousand entries of a few hundred bytes each; a
// body far longer is no listing and is refused as it arrives.
constexpr std::size_t maximumPageBytes = std::size_t{8} << 20;

std::string folderText(const std::string& startingAt) {
    return startingAt.empty() ? "repo root" : startingAt;
}

// An integral "size", else -1.
std::int64_t sizeOf(const JsonValue* value) {
    if (value == nullptr) return -1;
    if (const std::int64_t* whole = value->asSignedInteger()) return *whole;
    if (const std::uint64_t* large = value->asUnsignedInteger()) {
        // A larger value would not fit the signed result, so it counts as unknown, which downloads
        // treat like any size of 0 or less.
        if (*large <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(*large);
        return -1;
    }
    if (const double* number = value->asDouble()) {
        // Accepts 5.0 as 5 but refuses 5.5. The bound lies just under the largest signed 64-bit
        // value, about 9.22e18, because converting a double beyond that range is undefined.
        if (std::isfinite(*number) && std::trunc(*number) == *number && std::fabs(*number) < 9.0e18)
            return static_cast<std::int64_t>(*number);
    }
    return -1;
}

// The kind of ID follows from the entry's shape: an "lfs" key leads to a SHA-256 of the content,
// its absence to a git blob SHA-1. An "oid" that is missing or not a string gives no ID.
std::optional<RemoteFile::ContentID> contentIDOf(const JsonValue& entry) {
    if (const JsonValue* lfs = entry.find("lfs")) {
        // With an "lfs" key the entry's own "oid" names the pointer file, not
        // the content, so it is never used in its place.
        const JsonValue* oid = lfs->find("oid");
        if (oid != nullptr && oid->asString() != nullptr) return RemoteFile::ContentID::lfsSHA256(*oid->asString());
        return std::nullopt;
    }
    const JsonValue* oid = entry.find("oid");
    if (oid != nullptr && oid->asString() != nullptr) return RemoteFile::ContentID::gitBlobSHA1(*oid->asString());
    return std::nullopt;
}

} // namespace

struct HFTreeLister::Listing {
    std::string repoRemotePath;
    std::string revision;
    // Both rules are held by reference, so a Listing must not outlive the listTree call that made
    // it.
    const IncludeRule& include;
    const FetchFunction& fetch;
    // The origin every page of the listing must come from.
    std::optional<URL> hub;
    // Every folder entered by this listing, the starting folder included.
    std::set<std::string> visitedFolders;
};

const AppLogger& HFTreeLister::logger() {
    static const AppLogger logger("HFTreeLister");
    return logger;
}

std::vector<RemoteFile> HFTreeLister::listTree(std::string_view repoRemotePath, std::string_view revision,
                                               std::string_view startingAt, const IncludeRule& include,
                                               const FetchFunction& fetch) {
    Listing listing{std::string(repoRemotePath), std::string(revision), include, fetch, std::nullopt, {}};
    std::vector<RemoteFile> results;
    listFolder(listing, std::string(startingAt), 0, results);
    return results;
}

// Appends to the shared `results` in the order entries are met, so a subfolder's files come before
// those its parent lists after it. The starting folder has depth 0.
void HFTreeLister::listFolder(Listing& listing, const std::string& startingAt, int depth,
                              std::vector<RemoteFile>& results) {
    // Recorded before any entry is read, so a folder that lists itself is caught at once.
    listing.visitedFolders.insert(startingAt);
    std::string relative = "tree/" + listing.revision;
    if (!startingAt.empty()) relative += "/" + startingAt;
    const URL firstPage = ModelRegistry::apiModels(listing.repoRemotePath, relative);
    // Set by the starting folder alone; later folders and pages are compared with that same
    // origin.
    if (!listing.hub) listing.hub = firstPage;

    // Belongs to this one folder, unlike visitedFolders, and guards against page links that run in
    // a circle.
    std::set<std::string> requested;
    std::optional<URL> next = firstPage;
    while (next) {
        const std::string address = next->absoluteString();
        // If page 1 links to page 2 and page 2 back to page 1, the loop stops after 2 pages. The
        // entries already read are kept and the walk goes on, whereas a repeated folder is an
        // error.
        if (requested.count(address) > 0) {
            logger().warning("Pagination cursor for " + folderText(startingAt) + " repeats " + address +
                             "; stopping after " + std::to_string(requested.size()) + " page(s).");
            break;
        }
        // A page link names any address the server likes; following it to
        // another host would hand that host the listing's requests.
        if (!next->hasSameOrigin(*listing.hub)) {
            logger().warning("Listing of " + folderText(startingAt) +
                             " links its next page to another origin; refusing " + address);
            throw DownloadError::invalidResponse();
        }
        requested.insert(address);
        const auto [body, response] = listing.fetch(*next);

        const int status = response.statusCode;
        // Tested before the body is looked at, since a rate-limit reply need not be JSON and would
        // otherwise be reported as a bad page.
        if (status == 429 || status == 503) {
            const std::string where = startingAt.empty() ? "listing files" : "listing files in " + startingAt;
            throw DownloadError::rateLimited(status,
                                             "Rate limited while " + where + " (HTTP " + std::to_string(status) + ")");
        }
        // Runs before the parser so that an HTML page is reported as such, with a snippet, and not
        // as a syntax error.
        HFClient::validateJSONResponse(body, startingAt);
        const JsonValue document = platform::foundation::parseJson(body);
        // A bare scalar such as a string or number is a decoding error; an object parses properly
        // but is no listing, so it ends in invalidResponse below.
        if (document.asArray() == nullptr && document.asObject() == nullptr)
            throw platform::foundation::JsonDecodingError(
                "The top level of the listing is " + std::string(document.typeName()) + ", not an array or an object.");
        const JsonValue::Array* entries = document.asArray();
        if (entries == nullptr) throw DownloadError::invalidResponse();
        // The whole page is checked first, so no subfolder is requested on behalf of a page that
        // turns out to be malformed.
        for (const JsonValue& entry : *entries)
            if (entry.asObject() == nullptr) throw DownloadError::invalidResponse();

        for (const JsonValue& entry : *entries) {
            // An entry without a textual path and type is skipped, as is one whose type is neither
            // "directory" nor "file".
            const JsonValue* pathValue = entry.find("path");
            const JsonValue* typeValue = entry.find("type");
            if (pathValue == nullptr || pathValue->asString() == nullptr || typeValue == nullptr ||
                typeValue->asString() == nullptr)
                continue;
            const std::string& path = *pathValue->asString();
            const std::string& type = *typeValue->asString();
            if (type == "directory") {
                // Refusing a folder prunes everything below it without a request. As this comes
                // before the checks below, an excluded folder may appear repeatedly without
                // failing the listing.
                if (!listing.include(path, true)) continue;
                // A hub that lists a folder inside itself, or folders without
                // end, would otherwise keep this walk going until the stack
                // runs out.
                if (listing.visitedFolders.count(path) > 0) {
                    logger().warning("Listing of " + folderText(startingAt) + " enters folder " + path +
                                     " a second time; refusing it.");
                    throw DownloadError::invalidResponse();
                }
                // Tests the depth the subfolder would have, so a folder at exactly
                // maximumFolderDepth is still listed and one below it is refused.
                if (depth + 1 > maximumFolderDepth) {
                    logger().warning("Listing of " + path + " lies more than " + std::to_string(maximumFolderDepth) +
                                     " folders deep; refusing it.");
                    throw DownloadError::invalidResponse();
                }
                listFolder(listing, path, depth + 1, results);
            } else if (type == "file") {
                if (!listing.include(path, false)) continue;
                results.push_back(RemoteFile{path, sizeOf(entry.find("size")), contentIDOf(entry)});
            }
        }
        // Without a next link this becomes empty and ends the folder.
        next = HFClient::nextPageURL(response);
    }
}

// The returned function owns its session and stop token, so it can be kept and called after this
// one has returned.
HFTreeLister::FetchFunction HFTreeLister::fetch(platform::net::URLSession session, std::stop_token stopToken) {
    return [session = std::move(session), stopToken](const URL& url) {
        // Checked on each call, so going offline in the middle of a listing stops it at the next
        // page.
        if (HFClient::offlineMode()) throw DownloadError::networkDisabled("listTree(" + url.path() + ")");
        return session.data(HFClient::authorizedRequest(url, listingTimeout), stopToken, maximumPageBytes);
    };
}

} // namespace korvane
