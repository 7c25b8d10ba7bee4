// Voice cloning with a scripted Mimi encoder whose conditioning frames are
// the clip's own samples, and the cloned-voice files.

#include "Korvane/TTS/PocketTTS/PocketTTSError.h"
#include "Korvane/TTS/PocketTTS/PocketTtsVoiceCloner.h"
#include "Korvane/TTS/PocketTTS/testing/PocketTtsTestSupport.h"
#include "Korvane/TTS/PocketTTS/testing/MilProgramText.h"
#include "Korvane/TTS/PocketTTS/testing/PocketTtsTestFiles.h"
#include "Korvane/TTS/PocketTTS/testing/PocketTtsTestModels.h"
#include "Korvane/Audio/AudioWAV.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/coreml/testing/TestBundleWriter.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cmath>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace pockettts::testing;
using Cloner = PocketTtsVoiceCloner;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

// Samples that Float16 holds exactly.
std::vector<float> clip(std::size_t count) {
    // The values climb from -0.5 to 31/64 and repeat every 64 samples. The index is cast to int
    // before 32 is taken away, since the unsigned type would wrap below zero.
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<float>(static_cast<int>(i % 64) - 32) / 64.0f;
    return samples;
}

// The folder is declared first because members are initialised in order and the encoder is written
// into it. Destruction runs in reverse, so the model goes before its files.
class PocketTtsVoiceClonerTest : public ::testing::Test {
protected:
    platform::testing::TemporaryDirectory folder;
    MLModel encoder{FixturePack::writeMimiEncoder(folder.path(), "mimi_encoderv2")};
};

// The ten-second input of 240000 samples gives 125 frames, or 1920 samples a frame. One second is
// 24000 / 1920 = 12.5 frames, and the started one counts, which makes 13.
TEST_F(PocketTtsVoiceClonerTest, OneFramePerStartedFrameOfRealAudioUpToTenSeconds) {
    auto voice = Cloner::cloneVoice(clip(24000), encoder, std::nullopt);
    EXPECT_EQ(voice.promptLength, 13);
    EXPECT_EQ(voice.audioPrompt.size(), 13u * 1024);
    EXPECT_EQ(voice.cacheSnapshot, nullptr);
    // The scripted encoder passes samples through, so 13 frames of 1024 values equal the first
    // 13312 samples of the clip.
    EXPECT_EQ(std::vector<float>(voice.audioPrompt.begin(), voice.audioPrompt.end()),
              std::vector<float>(clip(13 * 1024)));
    // One sample short of a second is refused, though the message rounds the length to 1.0s. The
    // next case, 23040 samples, is exactly 12 frames, so whole frames do not make up for a short
    // clip.
    EXPECT_EQ(failureText([&] { Cloner::cloneVoice(clip(23999), encoder, std::nullopt); }),
              "Processing failed: Audio too short for voice cloning: 1.0s (minimum 1.0s required)");
    EXPECT_EQ(failureText([&] { Cloner::cloneVoice(clip(23040), encoder, std::nullopt); }),
              "Processing failed: Audio too short for voice cloning: 1.0s (minimum 1.0s required)");

    // The 15 seconds are cut to the encoder's 240000 samples. The message gives the count after
    // the cut but the duration before it.
    auto capture = platform::log::testing::captureJournal([&] { Cloner::cloneVoice(clip(360000), encoder, std::nullopt); });
    // The capture can come back empty, in which case the messages go unchecked; the frame count is
    // therefore tested again below without it.
    if (capture) {
        EXPECT_EQ(journalMessages(*capture, "PocketTtsVoiceCloner"),
                  (std::vector<std::string>{"Encoding 240000 samples (15.0s) padded/truncated to 240000",
                                            "Encoded to 125 frames, using 125"}));
    }
    EXPECT_EQ(Cloner::cloneVoice(clip(360000), encoder, std::nullopt).promptLength, 125);
}

TEST_F(PocketTtsVoiceClonerTest, HalfPrecisionAndStridedOutputsGiveTheSameConditioning) {
    // This encoder keeps the first 125 * 1024 samples, shapes them into frames and casts them to
    // half precision. Because clip() values survive that cast exactly, the two prompts can be
    // compared for equality.
    MilFunction half;
    half.input(fp32({1, 1, 240000}), "audio")
        .constant(int32({3}), "head_begin", ints({0, 0, 0}))
        .constant(int32({3}), "head_size", ints({1, 1, 125 * 1024}))
        .constant(int32({3}), "frames_shape", ints({1, 125, 1024}))
        .op(fp32({1, 1, 125 * 1024}), "head", "slice_by_size(begin = head_begin, size = head_size, x = audio)")
        .op(fp32({1, 125, 1024}), "frames", "reshape(shape = frames_shape, x = head)")
        .op(fp16({1, 125, 1024}), "conditioning", "cast(dtype = string(\"fp16\"), x = frames)")
        .output("conditioning");
    MLModel halfEncoder(platform::coreml::testing::TestBundleWriter(programText({half})).write(folder.path(), "half"));
    EXPECT_EQ(Cloner::cloneVoice(clip(48000), halfEncoder, std::nullopt).audioPrompt,
              Cloner::cloneVoice(clip(48000), encoder, std::nullopt).audioPrompt);

    // Two frames of four values stored with padding between frames and
    // elements.
    std::vector<float> storage(2 * 16, -1.0f);
    // Value e of frame f sits at 16f + 2e, matching the strides below: the last one, 13, is at 16
    // + 6 = 22.
    for (int f = 0; f < 2; ++f)
        for (int e = 0; e < 4; ++e) storage[static_cast<std::size_t>(f * 16 + e * 2)] = static_cast<float>(f * 10 + e);
    MLMultiArray strided(storage.data(), {1, 2, 4}, MLMultiArrayDataType::float32, {32, 16, 2});
    EXPECT_EQ(Cloner::extractConditioning(strided, 2, 4), (std::vector<float>{0, 1, 2, 3, 10, 11, 12, 13}));
}

