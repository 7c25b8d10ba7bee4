// The speech package from a program outside the tree, found as a CMake
// package: a short recording (a tone between two silences, written here as
// a 44.1 kHz stereo WAV file) converted to 16 kHz mono, and the tone found
// in it by the energy of the package's log-mel front end, the loud chunks
// joined into segments by its voice activity rules. No model is needed, so
// nothing is downloaded. The program prints the segment and fails when it
// is not where the tone is.
//
//   find_tone <scratch folder>
#include "Korvane/Audio/AudioConverter.h"
#include "Korvane/Audio/AudioMelSpectrogram.h"
#include "Korvane/VAD/VadSegmentationConfig.h"
#include "Korvane/VAD/VadSpeechSegmentation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <vector>

namespace {

constexpr int recordedRate = 44100;
constexpr double silenceSeconds = 1.0;
constexpr double toneSeconds = 1.0;

void writeLittleEndian(std::ofstream& file, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) file.put(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Silence, a 440 Hz tone at half scale, silence: 16-bit stereo PCM.
void writeRecording(const std::filesystem::path& path) {
    const auto silence = static_cast<std::uint32_t>(silenceSeconds * recordedRate);
    const auto tone = static_cast<std::uint32_t>(toneSeconds * recordedRate);
    const std::uint32_t frames = 2 * silence + tone;
    const std::uint32_t dataBytes = frames * 2 * 2;
    std::ofstream file(path, std::ios::binary);
    file.write("RIFF", 4);
    writeLittleEndian(file, 36 + dataBytes, 4);
    file.write("WAVEfmt ", 8);
    writeLittleEndian(file, 16, 4);
    writeLittleEndian(file, 1, 2); // PCM
    writeLittleEndian(file, 2, 2); // channels
    writeLittleEndian(file, recordedRate, 4);
    writeLittleEndian(file, recordedRate * 2 * 2, 4);
    writeLittleEndian(file, 2 * 2, 2);
    writeLittleEndian(file, 16, 2);
    file.write("data", 4);
    writeLittleEndian(file, dataBytes, 4);
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        double value = 0;
        if (frame >= silence && frame < silence + tone)
            value = 0.5 * std::sin(2 * std::numbers::pi * 440.0 * frame / recordedRate);
        const auto sample = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(value * 32767)));
        writeLittleEndian(file, sample, 2);
        writeLittleEndian(file, sample, 2);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <scratch folder>\n", argv[0]);
        return 64;
    }
    const std::filesystem::path recording = std::filesystem::path(argv[1]) / "tone.wav";
    writeRecording(recording);

    // Every recognizer of the package takes 16 kHz mono float samples.
    const korvane::AudioConverter converter;
    const std::vector<float> samples = converter.resampleAudioFile(recording);
    const double seconds = static_cast<double>(samples.size()) / korvane::VadSpeechSegmentation::sampleRate;
    std::printf("converted: %zu samples at 16 kHz mono (%.3f s)\n", samples.size(), seconds);
    if (std::abs(seconds - (2 * silenceSeconds + toneSeconds)) > 0.01) {
        std::fprintf(stderr, "the converted recording is %.3f s long\n", seconds);
        return 1;
    }

    // Each 10 ms frame's loudest mel band; a frame is loud well above the
    // front end's floor (the logarithm of 2^-24 for silence).
    auto frontEnd = korvane::AudioMelSpectrogram::makeStandard();
    const auto mel = frontEnd.computeFlatTransposed(samples, 0.0f);
    const int bands = static_cast<int>(mel.mel.size()) / std::max(mel.numFrames, 1);
    std::vector<bool> loud(static_cast<std::size_t>(mel.melLength));
    for (int frame = 0; frame < mel.melLength; ++frame) {
        const auto first = mel.mel.begin() + static_cast<std::ptrdiff_t>(frame) * bands;
        loud[static_cast<std::size_t>(frame)] = *std::max_element(first, first + bands) > -5.0f;
    }

    // The share of loud frames in each chunk of the voice activity rules,
    // taken as its speech probability.
    const std::int64_t chunk = korvane::VadSpeechSegmentation::chunkSize;
    const int hop = frontEnd.hopLength();
    std::vector<float> probabilities;
    for (std::int64_t start = 0; start < static_cast<std::int64_t>(samples.size()); start += chunk) {
        const auto firstFrame = static_cast<std::size_t>(start / hop);
        const auto endFrame = std::min(loud.size(), static_cast<std::size_t>((start + chunk) / hop));
        const auto count = std::count(loud.begin() + static_cast<std::ptrdiff_t>(std::min(firstFrame, endFrame)),
                                      loud.begin() + static_cast<std::ptrdiff_t>(endFrame), true);
        probabilities.push_back(endFrame > firstFrame ? static_cast<float>(count) / (endFrame - firstFrame) : 0.0f);
    }
    const auto segments = korvane::VadSpeechSegmentation::segmentSpeech(
        probabilities, static_cast<std::int64_t>(samples.size()), 0.5f, korvane::VadSegmentationConfig{});

    for (const auto& segment : segments) std::printf("tone: %.3f s to %.3f s\n", segment.startTime, segment.endTime);
    // The chunks are 0.256 s long and the segment is padded: its ends lie
    // within 0.3 s of the tone's.
    const bool found = segments.size() == 1 && std::abs(segments[0].startTime - silenceSeconds) < 0.3 &&
                       std::abs(segments[0].endTime - (silenceSeconds + toneSeconds)) < 0.3;
    if (!found) {
        std::fprintf(stderr, "expected one segment from about %.1f s to %.1f s\n", silenceSeconds,
                     silenceSeconds + toneSeconds);
        return 1;
    }
    return 0;
}
