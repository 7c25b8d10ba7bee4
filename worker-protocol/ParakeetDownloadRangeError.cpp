/*
 * Creates the errors of the chunked download through one factory per kind. Each factory pairs a
 * kind with a German message and then stores the values involved, so that code can examine them
 * without reading the text. Which values are filled depends on the kind.
 */
#include "worker-protocol/ParakeetDownloadRangeError.h"

namespace velmora::ipc {

ParakeetDownloadRangeError ParakeetDownloadRangeError::invalidTotalByteCount(std::int64_t total) {
    ParakeetDownloadRangeError error(Kind::invalidTotalByteCount,
                                     "Ungültige Modellgröße: " + std::to_string(total) + " Bytes.");
    // A kind with a single number keeps it in the first count.
    error.firstCount_ = total;
    return error;
}

ParakeetDownloadRangeError ParakeetDownloadRangeError::invalidChunkByteCount(std::int64_t chunkByteCount) {
    ParakeetDownloadRangeError error(Kind::invalidChunkByteCount,
                                     "Ungültige Download-Blockgröße: " + std::to_string(chunkByteCount) + " Bytes.");
    error.firstCount_ = chunkByteCount;
    return error;
}

// Serves both an impossible stored size and an impossible range; in the second case the partial
// value is the range's lower bound.
ParakeetDownloadRangeError ParakeetDownloadRangeError::invalidPartialByteCount(std::int64_t partial,
                                                                               std::int64_t total) {
    ParakeetDownloadRangeError error(Kind::invalidPartialByteCount,
                                     "Ungültiger fortsetzbarer Modellstand: " + std::to_string(partial) + " von " +
                                         std::to_string(total) + " Bytes.");
    // The order here is partial, then total, unlike the size mismatches below, which store
    // expected, then actual.
    error.firstCount_ = partial;
    error.secondCount_ = total;
    return error;
}

ParakeetDownloadRangeError ParakeetDownloadRangeError::malformedContentRange(std::optional<std::string> header) {
    ParakeetDownloadRangeError error(Kind::malformedContentRange,
                                     "Der Modellserver lieferte keinen gültigen Content-Range-Header.");
    // The message doesn't quote the header, so the received text is kept here. No value means that
    // there was no header at all.
    error.header_ = std::move(header);
    return error;
}

ParakeetDownloadRangeError ParakeetDownloadRangeError::unexpectedContentRange(const ParakeetDownloadByteRange& expected,
                                                                              const ParakeetDownloadByteRange& actual) {
    ParakeetDownloadRangeError error(Kind::unexpectedContentRange,
                                     "Der Modellserver lieferte einen anderen Byte-Bereich als angefordert.");
    // Both ranges are kept because the message names neither.
    error.expectedRange_ = expected;
    error.actualRange_ = actual;
    return error;
}

// Both parameters have the same type, so swapped arguments would compile and reverse the meaning
// of the stored counts.
ParakeetDownloadRangeError ParakeetDownloadRangeError::unexpectedBodyByteCount(std::int64_t expected,
                                                                               std::int64_t actual) {
    ParakeetDownloadRangeError error(Kind::unexpectedBodyByteCount,
                                     "Der geladene Modellblock hat eine unerwartete Größe.");
    error.firstCount_ = expected;
    error.secondCount_ = actual;
    return error;
}

// The expected value is the number of body bytes received, and the actual one is the length the
// server announced.
ParakeetDownloadRangeError ParakeetDownloadRangeError::unexpectedContentLength(std::int64_t expected,
                                                                               std::int64_t actual) {
    ParakeetDownloadRangeError error(Kind::unexpectedContentLength,
                                     "Die gemeldete Größe des Modellblocks ist unerwartet.");
    error.firstCount_ = expected;
    error.secondCount_ = actual;
    return error;
}

} // namespace velmora::ipc
