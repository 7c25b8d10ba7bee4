#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Tiny preprocessor and encoder bundles for driving the recognizer through
// the real ML-program runtime. Their encoder frames tell a scripted joint
// (ScriptedJoint) not only the frame index but also what the front end was
// given, so a test can script different answers for each inference pass.
//
// The preprocessor hands on the declared audio length and whether the audio
// holds sound as the value of every mel element (length, plus 0.5 for
// sound); its "mel_length" is length / 160 + 1, as a real 10 ms hop gives.
// The encoder reports (mel_length + 7) / 8 encoder frames; frame t holds
// t + 200 × code in every value, the code's bits being the flags of
// FrontEndFrame.
namespace korvane::testing {

// What one encoder frame value says.
struct FrontEndFrame {
    // Frame index within the window.
    std::int64_t t = 0;
    // The encoder was told every mel frame of its input is valid.
    bool melLengthFull = false;
    // The declared audio length is the front end's `trimmedAudioLength`.
    bool trimmedLength = false;
    // The declared audio length is the whole sample array.
    bool wholeWindow = false;
    // Some sample reaches 0.01 in magnitude.
    bool sound = false;
    // The encoder is a ladder function (ScriptedEncoder::isLadderFunction).
    bool ladder = false;

    bool operator==(const FrontEndFrame&) const = default;
};

// Frame values a scripted joint must cover (ScriptedJoint::frames).
inline constexpr std::int64_t frontEndFrameValues = 32 * 200;

FrontEndFrame frontEndFrame(std::int64_t frameValue);

// "audio_signal" [1, windowSamples] Float32 and "audio_length" [1] Int32 in;
// "mel" [1, melBins, windowSamples / 160 + 1] and "mel_length" [1] out, or,
// when fused, "encoder" and "encoder_length" as the scripted encoder gives
// them (without the mel-length flag).
struct ScriptedPreprocessor {
    std::int64_t windowSamples = 240000;
    std::int64_t melBins = 80;
    bool fused = false;
    // Width of the fused encoder frames.
    std::int64_t encoderHiddenSize = 512;
    // -1 matches no length.
    std::int64_t trimmedAudioLength = -1;

    std::filesystem::path write(const std::filesystem::path& folder, std::string_view name = "Preprocessor") const;
};

// "mel" [1, melBins, melFrames] Float32 and "mel_length" [1] Int32 in;
// "encoder" [1, hiddenSize, (melFrames + 7) / 8] and "encoder_length" [1]
// out.
struct ScriptedEncoder {
    std::int64_t melFrames = 1501;
    std::int64_t melBins = 80;
    std::int64_t hiddenSize = 1024;
    std::int64_t windowSamples = 240000;
    std::int64_t trimmedAudioLength = -1;
    bool isLadderFunction = false;
    // Further [1] Int32 inputs the encoder declares and ignores.
    std::vector<std::string> extraInputs;
    bool omitEncoderOutput = false;
    bool omitEncoderLength = false;
    // The frames leave through a linear layer whose weight is an int8
    // identity with a scale of 1 per row (an int8 weight a runtime may
    // multiply in int8), rounded to whole numbers: the same frames, as long
    // as the product is right to within half a unit.
    bool throughInt8Product = false;

    std::filesystem::path write(const std::filesystem::path& folder, std::string_view name = "Encoder") const;
};

} // namespace korvane::testing
