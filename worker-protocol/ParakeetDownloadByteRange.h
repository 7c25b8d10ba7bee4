#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::ipc {

// One inclusive byte range of a file of known size, as requested with a
// Range header and confirmed by the Content-Range header of the answer.
// Every range that exists satisfies 0 <= lowerBound <= upperBound <
// totalByteCount; the constructor refuses anything else.
class ParakeetDownloadByteRange {
public:
    // Throws ParakeetDownloadRangeError: invalidTotalByteCount when the total
    // is below 1, invalidPartialByteCount(lowerBound, total) otherwise.
    ParakeetDownloadByteRange(std::int64_t lowerBound, std::int64_t upperBound, std::int64_t totalByteCount);

    std::int64_t lowerBound() const { return lowerBound_; }
    std::int64_t upperBound() const { return upperBound_; }
    std::int64_t totalByteCount() const { return totalByteCount_; }
    std::int64_t byteCount() const { return upperBound_ - lowerBound_ + 1; }

    // The range to fetch after `partialByteCount` bytes are on disk, at most
    // `maximumChunkByteCount` long; nothing when the file is complete.
    // Throws ParakeetDownloadRangeError for an impossible combination.
    static std::optional<ParakeetDownloadByteRange> next(std::int64_t partialByteCount, std::int64_t totalByteCount,
                                                         std::int64_t maximumChunkByteCount);

    // "bytes=<lower>-<upper>"
    std::string requestHeaderValue() const;
    // "bytes <lower>-<upper>/<total>", the only Content-Range form accepted.
    std::string contentRangeHeaderValue() const;

    // Throws ParakeetDownloadRangeError::malformedContentRange, carrying the
    // header as received, for anything but the exact form above.
    static ParakeetDownloadByteRange parseContentRangeHeader(const std::optional<std::string>& header);

    // Checks one answer to a request for this range: its Content-Range
    // header, its announced length (when there was one) and the number of
    // body bytes received. Throws ParakeetDownloadRangeError on the first
    // mismatch.
    void validateResponse(const std::optional<std::string>& contentRangeHeader,
                          std::optional<std::int64_t> contentLength, std::int64_t bodyByteCount) const;

    bool operator==(const ParakeetDownloadByteRange&) const = default;

private:
    std::int64_t lowerBound_;
    std::int64_t upperBound_;
    std::int64_t totalByteCount_;
};

} // namespace velmora::ipc
