#include "platform/audio/AudioFileError.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/audio/AudioFileWriter.h"
#include "platform/audio/testing/Mp4TestFiles.h"
#include "platform/audio/testing/SoundFiles.h"

#include "AudioFileTestSupport.h"

#include "platform/testing/AudioSignals.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/TestFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

// MP4 files made by the ffmpeg command from the same audio as a WAV file,
// read through the reader's second road and held against the first.

namespace platform::audio {
namespace {

namespace fs = std::filesystem;
using platform::testing::TemporaryDirectory;
using testing::encodeMp4;
using testing::Mp4Codec;
using testing::Mp4Layout;

using Channels = std::vector<std::vector<float>>;
using testing::readAll;

// A 16-bit stereo WAV of 1.2345 s at 44.1 kHz: a tone on each channel.
std::filesystem::path writeStereoTone(const std::filesystem::path& path) {
    const AudioFormat format = AudioFormat::standard(44100, 2);
    const uint32_t frames = 54441;
    const auto left = platform::testing::sine(440, 44100, frames, 0.4f);
    const auto right = platform::testing::sine(660, 44100, frames, 0.3f);
    auto buffer = PcmBuffer::make(format, frames);
    std::copy(left.begin(), left.end(), buffer->floatChannelData(0));
    std::copy(right.begin(), right.end(), buffer->floatChannelData(1));
    buffer->setFrameLength(frames);
    AudioFileWriter writer(path, {CommonFormat::pcmInt16, 44100, 2}, CommonFormat::pcmFloat32, false);
    writer.write(*buffer);
    return path;
}

struct Sources {
    TemporaryDirectory folder;
    std::filesystem::path tone = writeStereoTone(folder / "tone.wav");
    std::filesystem::path speech = testing::speak("please open the window", folder / "speech.wav");
};

// The error of lossy audio against its source: the root mean square of the
// difference over that of the source.
double relativeError(const std::vector<float>& decoded, const std::vector<float>& source) {
    double difference = 0, signal = 0;
    const size_t common = std::min(decoded.size(), source.size());
    for (size_t i = 0; i < common; ++i) {
        difference += (decoded[i] - source[i]) * (decoded[i] - source[i]);
        signal += source[i] * source[i];
    }
    return std::sqrt(difference / signal);
}

TEST(Mp4AudioFile, AlacReadsToTheBitWhatTheWavGives) {
    Sources sources;
    for (const auto& wav : {sources.tone, sources.speech}) {
        for (Mp4Layout layout : {Mp4Layout::sampleTableLast, Mp4Layout::sampleTableFirst, Mp4Layout::fragmented}) {
            SCOPED_TRACE(wav.filename().string() + ", layout " + std::to_string(static_cast<int>(layout)));
            const auto m4a =
                encodeMp4(wav, sources.folder / (wav.stem().string() + "-alac.m4a"), Mp4Codec::alac, layout);
            const AudioFileReader expected(wav);
            const AudioFileReader reader(m4a);
            EXPECT_EQ(reader.processingFormat(), expected.processingFormat());
            EXPECT_EQ(reader.length(), expected.length());
            EXPECT_EQ(reader.framePosition(), 0);
            EXPECT_EQ(readAll(m4a), readAll(wav));
        }
    }
}

// The AAC encoder's priming is cut: frame 0 is the first sample of the
// source, and the length known at opening is what reading gives. ffmpeg
// writes the edit list in milliseconds: rounded down (the tone), it ends the
// audio up to 1 ms before its source; rounded up (the speech), the audio
// still ends with the source, not in the encoder's padding. At 128 kbit/s the
// error stays below a tenth of the signal (root mean square; about 0.05 on
// the tones, 0.015 on the speech).
TEST(Mp4AudioFile, AacReadsAlignedWithTheWavWithinTheCodecsLoss) {
    Sources sources;
    for (const auto& wav : {sources.tone, sources.speech}) {
        SCOPED_TRACE(wav.filename().string());
        const auto m4a = encodeMp4(wav, sources.folder / (wav.stem().string() + "-aac.m4a"), Mp4Codec::aac);
        const AudioFileReader expected(wav);
        const AudioFileReader reader(m4a);
        EXPECT_EQ(reader.processingFormat(), expected.processingFormat());
        const double rate = expected.processingFormat().sampleRate;
        EXPECT_LE(reader.length(), expected.length());
        EXPECT_GE(reader.length(), expected.length() - static_cast<int64_t>(std::ceil(rate / 1000)));

        const Channels decoded = readAll(m4a);
        const Channels source = readAll(wav);
        for (size_t c = 0; c < source.size(); ++c) {
            const double error = relativeError(decoded[c], source[c]);
            EXPECT_LT(error, 0.1) << "channel " << c;
            // Frame 0 is the source's first sample, not one before or after.
            const std::vector<float> decodedFromOne(decoded[c].begin() + 1, decoded[c].end());
            const std::vector<float> sourceFromOne(source[c].begin() + 1, source[c].end());
            EXPECT_LT(error, relativeError(decodedFromOne, source[c])) << "channel " << c;
            EXPECT_LT(error, relativeError(decoded[c], sourceFromOne)) << "channel " << c;
        }
    }
}

TEST(Mp4AudioFile, SeeksGiveTheFramesThatReadingThroughGives) {
    Sources sources;
    for (Mp4Codec codec : {Mp4Codec::aac, Mp4Codec::alac}) {
        SCOPED_TRACE(codec == Mp4Codec::aac ? "AAC" : "ALAC");
        const auto m4a = encodeMp4(sources.tone, sources.folder / "tone.m4a", codec);
        const Channels whole = readAll(m4a);
        AudioFileReader reader(m4a);
        const int64_t length = reader.length();
        auto buffer = PcmBuffer::make(reader.processingFormat(), 500);
        // Forward inside a block, back to the start, back a little, and the
        // last frames.
        for (int64_t frame : {int64_t{30001}, int64_t{0}, int64_t{20000}, int64_t{1}, length - 300}) {
            SCOPED_TRACE(frame);
            reader.seek(frame);
            EXPECT_EQ(reader.framePosition(), frame);
            reader.read(*buffer, 500);
            ASSERT_EQ(buffer->frameLength(), static_cast<uint32_t>(std::min<int64_t>(500, length - frame)));
            for (uint32_t c = 0; c < 2; ++c) {
                for (uint32_t i = 0; i < buffer->frameLength(); ++i) {
                    ASSERT_EQ(buffer->sample(i, c), whole[c][frame + i]) << "channel " << c << " frame " << i;
                }
            }
        }
        reader.seek(length);
        reader.read(*buffer, 500);
        EXPECT_EQ(buffer->frameLength(), 0u);
        EXPECT_THROW(reader.seek(length + 1), AudioFileError);
    }
}

TEST(Mp4AudioFile, FilesThatCannotBeReadWholeAreRefusedWithTheReason) {
    Sources sources;
    const auto& folder = sources.folder;
    struct Case {
        const char* name;
        std::filesystem::path file;
        const char* reason;
    };
    const Case cases[] = {
        // Cut while its audio was written: the sample table, written last,
        // is missing.
        {"cut before its sample table",
         [&] {
             auto file = encodeMp4(sources.speech, folder / "cut.m4a", Mp4Codec::aac);
             testing::truncateFile(file, 0.6);
             return file;
         }(),
         "not a readable MP4 file"},
        // The table comes first and names audio the file no longer holds.
        {"cut after its sample table",
         [&] {
             auto file =
                 encodeMp4(sources.speech, folder / "cut-fast.m4a", Mp4Codec::alac, Mp4Layout::sampleTableFirst);
             testing::truncateFile(file, 0.6);
             return file;
         }(),
         "cut short"},
        {"video only", testing::writeVideoOnlyMp4(folder / "video.mp4"), "holds no audio track"},
        {"encrypted",
         encodeMp4(sources.speech, folder / "protected.m4a", Mp4Codec::aac, Mp4Layout::sampleTableLast,
                   {"-encryption_scheme", "cenc-aes-ctr", "-encryption_key", "00112233445566778899aabbccddeeff",
                    "-encryption_kid", "ffeeddccbbaa99887766554433221100"}),
         "protected (DRM)"},
        {"not AAC or ALAC",
         [&] {
             auto file = folder / "pcm.mov";
             testing::runCommand({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", sources.speech.string(),
                                  "-c:a", "pcm_s16le", file.string()});
             return file;
         }(),
         "only AAC and ALAC are read"},
        {"a header and nothing else",
         platform::testing::writeFile(folder, "header.m4a",
                                      std::string("\0\0\0\x18"
                                                  "ftypM4A \0\0\0\0M4A mp42",
                                                  24)),
         "not a readable MP4 file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            AudioFileReader reader(c.file);
            ADD_FAILURE() << "opened with " << reader.length() << " frames";
        } catch (const AudioFileError& error) {
            const std::string text = error.localizedDescription();
            EXPECT_TRUE(text.starts_with("Cannot open audio file " + c.file.string() + ": ")) << text;
            EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        }
    }

    // Other files that libsndfile refuses keep its words.
    const auto junk = platform::testing::writeFile(folder, "junk.m4a", "not audio at all");
    try {
        AudioFileReader reader(junk);
        ADD_FAILURE();
    } catch (const AudioFileError& error) {
        EXPECT_EQ(error.localizedDescription().find("MP4"), std::string::npos) << error.localizedDescription();
    }
}

// Sample tables no muxer writes: a track timed at one tick a packet reads as
// the audio it decodes to (the priming and padding included, as nothing
// then says where they lie) rather than being refused over one frame; one
// timed at two frames a packet presents more than decodes, and reads the
// audio there is, its length lowered to it; a track without samples,
// fragments whose data would lie near 2^63 bytes, a chunk table that makes
// one packet of all the audio and an edit that presents nothing are
// refused with what is wrong, not read as an empty success.
TEST(Mp4AudioFile, SampleTablesThatCannotBeTrueEndWithTheAudioOrTheReason) {
    Sources sources;
    const auto& folder = sources.folder;
    const int64_t toneFrames = AudioFileReader(sources.tone).length();
    const auto made = [&](const char* name, Mp4Layout layout, const std::function<void(const fs::path&)>& change) {
        auto file = encodeMp4(sources.tone, folder / name, Mp4Codec::aac, layout);
        change(file);
        return file;
    };
    struct Case {
        const char* name;
        fs::path file;
        // Empty: the file reads.
        std::string reason;
        // Whether the audio ends before the length known at opening.
        bool endsEarly = false;
    };
    const Case cases[] = {
        {"one tick a packet",
         made("one-tick.m4a", Mp4Layout::sampleTableLast, [](const fs::path& f) { testing::setSampleDurations(f, 1); }),
         ""},
        {"one tick a packet, the table first",
         made("one-tick-first.m4a", Mp4Layout::sampleTableFirst,
              [](const fs::path& f) { testing::setSampleDurations(f, 1); }),
         ""},
        {"no samples",
         made("no-samples.m4a", Mp4Layout::sampleTableLast, [](const fs::path& f) { testing::emptySampleTable(f); }),
         "the MP4 file's audio track holds no samples"},
        {"fragment data near 2^63 bytes",
         made("far-fragments.m4a", Mp4Layout::fragmented,
              [](const fs::path& f) { testing::setFragmentBaseDataOffset(f, 0x7FFFFFFFFFFFFFF0); }),
         "the MP4 file is cut short inside its audio data"},
        {"two frames' time a packet",
         made("two-frames.m4a", Mp4Layout::sampleTableLast,
              [](const fs::path& f) { testing::setSampleDurations(f, 2048); }),
         "", true},
        {"four billion samples a chunk",
         made("huge-chunks.m4a", Mp4Layout::sampleTableLast,
              [](const fs::path& f) { testing::setSamplesPerChunk(f, 0xFFFFFFFF); }),
         "none of its audio decodes where its track presents it"},
        {"four billion samples a chunk, the table first",
         made("huge-chunks-first.m4a", Mp4Layout::sampleTableFirst,
              [](const fs::path& f) { testing::setSamplesPerChunk(f, 0xFFFFFFFF); }),
         "none of its audio decodes where its track presents it"},
        {"an edit starting far past the samples",
         made("far-edit.m4a", Mp4Layout::sampleTableLast,
              [](const fs::path& f) { testing::setEditMediaTime(f, 0x7FFFFFFF); }),
         "its edit list presents none of its audio track's samples"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            AudioFileReader reader(c.file);
            EXPECT_EQ(c.reason, "") << "opened with " << reader.length() << " frames";
            const int64_t opened = reader.length();
            const auto channels = testing::readChannels(reader);
            EXPECT_EQ(static_cast<int64_t>(channels.at(0).size()), reader.length());
            EXPECT_EQ(reader.headerLengthOverruled(), c.endsEarly ? std::optional(opened) : std::nullopt);
            if (c.endsEarly) {
                // Half the presented stretch decodes.
                EXPECT_GE(reader.length(), opened / 2 - 1024);
                EXPECT_LE(reader.length(), opened / 2 + 1024);
                continue;
            }
            EXPECT_GE(reader.length(), toneFrames);
            EXPECT_LE(reader.length(), toneFrames + 2048);
        } catch (const AudioFileError& error) {
            EXPECT_EQ(error.localizedDescription(),
                      c.reason.empty() ? std::string("no error")
                                       : "Cannot open audio file " + c.file.string() + ": " + c.reason);
        }
    }
}

// As with any damaged file, the audio before the damage reads, and the read
// that reaches it fails and hands out nothing.
TEST(Mp4AudioFile, DamagedAudioDataFailsTheReadThatReachesIt) {
    Sources sources;
    const auto m4a =
        encodeMp4(sources.speech, sources.folder / "damaged.m4a", Mp4Codec::aac, Mp4Layout::sampleTableFirst);
    testing::damageMp4AudioData(m4a);

    AudioFileReader reader(m4a);
    auto buffer = PcmBuffer::make(reader.processingFormat(), 1000);
    int64_t read = 0;
    try {
        while (true) {
            reader.read(*buffer, 1000);
            ASSERT_GT(buffer->frameLength(), 0u) << "the damage went unnoticed";
            read += buffer->frameLength();
        }
    } catch (const AudioFileError& error) {
        EXPECT_NE(error.localizedDescription().find("Cannot read audio file: its audio does not decode"),
                  std::string::npos)
            << error.localizedDescription();
    }
    EXPECT_EQ(buffer->frameLength(), 0u);
    EXPECT_GT(read, 0);
    EXPECT_LT(read, reader.length());
    EXPECT_EQ(reader.framePosition(), read);
}

} // namespace
} // namespace platform::audio

