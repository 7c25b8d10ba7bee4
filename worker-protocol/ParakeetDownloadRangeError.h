#pragma once

#include "worker-protocol/Error.h"
#include "worker-protocol/ParakeetDownloadByteRange.h"

#include <cstdint>
#include <optional>
#include <string>

namespace velmora::ipc {

// Why a byte range could not be formed, or why an answer does not match the
// range that was asked for. Equal when the case and its payload are equal.
class ParakeetDownloadRangeError : public velmora::Error {
public:
    enum class Kind {
        invalidTotalByteCount,
        invalidChunkByteCount,
        invalidPartialByteCount,
        malformedContentRange,
        unexpectedContentRange,
        unexpectedBodyByteCount,
        unexpectedContentLength,
    };

    static ParakeetDownloadRangeError invalidTotalByteCount(std::int64_t total);
    static ParakeetDownloadRangeError invalidChunkByteCount(std::int64_t chunkByteCount);
    static ParakeetDownloadRangeError invalidPartialByteCount(std::int64_t partial, std::int64_t total);
    // The header as received, or nothing when the answer had none.
    static ParakeetDownloadRangeError malformedContentRange(std::optional<std::string> header);
    static ParakeetDownloadRangeError unexpectedContentRange(const ParakeetDownloadByteRange& expected,
                                                             const ParakeetDownloadByteRange& actual);
    static ParakeetDownloadRangeError unexpectedBodyByteCount(std::int64_t expected, std::int64_t actual);
    static ParakeetDownloadRangeError unexpectedContentLength(std::int64_t expected, std::int64_t actual);

    Kind kind() const { return kind_; }
    // invalidTotalByteCount: the total; invalidChunkByteCount: the chunk
    // size; invalidPartialByteCount: the partial count; the two unexpected
    // counts: the expected count.
    std::int64_t firstCount() const { return firstCount_; }
    // invalidPartialByteCount: the total; the two unexpected counts: the
    // actual count.
    std::int64_t secondCount() const { return secondCount_; }
    const std::optional<std::string>& header() const { return header_; }
    const std::optional<ParakeetDownloadByteRange>& expectedRange() const { return expectedRange_; }
    const std::optional<ParakeetDownloadByteRange>& actualRange() const { return actualRange_; }

    std::string_view typeName() const noexcept override { return "ParakeetDownloadRangeError"; }

    bool operator==(const ParakeetDownloadRangeError& other) const {
        return kind_ == other.kind_ && firstCount_ == other.firstCount_ && secondCount_ == other.secondCount_ &&
               header_ == other.header_ && expectedRange_ == other.expectedRange_ && actualRange_ == other.actualRange_;
    }

private:
    ParakeetDownloadRangeError(Kind kind, const std::string& description) : velmora::Error(description), kind_(kind) {}

    Kind kind_;
    std::int64_t firstCount_ = 0;
    std::int64_t secondCount_ = 0;
    std::optional<std::string> header_;
    std::optional<ParakeetDownloadByteRange> expectedRange_;
    std::optional<ParakeetDownloadByteRange> actualRange_;
};

} // namespace velmora::ipc