TEST_F(PocketTtsVoiceClonerTest, AProjectionMapsThroughTheLatentSpace) {
    // recover: 1024 x 32 picking encoder value d into latent d % 32 when d < 32;
    // target: 1024 x 32 sending latent l to output l.
    Cloner::SpeakerProjection projection;
    // Both matrices are stored row by row, 1024 rows of 32, hence 32768 values and the index row *
    // 32 + column. The factor 2 sets the projected result apart from a plain copy.
    projection.encoderRecoverPinv.assign(32768, 0.0f);
    projection.targetProj.assign(32768, 0.0f);
    for (int d = 0; d < 32; ++d) projection.encoderRecoverPinv[static_cast<std::size_t>(d * 32 + d)] = 2.0f;
    for (int l = 0; l < 32; ++l) projection.targetProj[static_cast<std::size_t>(l * 32 + l)] = 1.0f;
    const auto plain = Cloner::cloneVoice(clip(24000), encoder, std::nullopt);
    const auto projected = Cloner::cloneVoice(clip(24000), encoder, projection);
    ASSERT_EQ(projected.audioPrompt.size(), plain.audioPrompt.size());
    // Index 1024 + 5 is in the second frame, so the projection must run for each frame and not
    // just the first: -27/64 becomes -54/64.
    EXPECT_EQ(projected.audioPrompt[1024 + 5], 2.0f * plain.audioPrompt[1024 + 5]);
    // No latent feeds output 40. The plain prompt holds 0.125 there, so the zero comes from the
    // projection and not from the input.
    EXPECT_EQ(projected.audioPrompt[1024 + 40], 0.0f);
}

// A voice file is the bare floats with no header, so its length alone must tell the frame count: 4
// * 1024 = 4096 bytes a frame.
TEST_F(PocketTtsVoiceClonerTest, VoiceFilesHoldWholeFramesOfFloats) {
    auto voice = Cloner::cloneVoice(clip(30000), encoder, std::nullopt);
    const fs::path file = folder.path() / "voice.bin";
    Cloner::saveVoice(voice, file);
    EXPECT_EQ(fs::file_size(file), voice.audioPrompt.size() * 4);
    auto loaded = Cloner::loadVoice(file);
    EXPECT_EQ(loaded.audioPrompt, voice.audioPrompt);
    EXPECT_EQ(loaded.promptLength, voice.promptLength);

    struct Case {
        std::size_t bytes;
        std::string failure;
        // Failing cases leave this at 0, as they are compared by message.
        std::int64_t frames = 0;
    };
    // The size is first taken down to whole floats: 4097 bytes are 1024 floats and load as one
    // frame, while 4100 are 1025 floats and fail. Zero bytes divide evenly but are refused too,
    // and the upper limit is the 125 frames that cloning can produce.
    for (const Case& c : std::vector<Case>{
             {4096, "", 1},
             {4097, "", 1},
             {125 * 4096, "", 125},
             {4100, "Processing failed: Invalid voice file size: 4100 bytes (not divisible by embedding dim 1024)"},
             {0, "Processing failed: Invalid voice file size: 0 bytes (not divisible by embedding dim 1024)"},
             {126 * 4096, "Processing failed: Voice file too large: 126 frames (max 125)"}}) {
        writeBytes(file, std::string(c.bytes, '\0'));
        if (c.failure.empty()) EXPECT_EQ(Cloner::loadVoice(file).promptLength, c.frames) << c.bytes;
        else EXPECT_EQ(failureText([&] { Cloner::loadVoice(file); }), c.failure);
    }
}

TEST_F(PocketTtsVoiceClonerTest, AudioFilesAreReadAt24kHzMono) {
    const fs::path wav = folder.path() / "clip.wav";
    // The samples last two seconds at 48 kHz, so halving the rate should leave about 48000.
    const auto bytes = AudioWAV::data(std::vector<float>(96000, 0.25f), 48000, false);
    writeBytes(wav, std::string(bytes.begin(), bytes.end()));
    const auto samples = Cloner::loadAudio(wav);
    // The tolerance allows for a resampler that yields a few samples more or fewer at the ends.
    EXPECT_NEAR(static_cast<double>(samples.size()), 48000.0, 50.0);
    EXPECT_EQ(Cloner::cloneVoice(wav, encoder, std::nullopt).promptLength, 25);
    writeBytes(folder.path() / "broken.wav", "RIFF");
    // Only the start of the message is compared, since what follows the prefix is the detail of
    // the particular failure.
    EXPECT_TRUE(failureText([&] { Cloner::loadAudio(folder.path() / "broken.wav"); })
                    .starts_with("Processing failed: Failed to load audio file: "));
}

} // namespace
} // namespace korvane
