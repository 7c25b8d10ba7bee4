#pragma once

#include <cstdint>
#include <string_view>

namespace korvane {

// The fixed geometry of the Nemotron 3.5 Transcribe Lite models: a 10 ms
// log-mel front end, an encoder that stacks 8 mel frames into one 80 ms
// frame of 1280 channels, and a CTC head that emits two ids per encoder
// frame. Windows keep only their core; the context on either side lets the
// models see past the cut.
struct NemotronTranscribeLiteConfig {
    NemotronTranscribeLiteConfig() = delete;

    static constexpr std::int64_t sampleRate = 16000;
    static constexpr std::int64_t hopLength = 160;
    static constexpr std::int64_t nFFT = 512;
    static constexpr std::int64_t winLength = 400;
    static constexpr std::int64_t nMels = 128;
    static constexpr std::int64_t stack = 8;
    static constexpr std::int64_t coreMelFrames = 4000;
    static constexpr std::int64_t contextMelFrames = 400;
    static constexpr std::int64_t windowMelFrames = 4800;
    static constexpr std::int64_t coreEncoderFrames = 500;
    static constexpr std::int64_t contextEncoderFrames = 50;
    static constexpr std::int64_t windowEncoderFrames = 600;
    static constexpr std::int64_t encoderChannels = 1280;
    static constexpr double encoderFrameSeconds = 0.08;
    static constexpr double ctcFrameSeconds = 0.04;
    static constexpr std::int64_t blankId = 23862;
    static constexpr std::string_view wordStart = "\u2581";
    static constexpr float speakerActivityThreshold = 0.5f;
    static constexpr std::int64_t minSpeakerFrames = 25;
    static constexpr std::int64_t speakerSearchFrames = 12;

    // Entries of the vocabulary (the blank id is one past the last) and
    // values of the mel tables.
    static constexpr std::int64_t vocabularySize = 23862;
    static constexpr std::int64_t melWindowValues = 400;
    static constexpr std::int64_t melFilterbankValues = 32896;
};

} // namespace korvane
