/*
 * Holds the hub-wide pieces the rest of the client builds on: one shared session, an offline flag,
 * token-bearing requests, and readers for what the hub sends back. On the way out, a request gets
 * the bearer token only if its address passes an origin and scheme check. On the way back, a
 * response can be read for its next page and its requested wait, and a body can be tested for
 * markup before it is parsed. Besides the session and the flag nothing is kept between calls, so
 * the token and the hub's base address are read afresh each time.
 */
#include "Korvane/ModelHub/HFClient.h"

#include "Korvane/ModelHub/DownloadError.h"
#include "Korvane/ModelHub/ModelRegistry.h"
#include "platform/unicode/UnicodeText.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ctime>

namespace korvane {

using platform::net::HTTPURLResponse;
using platform::net::URL;
using platform::net::URLRequest;

namespace {

// Set once at start-up and read by every download; atomic only so that a
// late read on another thread is well-defined.
std::atomic<bool> offlineSwitch{false};

// Counted in bytes, whereas the snippet limit counts grapheme clusters, so a snippet can take more
// than 100 bytes.
constexpr std::size_t errorBodySniffLength = 512;
constexpr std::size_t snippetCharacters = 100;

// Changes bytes one for one, so offsets into the result match the input. The lambda takes unsigned
// char because std::tolower is undefined for negative values.
std::string asciiLowercased(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), [](unsigned char c) { return std::tolower(c); });
    return result;
}

// A bearer token goes only to the hub itself, and never in clear text over a
// real network.
bool mayCarryToken(const URL& url) {
    // A base address that does not parse matches nothing, so the token is then withheld.
    auto hub = URL::parse(ModelRegistry::baseURL());
    if (!hub || !url.hasSameOrigin(*hub)) return false;
    return url.scheme() == "https" || (url.scheme() == "http" && url.hasLoopbackHost());
}

// "EEE, dd MMM yyyy HH:mm:ss zzz" in English, read as GMT.
std::optional<std::chrono::system_clock::time_point> httpDate(std::string_view text) {
    static constexpr std::string_view days[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
    static constexpr std::string_view months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                  "jul", "aug", "sep", "oct", "nov", "dec"};
    std::string lower = asciiLowercased(text);
    // The fields are read at fixed offsets, as in "Sun, 06 Nov 1994 08:49:37 GMT", which is
    // exactly 29 characters. This check keeps each index below in range.
    if (lower.size() < 29) return std::nullopt;
    // The weekday only has to be a known name; it is not compared with the date.
    if (std::find(std::begin(days), std::end(days), std::string_view(lower).substr(0, 3)) == std::end(days) ||
        lower.compare(3, 2, ", ") != 0)
        return std::nullopt;
    auto digits = [&](std::size_t at, std::size_t count) -> std::optional<int> {
        int value = 0;
        for (std::size_t index = at; index < at + count; ++index) {
            if (!std::isdigit(static_cast<unsigned char>(lower[index]))) return std::nullopt;
            value = value * 10 + (lower[index] - '0');
        }
        return value;
    };
    auto day = digits(5, 2);
    auto month = std::find(std::begin(months), std::end(months), std::string_view(lower).substr(8, 3));
    auto year = digits(12, 4);
    auto hour = digits(17, 2);
    auto minute = digits(20, 2);
    auto second = digits(23, 2);
    if (!day || month == std::end(months) || !year || !hour || !minute || !second || lower[7] != ' ' ||
        lower[11] != ' ' || lower[16] != ' ' || lower[19] != ':' || lower[22] != ':' || lower[25] != ' ')
        return std::nullopt;
    // Takes everything from offset 26 on, so trailing text after the zone makes the date
    // unreadable.
    std::string_view zone = std::string_view(lower).substr(26);
    if (zone != "gmt" && zone != "utc") return std::nullopt;
    if (*day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
    std::tm fields{};
    fields.tm_mday = *day;
    fields.tm_mon = static_cast<int>(month - std::begin(months));
    fields.tm_year = *year - 1900;
    fields.tm_hour = *hour;
    fields.tm_min = *minute;
    fields.tm_sec = *second;
    // timegm reads the fields as UTC whatever the local time zone is, and normalises them in
    // place: 31 February 2023 turns into 3 March, so the day no longer matches.
    const std::time_t seconds = ::timegm(&fields);
    if (fields.tm_mday != *day) return std::nullopt; // 31 February and the like
    return std::chrono::system_clock::from_time_t(seconds);
}

} // namespace

const platform::net::URLSession& HFClient::session() {
    // A function-local static is built once even when several threads make the first call
    // together, and later proxy changes do not reach it.
    static const platform::net::URLSession shared(
        platform::net::URLSessionConfiguration{ModelRegistry::configureProxySettings()});
    return shared;
}

bool HFClient::offlineMode() {
    // Relaxed order is enough because no other data is published through the flag.
    return offlineSwitch.load(std::memory_order_relaxed);
}

void HFClient::setOfflineMode(bool offline) {
    offlineSwitch.store(offline, std::memory_order_relaxed);
}

