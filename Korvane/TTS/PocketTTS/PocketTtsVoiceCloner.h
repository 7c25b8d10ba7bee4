#pragma once

#include "Korvane/Shared/AppLogger.h"
#include "Korvane/TTS/PocketTTS/PocketTtsVoiceData.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace platform::coreml {
class MLModel;
class MLMultiArray;
} // namespace platform::coreml

namespace korvane {

// Makes PocketTTS voices from short recordings of a speaker and keeps them
// in files. Stateless; every failure is thrown (PocketTTSError, or the
// platform's errors of the model and the file system).
struct PocketTtsVoiceCloner {
    PocketTtsVoiceCloner() = delete;

    static constexpr std::int64_t sampleRate = 24000;
    // Samples per conditioning frame (80 ms).
    static constexpr std::int64_t frameSize = 1920;
    // The encoder's fixed input (10 s).
    static constexpr std::int64_t encoderInputSamples = 240000;
    static constexpr std::int64_t maxVoiceFrames = 125;
    static constexpr double minDurationSeconds = 1.0;
    static constexpr double maxDurationSeconds = 10.0;

    // Maps a shared encoder's output into a pack's conditioning space: two
    // 1024 x 32 row-major matrices of 32768 values each.
    struct SpeakerProjection {
        std::vector<float> encoderRecoverPinv;
        std::vector<float> targetProj;
    };

    // Category "PocketTtsVoiceCloner".
    static const AppLogger& logger();

    // A file's samples as 24 kHz mono floats.
    static std::vector<float> loadAudio(const std::filesystem::path& url);
    // A voice from at least 1 s of 24 kHz mono samples (only the first 10 s
    // count): one conditioning frame per 1920 samples of real audio from the
    // Mimi encoder ("audio" [1, 1, 240000] in, "conditioning" [1, T, 1024]
    // out), projected when a projection is given.
    static PocketTtsVoiceData cloneVoice(std::span<const float> samples, const platform::coreml::MLModel& encoder,
                                         const std::optional<SpeakerProjection>& projection);
    static PocketTtsVoiceData cloneVoice(const std::filesystem::path& audioFile,
                                         const platform::coreml::MLModel& encoder,
                                         const std::optional<SpeakerProjection>& projection);

    // Cloned-voice files: the prompt's values as little-endian floats, 1024
    // a frame, nothing else; 1 to 125 frames.
    static void saveVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& url);
    static PocketTtsVoiceData loadVoice(const std::filesystem::path& url);

    // `frames` rows of `width` values of batch 0 of a [1, T, width] array,
    // whatever its element type and strides.
    static std::vector<float> extractConditioning(const platform::coreml::MLMultiArray& array, std::int64_t frames,
                                                  std::int64_t width);

private:
    static std::vector<float> reproject(const std::vector<float>& conditioning, std::int64_t frames,
                                        const SpeakerProjection& projection);
};

} // namespace korvane
