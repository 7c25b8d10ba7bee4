/*
 * Checks how mail addresses, web addresses, file names, dotted numbers and slash-joined words are
 * spoken. The first tests pin single words and labels, where two flags decide between spelling,
 * splitting and plain reading. The later ones pass whole texts to parse and show the combined
 * result, including where the same ending sounds different in different surroundings. A final test
 * covers the check for domains without a scheme.
 */
#include "tn/en/Electronic.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace textnorm::tn::en {
namespace {

using Readings = std::vector<std::pair<std::string, std::string>>;

// The same word appears with different flags, since its reading depends on whether it is part of
// an address and whether it stands in the last position.
struct WordCase {
    std::string word;
    bool address;
    bool last;
    std::string expected;
};

// Capitals in the result mean that the word is spelled out. "uk" needs either flag for that, "xyz"
// needs both. In an address, known words are split off and an unknown rest is spelled:
// "vuvudodeveloper" gives "VUVUDO developer".
TEST(ElectronicLabels, CaseWordFollowsTheWordTables) {
    const std::vector<WordCase> cases = {
        {"simple", true, false, "simple"},
        {"Example", false, false, "example"},
        {"prodrive", true, false, "pro drive"},
        {"prodrive", false, false, "prodrive"},
        // In the top-level position an unknown word is spelled, not split.
        {"prodrive", true, true, "PRODRIVE"},
        {"vuvudodeveloper", true, false, "VUVUDO developer"},
        {"earlyaccessprogram", true, false, "early access program"},
        {"vuvudo", true, false, "VUVUDO"},
        {"vuvudo", false, false, "vuvudo"},
        {"uk", false, true, "UK"},
        {"uk", true, false, "UK"},
        {"uk", false, false, "uk"},
        {"co", true, false, "co"},
        {"co", false, true, "co"},
        {"xyz", true, true, "XYZ"},
        {"xyz", false, true, "xyz"},
        {"com", true, true, "com"},
        {"com", false, true, "com"},
        {"JPG", false, false, "jpeg"},
        {"HTTPS", false, false, "HTTPS"},
        {"https", true, true, "HTTPS"},
    };
    for (const WordCase& c : cases) {
        // The flags are printed too, because the word alone does not identify a row.
        EXPECT_EQ(electronic::caseWord(c.word, c.address, c.last), c.expected)
            << c.word << " address=" << c.address << " last=" << c.last;
    }
}

// A character with no spoken form still separates words, so "a!b" gives "a b" and not "ab". Digits
// are read singly: 42 is "four two".
TEST(ElectronicLabels, RenderLabelSpeaksDigitsAndSymbolsAndDropsTheRest) {
    EXPECT_EQ(electronic::renderLabel("", true, true), "");
    EXPECT_EQ(electronic::renderLabel("a!b", false, false), "a b");
    EXPECT_EQ(electronic::renderLabel("my-site2", false, false), "my dash site two");
    EXPECT_EQ(electronic::renderLabel("a&b+c_d~42", false, false), "a ampersand b plus c underscore d tilde four two");
    // Letter runs inside a mixed label are never in the last position.
    EXPECT_EQ(electronic::renderLabel("uk2", false, true), "uk two");
    EXPECT_EQ(electronic::renderLabel("uk", false, true), "UK");
    EXPECT_EQ(electronic::digitWord('7'), "seven");
}

// Number groups are not held to the range of an IP address, so 999 is read like any other group.
TEST(WrittenElectronic, SpeaksSlashJoinedWordsAndDottedNumbers) {
    const Readings cases = {
        {"him/her", "him slash her"},
        {"TCP/IP", "tcp slash ip"},
        {"192.168.0.1", "one nine two dot one six eight dot zero dot one"},
        {"999.999.999.999", "nine nine nine dot nine nine nine dot nine nine nine dot nine nine nine"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(electronic::parse(text), expected) << text;
    }
}

TEST(WrittenElectronic, SpeaksMailAndWebAddresses) {
    const Readings cases = {
        {"me@example.xyz", "me at example dot XYZ"},
        {"john.smith@example.com", "john dot smith at example dot com"},
        {"example.xyz", "example dot xyz"},
        {"example.co.uk", "example dot co dot UK"},
        {"photo.jpg", "photo dot jpeg"},
        {"www.example.com/index.html", "WWW dot example dot com slash index dot HTML"},
        {"example.com/index.html", "example dot com slash index dot HTML"},
        {"index.html", "index dot html"},
        {"https://example.com", "HTTPS colon slash slash example dot com"},
        {"HTTP://example.com/", "HTTP colon slash slash example dot com slash"},
        {"file:///srv", "file colon slash slash slash srv"},
        {"ftp://files.example.org", "FTP colon slash slash files dot example dot org"},
        {" example.com ", "example dot com"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(electronic::parse(text), expected) << text;
    }
}

// Ordinary text that merely contains a dot or slash must be left alone: "and/or", the decimal
// "1.5" and the abbreviation "e.g" are refused, while four number groups are accepted above.
TEST(WrittenElectronic, RefusesWhatIsNoAddress) {
    for (const char* text : {"", "and/or", "AND/OR", "a/1", "1.2.3", "1.5", "version2.0", "e.g", "ftp:", "example.com.",
                             "@example.com", "me@", "a@b@example.com", "example .com", "hello", "x.1234567"}) {
        EXPECT_EQ(electronic::parse(text), std::nullopt) << text;
    }
}

// An ending of two or three letters passes here, while one letter or six fail. Text after the
// slash is not held to this: "a.b" would fail as a domain by its one-letter ending.
TEST(WrittenElectronic, BareDomainNeedsALetteredLabelAndAShortTopLevelDomain) {
    EXPECT_TRUE(electronic::isBareDomain("example.com"));
    EXPECT_TRUE(electronic::isBareDomain("example.co.uk/a.b"));
    EXPECT_FALSE(electronic::isBareDomain("1.com"));
    EXPECT_FALSE(electronic::isBareDomain("example..com"));
    EXPECT_FALSE(electronic::isBareDomain("example.c"));
    EXPECT_FALSE(electronic::isBareDomain("example.museum"));
}

} // namespace
} // namespace textnorm::tn::en