namespace platform::audio {
namespace {

// An hour of AAC opened to see whether it lasts longer than a second and a
// half, as the launch's judge of recordings asks: the packets are read only
// until they show more than that, however the file is laid out or timed, so
// that the hour costs no more than its start.
TEST(Mp4AudioFile, ALongFileIsFoundTooLongWithoutBeingReadWhole) {
    TemporaryDirectory folder;
    const auto tone = folder / "tone.wav";
    testing::writeSoundFile(tone, testing::SoundFileKind::wav, 16000,
                            {platform::testing::sine(440, 16000, 160000, 0.4f)});
    const auto tenSeconds = encodeMp4(tone, folder / "ten.m4a", Mp4Codec::aac, Mp4Layout::sampleTableLast,
                                      {"-b:a", "24k"});
    struct Case {
        const char* name;
        Mp4Layout layout;
        std::function<void(const fs::path&)> change;
    };
    const Case cases[] = {
        {"sample table last", Mp4Layout::sampleTableLast, {}},
        {"sample table first", Mp4Layout::sampleTableFirst, {}},
        {"fragmented", Mp4Layout::fragmented, {}},
        {"fragments without durations", Mp4Layout::fragmented, testing::dropFragmentDurations},
        {"one tick a packet", Mp4Layout::sampleTableLast,
         [](const fs::path& file) { testing::setSampleDurations(file, 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto hour = testing::repeatMp4(tenSeconds, folder / "hour.m4a", 360, c.layout);
        if (c.change) c.change(hour);
        const auto size = fs::file_size(hour);
        const auto before = platform::testing::bytesReadSoFar();
        ASSERT_TRUE(before);
        try {
            AudioFileReader reader(hour, {1.5});
            ADD_FAILURE() << "opened with " << reader.length() << " frames";
        } catch (const AudioFileError& error) {
            EXPECT_EQ(error.kind(), AudioFileError::Kind::longerThanAllowed) << error.what();
        }
        const std::size_t read = *platform::testing::bytesReadSoFar() - *before;
        EXPECT_LT(read, size / 8) << "of " << size << " bytes";
    }
}

} // namespace
} // namespace platform::audio