std::optional<std::string> HFClient::huggingFaceToken() {
    for (const char* name : {"HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", "HUGGINGFACEHUB_API_TOKEN"}) {
        // The value is copied at once, since a later change to the environment may invalidate
        // getenv's pointer.
        if (const char* value = std::getenv(name)) return std::string(value);
    }
    return std::nullopt;
}

URLRequest HFClient::authorizedRequest(const URL& url, double timeout) {
    URLRequest request(url, timeout);
    if (auto token = huggingFaceToken(); token && mayCarryToken(url))
        request.setValue("Bearer " + *token, "Authorization");
    return request;
}

std::optional<URL> HFClient::nextPageURL(const HTTPURLResponse& response) {
    auto header = response.value("Link");
    if (!header) return std::nullopt;
    std::string_view remaining = *header;
    while (true) {
        auto open = remaining.find('<');
        if (open == std::string_view::npos) return std::nullopt;
        auto close = remaining.find('>', open + 1);
        if (close == std::string_view::npos) return std::nullopt;
        std::string_view address = remaining.substr(open + 1, close - open - 1);
        // Searched from behind the closing bracket, so a comma inside the address does not split
        // the entry.
        auto comma = remaining.find(',', close + 1);
        // Only the parameters are lower-cased; the address keeps its case, which matters in paths
        // and queries.
        std::string parameters = asciiLowercased(
            remaining.substr(close + 1, comma == std::string_view::npos ? std::string_view::npos : comma - close - 1));
        auto rel = parameters.find("rel=");
        if (rel != std::string::npos) {
            std::string_view value = std::string_view(parameters).substr(rel + 4);
            value = value.substr(0, value.find(';'));
            value = platform::unicode::trimmingWhitespacesAndNewlines(value);
            while (!value.empty() && value.front() == '"') value.remove_prefix(1);
            while (!value.empty() && value.back() == '"') value.remove_suffix(1);
            std::size_t start = 0;
            // One rel value may hold several relations, such as "prev next", so it is compared
            // word by word. At the last word `end` becomes the size and `start` goes one past it,
            // which ends the loop.
            while (start <= value.size()) {
                std::size_t end = value.find(' ', start);
                if (end == std::string_view::npos) end = value.size();
                if (value.substr(start, end - start) == "next") return URL::parse(address);
                start = end + 1;
            }
        }
        if (comma == std::string_view::npos) return std::nullopt;
        remaining = remaining.substr(comma + 1);
    }
}

bool HFClient::looksLikeHTML(std::string_view bytes) {
    // The cut at 512 bytes can fall inside a multi-byte character, hence the repair before
    // trimming.
    const std::string head = platform::unicode::repairedUtf8(bytes.substr(0, errorBodySniffLength));
    // Only ASCII letters matter for the three openings.
    const std::string text = asciiLowercased(platform::unicode::trimmingWhitespacesAndNewlines(head));
    return text.starts_with("<!doctype html") || text.starts_with("<html") || text.starts_with("<?xml");
}

void HFClient::validateJSONResponse(std::string_view body, const std::string& path) {
    const std::string_view head = body.substr(0, errorBodySniffLength);
    // A head that is not valid UTF-8 gives no snippet to quote, so only the markup test applies
    // and anything else is left to the parser.
    if (!platform::unicode::scalars(head)) {
        if (looksLikeHTML(body)) throw DownloadError::htmlErrorResponse(path, "");
        return;
    }
    const std::string_view text = platform::unicode::trimmingWhitespacesAndNewlines(head);
    // No JSON value begins with "<", so any such body is refused, not just the three openings that
    // looksLikeHTML knows.
    if (text.starts_with("<") || looksLikeHTML(body)) {
        std::string snippet;
        std::size_t count = 0;
        // Counting whole grapheme clusters keeps the snippet from ending in the middle of a
        // visible character.
        for (const std::string& character : platform::unicode::graphemeClusters(text)) {
            if (count++ == snippetCharacters) break;
            snippet += character;
        }
        throw DownloadError::htmlErrorResponse(path, snippet);
    }
}

std::optional<double> HFClient::retryAfter(const HTTPURLResponse& response) {
    return retryAfter(response, std::chrono::system_clock::now());
}

std::optional<double> HFClient::retryAfter(const HTTPURLResponse& response, std::chrono::system_clock::time_point now) {
    auto value = response.value("Retry-After");
    if (!value) return std::nullopt;
    // Locale-independent, and the whole text must be the number: no spaces
    // around it.
    std::string_view number = *value;
    // std::from_chars accepts no leading plus, so "+5" is stripped to "5". "+-5" keeps its plus
    // and thus fails instead of being read as -5.
    if (number.starts_with('+') && number.size() > 1 && number[1] != '-') number.remove_prefix(1);
    double seconds = 0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), seconds);
    // "120" gives 120 and "-5" gives 0. Text with a remainder, such as "12 s", is tried as a date
    // and then yields nothing.
    if (!number.empty() && error == std::errc() && end == number.data() + number.size())
        return std::isnan(seconds) || seconds < 0 ? 0.0 : seconds;
    auto date = httpDate(*value);
    if (!date) return std::nullopt;
    // A date 30 seconds after `now` gives 30; one already past gives 0, meaning no wait.
    const double ahead = std::chrono::duration<double>(*date - now).count();
    return ahead > 0 ? ahead : 0.0;
}

} // namespace korvane
