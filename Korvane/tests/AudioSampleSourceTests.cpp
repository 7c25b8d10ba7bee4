/*
 * Checks that audio sample sources held in memory, mapped from a file or read from the file in
 * place give the same samples and treat out-of-range requests alike. A shared fixture builds each
 * kind from one formula, so a single table of copy requests can run against them all. The other
 * tests cover 16-bit scaling, ownership of the temporary file, the bounds checked on construction
 * and copies that overlap the source's own storage. Destinations are filled beforehand with a
 * marker value, which shows exactly which positions a copy wrote.
 */
#include "Korvane/Audio/ArrayAudioSampleSource.h"
#include "Korvane/Audio/AudioSource.h"
#include "Korvane/Audio/DiskBackedAudioSampleSource.h"

#include "AudioFixtures.h"
#include "platform/testing/TemporaryDirectory.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <unordered_set>

namespace korvane {
namespace {

using platform::foundation::MappedData;
using platform::testing::TemporaryDirectory;

// Lies far outside the sample values, which run from about -0.153 to 0.150 for 100 samples, so it
// cannot be mistaken for a copied one.
constexpr float untouched = -7.0f;

// The value of sample i in every source below: exact both as a float and as
// a 16-bit sample.
float valueAt(int64_t i) {
    // Sample 0 is -5000/32768 and sample 50 is 0. Dividing by a power of two loses nothing, so the
    // tests can compare with ==. The 16-bit form holds up to sample 377, which is 32700; sample
    // 378 would be 32800 and no longer fit.
    return static_cast<float>(i * 100 - 5000) / 32768.0f;
}

std::shared_ptr<const MappedData> mapBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    testing::writeBytes(path, bytes);
    return MappedData::readMappedIfSafe(path);
}

// Gives -1 when the file cannot be opened, a value the source's constructor is expected to refuse.
// The tests hand the descriptor straight to a source and do not close it themselves.
int openForReading(const std::filesystem::path& path) {
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

struct Sources {
    // Declared before the sources so that it is destroyed after them; their files must stay in
    // place while they are in use.
    TemporaryDirectory folder;
    std::vector<std::pair<std::string, std::unique_ptr<AudioSampleSource>>> all;

    explicit Sources(int64_t count) {
        std::vector<float> floats;
        for (int64_t i = 0; i < count; ++i) floats.push_back(valueAt(i));
        all.emplace_back("array", std::make_unique<ArrayAudioSampleSource>(floats));

        std::vector<uint8_t> raw(floats.size() * 4);
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!raw.empty()) std::memcpy(raw.data(), floats.data(), raw.size());
        auto rawPath = folder / "samples.raw";
        // No sample count is passed, so the source has to work it out from the size of the data.
        all.emplace_back("float32", std::make_unique<DiskBackedAudioSampleSource>(mapBytes(rawPath, raw), rawPath));

        // Three bytes before the samples, so they lie at odd addresses.
        std::vector<uint8_t> pcm = {1, 2, 3};
        for (int64_t i = 0; i < count; ++i) {
            // Samples are stored low byte first. Sample 0 is -5000, or 0xEC78 as unsigned, and is
            // written as 0x78, 0xEC.
            const auto value = static_cast<uint16_t>(static_cast<int16_t>(i * 100 - 5000));
            pcm.push_back(static_cast<uint8_t>(value & 0xFF));
            pcm.push_back(static_cast<uint8_t>(value >> 8));
        }
        all.emplace_back("pcm16", std::make_unique<DiskBackedAudioSampleSource>(mapBytes(folder / "samples.pcm", pcm),
                                                                                DiskBackedAudioSampleSource::Pcm16{3},
                                                                                std::nullopt, count));
        // The same bytes read from the file in place.
        all.emplace_back("pcm16 in place", std::make_unique<DiskBackedAudioSampleSource>(
                                               openForReading(folder / "samples.pcm"), folder / "samples.pcm",
                                               DiskBackedAudioSampleSource::Pcm16{3}, count));
    }
};

TEST(AudioSampleSource, CopiesFollowOneRuleInEverySource) {
    struct Case {
        int64_t offset;
        int64_t count;
        // Source samples expected at destination positions 0…; the rest untouched.
        int64_t first;
        int64_t written;
    };
    // A negative offset is moved up to 0 without shortening the request: -5 with 10 samples still
    // gives samples 0 to 9. At offset 95 only 5 of the 10 remain. An offset at or past the end, or
    // a count of zero or less, copies nothing.
    const Case cases[] = {
        {0, 10, 0, 10},  {-5, 10, 0, 10}, {95, 10, 95, 5}, {40, 3, 40, 3},
        {100, 10, 0, 0}, {250, 10, 0, 0}, {10, 0, 0, 0},   {10, -4, 0, 0},
    };
    Sources sources(100);
    for (const auto& [name, source] : sources.all) {
        EXPECT_EQ(source->sampleCount(), 100) << name;
        for (const auto& c : cases) {
            // Two places longer than the largest copy in the table, so a write past the requested
            // count would be seen.
            std::vector<float> destination(12, untouched);
            source->copySamples(destination.data(), c.offset, c.count);
            for (int64_t i = 0; i < 12; ++i) {
                const float expected = i < c.written ? valueAt(c.first + i) : untouched;
                EXPECT_EQ(destination[i], expected)
                    << name << " offset " << c.offset << " count " << c.count << " at " << i;
            }
        }
    }
    // With no samples at all, the sources must still be constructible, and asking for one sample
    // must leave the destination alone.
    Sources empty(0);
    for (const auto& [name, source] : empty.all) {
        float destination = untouched;
        source->copySamples(&destination, 0, 1);
        EXPECT_EQ(destination, untouched) << name;
    }
}

TEST(AudioSampleSource, SixteenBitSamplesScaleByTwoToTheMinusFifteen) {
    TemporaryDirectory folder;
    // Read low byte first, these are -32768, 32767, 0, -1 and 16384. Divided by 32768 they reach
    // exactly -1 at the bottom but stop one step short of 1 at the top.
    const std::vector<uint8_t> bytes = {0x00, 0x80, 0xFF, 0x7F, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x40};
    DiskBackedAudioSampleSource source(mapBytes(folder / "edge.pcm", bytes), DiskBackedAudioSampleSource::Pcm16{0},
                                       std::nullopt, 5);
    std::vector<float> destination(5);
    source.copySamples(destination.data(), 0, 5);
    EXPECT_EQ(destination, (std::vector<float>{-1.0f, 0.999969482421875f, 0.0f, -1.0f / 32768.0f, 0.5f}));
}

TEST(AudioSampleSource, FloatSourcesCountWholeSamplesAndOwnTheirFile) {
    TemporaryDirectory folder;
    const auto path = folder / "korvane-streaming-test.raw";
    // The 31 bytes hold 7 whole floats; the 3 left over are ignored, not refused.
    DiskBackedAudioSampleSource source(mapBytes(path, std::vector<uint8_t>(4 * 7 + 3)), path);
    EXPECT_EQ(source.sampleCount(), 7);
    EXPECT_EQ(source.encoding(), DiskBackedAudioSampleSource::Encoding(DiskBackedAudioSampleSource::Float32{}));
    EXPECT_EQ(source.temporaryFileURL(), path);

    // A copy shares the mapped bytes, which outlive the file.
    const DiskBackedAudioSampleSource copy = source;
    copy.cleanup();
    EXPECT_FALSE(std::filesystem::exists(path));
    // Cleaning up again, through the same copy or through the original, must do no harm once the
    // file is gone.
    copy.cleanup();
    source.cleanup();
    // Filled with the marker first, so the zeros expected below can only have come from the mapped
    // bytes.
    std::vector<float> destination(7, untouched);
    source.copySamples(destination.data(), 0, 7);
    EXPECT_EQ(destination, std::vector<float>(7, 0.0f));
}

TEST(AudioSampleSource, SamplesMustLieWithinTheBytes) {
    TemporaryDirectory folder;
    const auto data = mapBytes(folder / "ten.pcm", std::vector<uint8_t>(10));
    using Source = DiskBackedAudioSampleSource;
    // Ten bytes less an offset of 2 leave room for 4 samples of two bytes, so 5 are refused. As
    // floats, 2 samples take 8 bytes and fit, while 3 would need 12. An offset of 11 lies past the
    // end and is refused even for zero samples.
    EXPECT_NO_THROW(Source(data, Source::Pcm16{2}, std::nullopt, 4));
    EXPECT_NO_THROW(Source(data, Source::Float32{}, std::nullopt, 2));
    EXPECT_THROW(Source(data, Source::Pcm16{2}, std::nullopt, 5), std::invalid_argument);
    EXPECT_THROW(Source(data, Source::Pcm16{11}, std::nullopt, 0), std::invalid_argument);
    EXPECT_THROW(Source(data, Source::Pcm16{-1}, std::nullopt, 1), std::invalid_argument);
    EXPECT_THROW(Source(data, Source::Float32{}, std::nullopt, 3), std::invalid_argument);
    EXPECT_THROW(Source(data, Source::Float32{}, std::nullopt, -1), std::invalid_argument);

    // The same limits must hold when the samples are read through a descriptor, where the size
    // comes from the file and not from a mapping.
    const auto file = folder / "ten.pcm";
    EXPECT_NO_THROW(Source(openForReading(file), file, Source::Pcm16{2}, 4));
    EXPECT_THROW(Source(openForReading(file), file, Source::Pcm16{2}, 5), std::invalid_argument);
    EXPECT_THROW(Source(openForReading(file), file, Source::Pcm16{11}, 0), std::invalid_argument);
    EXPECT_THROW(Source(openForReading(file), file, Source::Pcm16{-1}, 1), std::invalid_argument);
    // Zero samples at offset 0 would fit in any file, so the descriptor itself is the reason for
    // this refusal.
    EXPECT_THROW(Source(-1, file, Source::Pcm16{0}, 0), std::invalid_argument);
}

TEST(AudioSampleSource, ArrayCopiesMayOverlapTheSamples) {
    ArrayAudioSampleSource source({1, 2, 3, 4, 5, 6});
    // The destination starts one sample into the source's own storage.
    float* destination = const_cast<float*>(source.samples().data()) + 1;
    // A plain forward loop would read back what it had just written and give 1, 1, 1, 1, 1, 6. The
    // copy has to act as if it read all four samples first.
    source.copySamples(destination, 0, 4);
    EXPECT_EQ(source.samples(), (std::vector<float>{1, 1, 2, 3, 4, 6}));
}

TEST(AudioSampleSource, LiveSourcesAreTwoHashableCases) {
    // The microphone is listed twice and must collapse into one entry, which needs equal values to
    // have equal hashes.
    std::unordered_set<AudioSource> seen = {AudioSource::microphone, AudioSource::system, AudioSource::microphone};
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_NE(AudioSource::microphone, AudioSource::system);
}

} // namespace
} // namespace korvane
