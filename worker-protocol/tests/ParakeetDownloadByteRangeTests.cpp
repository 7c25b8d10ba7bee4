/*
 * Exercises the arithmetic and header handling behind a resumable model download. A caller asks
 * for the next range from the bytes it already has, sends it as a request header, validates the
 * answer against it and repeats until no range is left. Ranges include both end positions, so a
 * range from 0 to 9 holds ten bytes. The tests also fix which error wins when several inputs are
 * wrong at once, and compare errors by kind and payload rather than by text alone.
 */
#include "worker-protocol/ParakeetDownloadByteRange.h"

#include "worker-protocol/ParakeetDownloadRangeError.h"
#include "worker-protocol/ParakeetModelDownloadPolicy.h"

#include <gtest/gtest.h>

#include <functional>

namespace velmora::ipc {
namespace {

using Range = ParakeetDownloadByteRange;
using RangeError = ParakeetDownloadRangeError;

// The range error `body` throws, or nothing when it throws none.
std::optional<RangeError> rangeErrorOf(const std::function<void()>& body) {
    // Only range errors become a return value. Other exceptions pass through and fail the calling
    // test, so an unrelated error cannot be mistaken for "no error".
    try {
        body();
    } catch (const RangeError& error) {
        return error;
    }
    return std::nullopt;
}

TEST(ParakeetDownloadByteRange, NextChecksTotalThenChunkThenPartial) {
    constexpr std::int64_t chunk = ParakeetModelDownloadPolicy::chunkByteCount;
    // With one byte in total the chunk is cut down to the range 0 to 0. Once that byte is there,
    // the next call returns nothing, which means finished and is not an error.
    EXPECT_EQ(Range::next(0, 1, chunk), Range(0, 0, 1));
    EXPECT_EQ(Range::next(1, 1, chunk), std::nullopt);

    struct Case {
        std::int64_t partial, total, chunk;
        RangeError expected;
    };
    // Rows with several faults fix the order of the checks. A total of 0 with a chunk of 0 reports
    // the total; a partial count of 20 out of 10 with a chunk of -1 reports the chunk. The partial
    // count is blamed only when the other two are valid.
    const Case cases[] = {
        {2, 1, chunk, RangeError::invalidPartialByteCount(2, 1)},
        {-1, 10, chunk, RangeError::invalidPartialByteCount(-1, 10)},
        {0, 0, 0, RangeError::invalidTotalByteCount(0)},
        {0, -3, chunk, RangeError::invalidTotalByteCount(-3)},
        {0, 10, 0, RangeError::invalidChunkByteCount(0)},
        {20, 10, -1, RangeError::invalidChunkByteCount(-1)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rangeErrorOf([&] { Range::next(c.partial, c.total, c.chunk); }), c.expected)
            << c.partial << " of " << c.total << " by " << c.chunk;
    }
}

TEST(ParakeetDownloadByteRange, FetchesAFileInChunksWithAShorterLastOne) {
    std::vector<std::string> requested;
    std::int64_t partial = 0;
    // The loop ends when next returns nothing, that is when partial reaches the total. Two full
    // chunks of 8388608 bytes leave 20000000 - 16777216 = 3222784 bytes for the third.
    while (auto range = Range::next(partial, 20'000'000, ParakeetModelDownloadPolicy::chunkByteCount)) {
        requested.push_back(range->requestHeaderValue());
        partial += range->byteCount();
    }
    EXPECT_EQ(requested,
              (std::vector<std::string>{"bytes=0-8388607", "bytes=8388608-16777215", "bytes=16777216-19999999"}));

    // Near the top of the 64-bit range nothing overflows.
    constexpr std::int64_t top = std::numeric_limits<std::int64_t>::max();
    // Five bytes remain here. Adding the chunk size to the partial count would overflow, so the
    // end has to be found from what is left.
    EXPECT_EQ(Range::next(top - 5, top, top), Range(top - 5, top - 1, top));
    EXPECT_EQ(Range::next(0, top, top), Range(0, top - 1, top));
    // The end is inclusive, so the count is (top - 1) - 0 + 1 = top, the largest value the type
    // can hold.
    EXPECT_EQ(Range(0, top - 1, top).byteCount(), top);
}

TEST(ParakeetDownloadByteRange, RefusesImpossibleBounds) {
    EXPECT_EQ(rangeErrorOf([] { Range(0, 0, 0); }), RangeError::invalidTotalByteCount(0));
    // The error carries the start and the total, not the end. That is why an end before the start
    // (5 to 4) and an end equal to the total (0 to 100) are both reported through their start
    // value.
    EXPECT_EQ(rangeErrorOf([] { Range(5, 4, 100); }), RangeError::invalidPartialByteCount(5, 100));
    EXPECT_EQ(rangeErrorOf([] { Range(0, 100, 100); }), RangeError::invalidPartialByteCount(0, 100));
    EXPECT_EQ(rangeErrorOf([] { Range(-1, 4, 100); }), RangeError::invalidPartialByteCount(-1, 100));
    // Equal bounds are valid and mean one byte, so a range can never be empty.
    EXPECT_EQ(Range(3, 3, 4).byteCount(), 1);
}

TEST(ParakeetDownloadByteRange, HeadersRoundTrip) {
    Range range(8388608, 16777215, 20000000);
    // The two headers differ in form: the request has "bytes=" and no total, while the answer has
    // "bytes", a blank and the total after a slash.
    EXPECT_EQ(range.requestHeaderValue(), "bytes=8388608-16777215");
    EXPECT_EQ(range.contentRangeHeaderValue(), "bytes 8388608-16777215/20000000");
    EXPECT_EQ(Range::parseContentRangeHeader(range.contentRangeHeaderValue()), range);
    EXPECT_EQ(Range::parseContentRangeHeader("bytes 0-99/100"), Range(0, 99, 100));
    // Leading zeros are accepted and do not change the value, so parsing and writing again need
    // not give back the same text.
    EXPECT_EQ(Range::parseContentRangeHeader("bytes 00-099/0100"), Range(0, 99, 100));
}

TEST(ParakeetDownloadByteRange, MalformedContentRangeKeepsTheHeaderText) {
    // The unit is case-sensitive, exactly one blank follows it, and signs, wildcards and trailing
    // characters are refused. Numbers beyond 9223372036854775807 are refused too instead of
    // wrapping around. Well-formed numbers with impossible bounds, such as 5-4/100 or 0-100/100,
    // also count as malformed, so the parser does not pass on the range constructor's own error.
    const std::string malformed[] = {
        "Bytes 0-99/100",
        "bytes  0-99/100",
        "bytes 0-99/*",
        "bytes */100",
        "bytes 0-99/100/100",
        "bytes 0--99/100",
        "bytes -0-99/100",
        "bytes 0-100/100",
        "bytes 5-4/100",
        "bytes 0-99/-100",
        "bytes 9223372036854775808-9223372036854775809/9223372036854775810",
        "bytes 0-99/9223372036854775808",
        "bytes 0-99/100 ",
        "bytes 0-99/100\r\n",
        "bytes +0-99/100",
        "bytes 0-99",
        "bytes -/",
        "bytes ",
        "",
    };
    for (const std::string& header : malformed) {
        auto error = rangeErrorOf([&] { Range::parseContentRangeHeader(header); });
        // The error is dereferenced in the next lines, so a header that was wrongly accepted has
        // to stop the test here.
        ASSERT_TRUE(error) << header;
        EXPECT_EQ(*error, RangeError::malformedContentRange(header)) << header;
        EXPECT_EQ(error->header(), header);
        EXPECT_EQ(error->localizedDescription(), "Der Modellserver lieferte keinen gültigen Content-Range-Header.");
    }
    auto missing = rangeErrorOf([] { Range::parseContentRangeHeader(std::nullopt); });
    // A missing header and an empty one are different errors, because the payload keeps whether
    // there was any text at all.
    EXPECT_EQ(missing, RangeError::malformedContentRange(std::nullopt));
    EXPECT_NE(missing, RangeError::malformedContentRange(""));
}

TEST(ParakeetDownloadByteRange, ValidatesAnAnswerRangeThenBodyThenLength) {
    const Range requested(0, 9, 100);
    const std::string rightHeader = "bytes 0-9/100";
    struct Case {
        std::optional<std::string> header;
        std::optional<std::int64_t> length;
        std::int64_t body;
        std::optional<RangeError> expected;
    };
    // The range is checked first, then the body size, then the reported length. With a length of
    // 11 and a body of 9 the body is blamed; the length is blamed only once the body has its 10
    // bytes. A missing length is accepted, a missing range header is not.
    const Case cases[] = {
        {rightHeader, 10, 10, std::nullopt},
        {rightHeader, std::nullopt, 10, std::nullopt},
        {"bytes 0-9/200", 10, 10, RangeError::unexpectedContentRange(requested, Range(0, 9, 200))},
        {"bytes 10-19/100", 10, 10, RangeError::unexpectedContentRange(requested, Range(10, 19, 100))},
        {rightHeader, 11, 10, RangeError::unexpectedContentLength(10, 11)},
        {rightHeader, 11, 9, RangeError::unexpectedBodyByteCount(10, 9)},
        {rightHeader, std::nullopt, 11, RangeError::unexpectedBodyByteCount(10, 11)},
        {"bytes 0-9/200", 11, 9, RangeError::unexpectedContentRange(requested, Range(0, 9, 200))},
        {std::nullopt, 10, 10, RangeError::malformedContentRange(std::nullopt)},
        {"bytes */100", 3, 9, RangeError::malformedContentRange("bytes */100")},
    };
    for (const auto& c : cases) {
        // An expected value of nullopt means that validation must not throw.
        EXPECT_EQ(rangeErrorOf([&] { requested.validateResponse(c.header, c.length, c.body); }), c.expected)
            << c.header.value_or("(none)") << " " << c.length.value_or(-1) << " " << c.body;
    }
}

TEST(ParakeetDownloadByteRange, ErrorTextsAndPayloads) {
    struct Case {
        RangeError error;
        std::string text;
    };
    const Case cases[] = {
        {RangeError::invalidTotalByteCount(-12345678901), "Ungültige Modellgröße: -12345678901 Bytes."},
        {RangeError::invalidChunkByteCount(0), "Ungültige Download-Blockgröße: 0 Bytes."},
        {RangeError::invalidPartialByteCount(2, 1), "Ungültiger fortsetzbarer Modellstand: 2 von 1 Bytes."},
        {RangeError::malformedContentRange("x"), "Der Modellserver lieferte keinen gültigen Content-Range-Header."},
        {RangeError::unexpectedContentRange(Range(0, 1, 2), Range(0, 1, 3)),
         "Der Modellserver lieferte einen anderen Byte-Bereich als angefordert."},
        {RangeError::unexpectedBodyByteCount(10, 9), "Der geladene Modellblock hat eine unerwartete Größe."},
        {RangeError::unexpectedContentLength(10, 11), "Die gemeldete Größe des Modellblocks ist unerwartet."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.localizedDescription(), c.text);
        // what() has to give the same text as localizedDescription(), so a handler that knows only
        // std::exception still shows the full message.
        EXPECT_STREQ(c.error.what(), c.text.c_str());
    }
    RangeError partial = RangeError::invalidPartialByteCount(2, 1);
    EXPECT_EQ(partial.kind(), RangeError::Kind::invalidPartialByteCount);
    // The first count is the partial size and the second the total. Their order matters for
    // equality, as the comparison with (1, 2) shows.
    EXPECT_EQ(partial.firstCount(), 2);
    EXPECT_EQ(partial.secondCount(), 1);
    EXPECT_NE(partial, RangeError::invalidPartialByteCount(1, 2));
    // Equal counts are not enough: errors of different kinds stay unequal.
    EXPECT_NE(RangeError::unexpectedBodyByteCount(10, 9), RangeError::unexpectedContentLength(10, 9));
    EXPECT_NE(RangeError::malformedContentRange("a"), RangeError::malformedContentRange("A"));
    RangeError different = RangeError::unexpectedContentRange(Range(0, 1, 2), Range(0, 1, 3));
    EXPECT_EQ(different.expectedRange(), Range(0, 1, 2));
    EXPECT_EQ(different.actualRange(), Range(0, 1, 3));
}

} // namespace
} // namespace velmora::ipc
