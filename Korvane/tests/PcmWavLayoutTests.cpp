/*
 * Builds WAV files byte by byte and checks where the parser places the samples, or that it
 * declines with an empty optional. A layout is a byte offset and a count of 16-bit samples, so a
 * wrong skip over a chunk, a pad byte or a misleading size shows in one of the two numbers. The
 * first table covers formats and damaged files, the second covers files open to more than one
 * reading, and the last test takes a file from the audio library instead of a handmade one.
 */
#include "Korvane/Audio/PcmWavLayout.h"

#include "AudioFixtures.h"
#include "platform/audio/testing/RiffChunks.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane {
namespace {

using Bytes = std::vector<uint8_t>;
using platform::audio::testing::extensibleFmtBody;
using platform::audio::testing::fmtBody;
using platform::audio::testing::riffBytes;
using platform::audio::testing::sharedGuidTail;

// The count is in samples of two bytes, so samples(100) makes a data chunk of 200 bytes.
Bytes samples(size_t count) {
    return testing::pcm16Samples(count);
}

// Views the vector without copying it. The layout that comes back holds plain numbers, so it stays
// usable after the bytes are gone.
std::optional<PcmWavLayout> parse(const Bytes& bytes, int64_t rate) {
    return PcmWavLayout::parse(std::as_bytes(std::span(bytes)), rate);
}

TEST(PcmWavLayout, FindsTheSamplesOfMono16BitFilesAtTheWantedRate) {
    const Bytes canonicalFmt = fmtBody(1, 1, 16000, 16);
    Bytes odd = samples(100);
    odd.push_back(0x7F); // a data chunk of 201 bytes
    struct Case {
        const char* name;
        Bytes bytes;
        int64_t rate;
        std::optional<PcmWavLayout> expected;
    };
    // An optional third value in a chunk replaces its declared size. Offset 44 is 12 bytes of RIFF
    // header, 24 for the fmt chunk and 8 for the data header; the 40-byte extensible fmt makes it
    // 68. A LIST of 5 bytes takes 8 + 5 + 1 pad byte, hence 58. The size 0xFFFFFFF0 is there for
    // overflow: added to body offset 44 in 32 bits it would wrap to 28, back inside the file.
    // Empty data is still a valid layout, with 0 samples.
    const Case cases[] = {
        {"canonical", riffBytes({{"fmt ", canonicalFmt}, {"data", samples(100)}}), 16000, PcmWavLayout{44, 100}},
        {"other rate", riffBytes({{"fmt ", canonicalFmt}, {"data", samples(100)}}), 44100, std::nullopt},
        {"stereo", riffBytes({{"fmt ", fmtBody(1, 2, 16000, 16)}, {"data", samples(100)}}), 16000, std::nullopt},
        {"24-bit", riffBytes({{"fmt ", fmtBody(1, 1, 16000, 24)}, {"data", samples(99)}}), 16000, std::nullopt},
        {"float", riffBytes({{"fmt ", fmtBody(3, 1, 16000, 16)}, {"data", samples(100)}}), 16000, std::nullopt},
        {"extensible PCM", riffBytes({{"fmt ", extensibleFmtBody(1, 1, 16000, 16)}, {"data", samples(10)}}), 16000,
         PcmWavLayout{68, 10}},
        {"extensible float", riffBytes({{"fmt ", extensibleFmtBody(3, 1, 16000, 16)}, {"data", samples(10)}}), 16000,
         std::nullopt},
        {"odd chunk with pad byte",
         riffBytes({{"fmt ", canonicalFmt}, {"LIST", {'a', 'b', 'c', 'd', 'e'}}, {"data", samples(100)}}), 16000,
         PcmWavLayout{58, 100}},
        {"data size beyond the file", riffBytes({{"fmt ", canonicalFmt}, {"data", samples(100), 0xFFFFFFFF}}), 16000,
         PcmWavLayout{44, 100}},
        {"odd data size", riffBytes({{"fmt ", canonicalFmt}, {"data", odd}}), 16000, PcmWavLayout{44, 100}},
        {"empty data", riffBytes({{"fmt ", canonicalFmt}, {"data", {}}}), 16000, PcmWavLayout{44, 0}},
        {"data before fmt", riffBytes({{"data", samples(100)}, {"fmt ", canonicalFmt}}), 16000, std::nullopt},
        {"no fmt", riffBytes({{"LIST", {'x', 'y'}}, {"data", samples(100)}}), 16000, std::nullopt},
        {"no data", riffBytes({{"fmt ", canonicalFmt}}), 16000, std::nullopt},
        {"short fmt", riffBytes({{"fmt ", Bytes(canonicalFmt.begin(), canonicalFmt.begin() + 12), 16}}), 16000,
         std::nullopt},
        {"chunk past the end", riffBytes({{"fmt ", canonicalFmt}, {"LIST", {1, 2}, 1000}, {"data", samples(4)}}), 16000,
         std::nullopt},
        {"chunk size near 4 GiB",
         riffBytes({{"fmt ", canonicalFmt}, {"LIST", {1, 2}, 0xFFFFFFF0}, {"data", samples(4)}}), 16000, std::nullopt},
        {"not WAVE", riffBytes({{"fmt ", canonicalFmt}, {"data", samples(4)}}, "AVI "), 16000, std::nullopt},
        {"not RIFF", Bytes{'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 0, 0, 0, 0, 0, 0, 0, 0}, 16000,
         std::nullopt},
        {"only the RIFF header", riffBytes({}), 16000, std::nullopt},
        {"eleven bytes", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V'}, 16000, std::nullopt},
        {"empty", Bytes{}, 16000, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse(c.bytes, c.rate), c.expected) << c.name;
}

// The samples read in place must be the ones the audio-file reader gives:
// where a file leaves any doubt which bytes those are, it is not read in
// place, and neither a placeholder size nor one that lags behind them hides
// the samples after it.
TEST(PcmWavLayout, LeavesNoDoubtWhichBytesAreTheSamples) {
    const Bytes canonicalFmt = fmtBody(1, 1, 16000, 16);
    // Changes a single bit of the GUID tail, so a match on the format code alone would wrongly
    // accept the file.
    auto unknownGuid = sharedGuidTail;
    unknownGuid.back() ^= 0x01;
    // The declared size is 0 but 601 bytes follow; the odd last byte is half a sample and must not
    // be counted.
    Bytes halfSampleAtTheEnd = riffBytes({{"fmt ", fmtBody(1, 1, 16000, 16)}, {"data", samples(300), 0}});
    halfSampleAtTheEnd.push_back(0x11);
    Bytes withTag = riffBytes({{"fmt ", canonicalFmt}, {"data", samples(100)}});
    const std::string tag = "TAGA title";
    // Appends a block of 128 bytes behind the last chunk, outside any chunk. Read as audio, it
    // would add 64 false samples.
    withTag.insert(withTag.end(), tag.begin(), tag.end());
    withTag.resize(withTag.size() + 128 - tag.size(), 0);
    struct Case {
        const char* name;
        Bytes bytes;
        std::optional<PcmWavLayout> expected;
    };
    // The two last cases pull in opposite directions. A declared size of 100 bytes with 600 bytes
    // of samples present must give all 300 samples, while a correct size of 200 bytes followed by
    // a tag must stay at 100. A rule that runs to the end of the file, or one that trusts the
    // declared size, would fail one of them.
    const Case cases[] = {
        {"two data chunks", riffBytes({{"fmt ", canonicalFmt}, {"data", samples(100)}, {"data", samples(200)}}),
         std::nullopt},
        {"the same format twice", riffBytes({{"fmt ", canonicalFmt}, {"fmt ", canonicalFmt}, {"data", samples(100)}}),
         std::nullopt},
        {"a second format of another kind",
         riffBytes({{"fmt ", canonicalFmt}, {"fmt ", fmtBody(1, 2, 16000, 16)}, {"data", samples(4)}}), std::nullopt},
        {"a format after the samples",
         riffBytes({{"fmt ", canonicalFmt}, {"data", samples(100)}, {"fmt ", canonicalFmt}}), std::nullopt},
        {"extensible with an unknown sub-format",
         riffBytes({{"fmt ", extensibleFmtBody(1, 1, 16000, 16, unknownGuid)}, {"data", samples(10)}}), std::nullopt},
        {"extensible without its extension",
         riffBytes({{"fmt ", fmtBody(0xFFFE, 1, 16000, 16)}, {"data", samples(10)}}), std::nullopt},
        {"another chunk after the samples",
         riffBytes({{"fmt ", canonicalFmt}, {"data", samples(100)}, {"LIST", {'i', 'n', 'f', 'o'}}}),
         PcmWavLayout{44, 100}},
        {"data size 0 over samples", riffBytes({{"fmt ", canonicalFmt}, {"data", samples(300), 0}}),
         PcmWavLayout{44, 300}},
        {"data size 0 over samples and half of one", halfSampleAtTheEnd, PcmWavLayout{44, 300}},
        {"data size 0xFFFFFFFF over samples", riffBytes({{"fmt ", canonicalFmt}, {"data", samples(300), 0xFFFFFFFF}}),
         PcmWavLayout{44, 300}},
        {"data size lagging behind the samples", riffBytes({{"fmt ", canonicalFmt}, {"data", samples(300), 100}}),
         PcmWavLayout{44, 300}},
        {"data size before a trailing tag", withTag, PcmWavLayout{44, 100}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse(c.bytes, 16000), c.expected) << c.name;
}

TEST(PcmWavLayout, RecognisesFilesTheAudioLibraryWrites) {
    platform::testing::TemporaryDirectory folder;
    testing::writeAudioFile(folder / "library.wav", 16000, {testing::ramp(1234)});
    const auto bytes = testing::readBytes(folder / "library.wav");
    const auto layout = parse(bytes, 16000);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->sampleCount, 1234);
    // Compares with the file length instead of a fixed offset, because the library may write other
    // chunks before the data. The samples must end exactly where the file does.
    EXPECT_EQ(static_cast<size_t>(layout->dataOffset) + 2 * 1234, bytes.size());
}

} // namespace
} // namespace korvane
