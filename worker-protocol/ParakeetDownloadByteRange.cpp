/*
 * Plans the chunks of a resumable download and checks the server's answers against them. The next
 * range is computed from the bytes already stored, sent as a Range value, and later compared with
 * the parsed Content-Range header and the received body size. Parsing and planning both build
 * ranges through the checking constructor, so an impossible range can't come out of either.
 */
#include "worker-protocol/ParakeetDownloadByteRange.h"

#include "worker-protocol/ParakeetDownloadRangeError.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace velmora::ipc {

namespace {

// Empty pieces are kept so that callers can detect stray separators by count: "5-" gives "5" and
// "", and "1--2" gives three pieces. The views point into the given text, which must outlive them.
std::vector<std::string_view> splitKeepingEmpty(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// A non-empty run of decimal digits that fits a signed 64-bit value.
std::optional<std::int64_t> decimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // The digit test is needed because from_chars would accept a leading minus sign.
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number such as 9223372036854775808, one above the 64-bit maximum, gives an error here and
    // so no value.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

} // namespace

ParakeetDownloadByteRange::ParakeetDownloadByteRange(std::int64_t lowerBound, std::int64_t upperBound,
                                                     std::int64_t totalByteCount)
    : lowerBound_(lowerBound), upperBound_(upperBound), totalByteCount_(totalByteCount) {
    if (totalByteCount < 1) throw ParakeetDownloadRangeError::invalidTotalByteCount(totalByteCount);
    // For a total of 10, the range 0-9 is accepted while 5-3 and 0-10 are refused. The error
    // carries the lower bound and the total, even when the upper bound is at fault.
    if (!(0 <= lowerBound && lowerBound <= upperBound && upperBound < totalByteCount)) {
        throw ParakeetDownloadRangeError::invalidPartialByteCount(lowerBound, totalByteCount);
    }
}

std::optional<ParakeetDownloadByteRange> ParakeetDownloadByteRange::next(std::int64_t partialByteCount,
                                                                         std::int64_t totalByteCount,
                                                                         std::int64_t maximumChunkByteCount) {
    if (totalByteCount < 1) throw ParakeetDownloadRangeError::invalidTotalByteCount(totalByteCount);
    if (maximumChunkByteCount < 1) throw ParakeetDownloadRangeError::invalidChunkByteCount(maximumChunkByteCount);
    if (partialByteCount < 0 || partialByteCount > totalByteCount) {
        throw ParakeetDownloadRangeError::invalidPartialByteCount(partialByteCount, totalByteCount);
    }
    // A complete file has no next byte, and a range can't be empty, so this case must end before
    // the arithmetic below.
    if (partialByteCount == totalByteCount) return std::nullopt;
    // Neither step can overflow: 0 <= partial < total, and partial + length <= total.
    std::int64_t length = std::min(totalByteCount - partialByteCount, maximumChunkByteCount);
    // The upper bound is inclusive, hence the minus one. With 250 bytes in total and chunks of
    // 100, 100 stored bytes give 100-199, then 200 give 200-249 with a length of 50, and 250 give
    // nothing.
    return ParakeetDownloadByteRange(partialByteCount, partialByteCount + length - 1, totalByteCount);
}

std::string ParakeetDownloadByteRange::requestHeaderValue() const {
    return "bytes=" + std::to_string(lowerBound_) + "-" + std::to_string(upperBound_);
}

std::string ParakeetDownloadByteRange::contentRangeHeaderValue() const {
    return "bytes " + std::to_string(lowerBound_) + "-" + std::to_string(upperBound_) + "/" +
           std::to_string(totalByteCount_);
}

ParakeetDownloadByteRange ParakeetDownloadByteRange::parseContentRangeHeader(const std::optional<std::string>& header) {
    if (!header) throw ParakeetDownloadRangeError::malformedContentRange(std::nullopt);
    auto malformed = [&] { return ParakeetDownloadRangeError::malformedContentRange(*header); };

    constexpr std::string_view prefix = "bytes ";
    std::string_view text = *header;
    if (!text.starts_with(prefix)) throw malformed();
    std::string_view rest = text.substr(prefix.size());
    for (char c : rest) {
        if (!((c >= '0' && c <= '9') || c == '-' || c == '/')) throw malformed();
    }
    // For "0-99/250" this gives "0-99" and "250"; the first piece is then split at the hyphen into
    // 0 and 99.
    std::vector<std::string_view> slashPieces = splitKeepingEmpty(rest, '/');
    if (slashPieces.size() != 2) throw malformed();
    std::optional<std::int64_t> total = decimal(slashPieces[1]);
    if (!total) throw malformed();
    std::vector<std::string_view> bounds = splitKeepingEmpty(slashPieces[0], '-');
    if (bounds.size() != 2) throw malformed();
    std::optional<std::int64_t> first = decimal(bounds[0]);
    std::optional<std::int64_t> last = decimal(bounds[1]);
    if (!first || !last) throw malformed();
    // Digits in the right form can still describe an impossible range, as in "bytes 5-3/10". The
    // constructor's error is replaced so that callers see one kind of error for a bad header.
    try {
        return ParakeetDownloadByteRange(*first, *last, *total);
    } catch (const ParakeetDownloadRangeError&) {
        throw malformed();
    }
}

void ParakeetDownloadByteRange::validateResponse(const std::optional<std::string>& contentRangeHeader,
                                                 std::optional<std::int64_t> contentLength,
                                                 std::int64_t bodyByteCount) const {
    ParakeetDownloadByteRange actual = parseContentRangeHeader(contentRangeHeader);
    // The comparison includes the total, so a file whose size differs from the expected one is
    // refused even when the bounds match.
    if (actual != *this) throw ParakeetDownloadRangeError::unexpectedContentRange(*this, actual);
    if (bodyByteCount != byteCount()) {
        throw ParakeetDownloadRangeError::unexpectedBodyByteCount(byteCount(), bodyByteCount);
    }
    // An absent length is accepted. At this point the body already has the requested size, so a
    // mismatch concerns the announced length alone.
    if (contentLength && *contentLength != bodyByteCount) {
        throw ParakeetDownloadRangeError::unexpectedContentLength(bodyByteCount, *contentLength);
    }
}

} // namespace velmora::ipc
