/*
 * Checks what text the reader returns around a selection when the field behind it answers well,
 * badly, slowly or not at all. The tests set up a shared FakeField, and readerFor turns it into
 * the callbacks that the reader asks for selection, length, ranges, whole text and time. Because
 * the callbacks look at the field when called, a test can change it and build another reader over
 * the same state. Positions and lengths count UTF-16 units, while the text handed back is UTF-8.
 */
#include "Velmora/Cleanup/InsertionSurroundingsReader.h"

#include "platform/unicode/UnicodeText.h"

#include <gtest/gtest.h>

#include <memory>

namespace velmora {
namespace {

using platform::unicode::Utf16Range;

// A text field as the accessibility layer sees it: every answer can be
// withheld or falsified, and each range read costs time on a fake clock.
struct FakeField {
    std::u16string text;
    std::optional<Utf16Range> selection;
    bool countKnown = true;
    // Added to the true length, so an offset of 1 makes a 14-unit text report 15.
    std::int64_t countOffset = 0;
    bool rangeReadsFail = false;
    // Drops the last unit of the range, so the answer is shorter than what was asked for.
    bool rangeReadsShort = false;
    bool valueKnown = true;
    double secondsPerRead = 0;
    // Seconds on the fake clock; only range reads move it, so the timing tests never sleep.
    double clock = 100;
    // Ranges in the order they were asked for, including those whose read then failed.
    std::vector<Utf16Range> rangeReads;
};

// The callbacks share ownership of the field, so it stays alive as long as the reader does.
InsertionSurroundingsReader readerFor(const std::shared_ptr<FakeField>& field) {
    return InsertionSurroundingsReader([field] { return field->selection; },
                                       [field]() -> std::optional<std::int64_t> {
                                           if (!field->countKnown) return std::nullopt;
                                           return static_cast<std::int64_t>(field->text.size()) + field->countOffset;
                                       },
                                       [field](Utf16Range range) -> std::optional<std::string> {
                                           // Recording and charging time come before the failure
                                           // check, so a failed read is still listed and still
                                           // costs time.
                                           field->rangeReads.push_back(range);
                                           field->clock += field->secondsPerRead;
                                           if (field->rangeReadsFail) return std::nullopt;
                                           // substr throws when the location lies past the end, so
                                           // a reader asking out of bounds fails the test instead
                                           // of getting an empty string.
                                           std::u16string_view units =
                                               std::u16string_view(field->text).substr(range.location, range.length);
                                           // Needs a range of at least one unit, since
                                           // remove_suffix on an empty view is undefined.
                                           if (field->rangeReadsShort) units.remove_suffix(1);
                                           return platform::unicode::utf8(units);
                                       },
                                       [field]() -> std::optional<std::string> {
                                           if (!field->valueKnown) return std::nullopt;
                                           return platform::unicode::utf8(field->text);
                                       },
                                       [field] { return field->clock; });
}

// The selection refers to the UTF-16 form of the text, not to bytes of the argument.
std::shared_ptr<FakeField> field(std::string_view text, std::optional<Utf16Range> selection) {
    auto made = std::make_shared<FakeField>();
    made->text = platform::unicode::utf16(text);
    made->selection = selection;
    return made;
}

// Each digit is its index modulo 10, so digits(12) gives "012345678901" and a slice shifted by one
// unit shows up as different text.
std::string digits(int count) {
    std::string text;
    for (int index = 0; index < count; ++index) text.push_back(static_cast<char>('0' + index % 10));
    return text;
}

TEST(InsertionSurroundingsReader, ReadsAtMost64UnitsBeforeAnd2After) {
    // The selection covers units 10 to 12 of 14, which leaves ten units before it and only unit 13
    // after it.
    auto small = field("abcdefghijklmn", Utf16Range{10, 3});
    EXPECT_EQ(readerFor(small).read(), (InsertionSurroundings{"abcdefghij", "n"}));
    EXPECT_EQ(small->rangeReads, (std::vector<Utf16Range>{{0, 10}, {13, 1}}));

    const std::string text = digits(200);
    // The text before the cursor starts at 100 - 64 = 36, and the two units after it are 100 and
    // 101.
    auto large = field(text, Utf16Range{100, 0});
    EXPECT_EQ(readerFor(large).read(), (InsertionSurroundings{text.substr(36, 64), text.substr(100, 2)}));

    // Nothing is read before a cursor at the start or after one at the end.
    auto edges = field("abc", Utf16Range{0, 3});
    EXPECT_EQ(readerFor(edges).read(), (InsertionSurroundings{"", ""}));
    EXPECT_TRUE(edges->rangeReads.empty());

    // Units, not bytes or characters: the emoji is two units.
    auto emoji = field("ab\U0001F600cd", Utf16Range{4, 0});
    EXPECT_EQ(readerFor(emoji).read(), (InsertionSurroundings{"ab\U0001F600", "cd"}));
}

TEST(InsertionSurroundingsReader, FallsBackToTheWholeTextWhenRangeReadsFailOrDisagree) {
    for (auto broken : {&FakeField::rangeReadsFail, &FakeField::rangeReadsShort}) {
        auto subject = field("abcdefghijklmn", Utf16Range{10, 3});
        subject.get()->*broken = true;
        EXPECT_EQ(readerFor(subject).read(), (InsertionSurroundings{"abcdefghij", "n"}));
        // With the whole text withheld as well, there is no source left to fall back to.
        subject->valueKnown = false;
        EXPECT_EQ(readerFor(subject).read(), std::nullopt);
    }
    auto uncounted = field("abcdefghijklmn", Utf16Range{10, 3});
    uncounted->countKnown = false;
    EXPECT_EQ(readerFor(uncounted).read(), (InsertionSurroundings{"abcdefghij", "n"}));
    EXPECT_TRUE(uncounted->rangeReads.empty());
    // The selection now ends at 10 + 5 = 15, past the 14 units, and the whole text alone is enough
    // to reject it.
    uncounted->selection = Utf16Range{10, 5};
    EXPECT_EQ(readerFor(uncounted).read(), std::nullopt);

    // A count that does not match the text it came with is not trusted.
    auto miscounted = field("abcdefghijklmn", Utf16Range{10, 3});
    // The field claims 15 units while its whole text has 14.
    miscounted->countOffset = 1;
    miscounted->rangeReadsFail = true;
    EXPECT_EQ(readerFor(miscounted).read(), std::nullopt);
}

TEST(InsertionSurroundingsReader, GivesNothingForABadSelectionOrAShortField) {
    // The text has 14 units, so {10, 5} is the case that is well formed but ends one unit too far.
    for (const std::optional<Utf16Range>& selection :
         {std::optional<Utf16Range>(), std::optional<Utf16Range>(Utf16Range{-1, 0}),
          std::optional<Utf16Range>(Utf16Range{2, -1}),
          std::optional<Utf16Range>(Utf16Range{InsertionSurroundingsReader::notFound, 0}),
          std::optional<Utf16Range>(Utf16Range{10, 5}),
          std::optional<Utf16Range>(Utf16Range{4, InsertionSurroundingsReader::notFound})}) {
        EXPECT_EQ(readerFor(field("abcdefghijklmn", selection)).read(), std::nullopt);
    }
}

TEST(InsertionSurroundingsReader, DiscardsASlowRead) {
    auto slow = field("abcdefghijklmn", Utf16Range{10, 3});
    // This selection takes a read on either side, so 0.1 seconds a read would come to 0.2, while
    // 0.07 comes to 0.14 and is still accepted.
    slow->secondsPerRead = 0.1;
    EXPECT_EQ(readerFor(slow).read(), std::nullopt);
    slow->secondsPerRead = 0.07;
    EXPECT_EQ(readerFor(slow).read(), (InsertionSurroundings{"abcdefghij", "n"}));
    // The system clock is the default and moves forward.
    const InsertionSurroundingsReader plain(
        [] {
            return Utf16Range{0, 0};
        },
        [] { return std::optional<std::int64_t>(0); }, [](Utf16Range) { return std::optional<std::string>(); },
        [] { return std::optional<std::string>(); });
    const double first = plain.now();
    EXPECT_LE(first, plain.now());
    // An empty field with a known length of 0 gives two empty strings, not nullopt, although
    // ranges and whole text are withheld.
    EXPECT_EQ(plain.read(), (InsertionSurroundings{"", ""}));
}

} // namespace
} // namespace velmora
