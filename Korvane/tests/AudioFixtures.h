#pragma once

// Audio files and buffers made by the tests themselves.

#include "platform/audio/AudioFileWriter.h"
#include "platform/audio/PcmBuffer.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvane::testing {

// Writes `channels` (all the same length) to a file whose container follows
// the extension, stored as `stored`, in pieces of at most one second.
inline void writeAudioFile(const std::filesystem::path& path, double sampleRate,
                           const std::vector<std::vector<float>>& channels,
                           platform::audio::CommonFormat stored = platform::audio::CommonFormat::pcmInt16) {
    using namespace platform::audio;
    const auto channelCount = static_cast<uint32_t>(channels.size());
    AudioFileWriter writer(path, {stored, sampleRate, channelCount}, CommonFormat::pcmFloat32, false);
    const size_t frames = channels.empty() ? 0 : channels[0].size();
    const auto piece = static_cast<uint32_t>(std::max(1.0, sampleRate));
    auto buffer = PcmBuffer::make(AudioFormat::standard(sampleRate, channelCount), piece);
    for (size_t start = 0; start < frames; start += piece) {
        const auto count = static_cast<uint32_t>(std::min<size_t>(piece, frames - start));
        for (uint32_t c = 0; c < channelCount; ++c) {
            std::copy_n(channels[c].begin() + static_cast<std::ptrdiff_t>(start), count, buffer->floatChannelData(c));
        }
        buffer->setFrameLength(count);
        writer.write(*buffer);
    }
}

inline std::vector<uint8_t> readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Overwrites a FLAC file with zeros from the start of its frame `frameNumber`
// (fixed-size blocks of 4096 samples) to the end, so the decoder loses sync
// there and reading fails at that point.
inline void damageFlacFromFrame(const std::filesystem::path& path, uint8_t frameNumber) {
    auto bytes = readBytes(path);
    for (size_t i = 4; i + 5 < bytes.size(); ++i) {
        // Frame header: sync code 0xFFF8, two bytes of sizes, then the frame
        // number (a single byte below 128).
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xF8 && bytes[i + 4] == frameNumber) {
            std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(i), bytes.end(), 0);
            writeBytes(path, bytes);
            return;
        }
    }
    throw std::runtime_error("no FLAC frame " + std::to_string(frameNumber) + " in " + path.string());
}

// `count` 16-bit little-endian samples, sample i being (i + seed) * 3.
inline std::vector<uint8_t> pcm16Samples(size_t count, size_t seed = 0) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < count; ++i) {
        const auto value = static_cast<uint16_t>((i + seed) * 3);
        out.push_back(static_cast<uint8_t>(value));
        out.push_back(static_cast<uint8_t>(value >> 8));
    }
    return out;
}

// What pcm16Samples holds, as the readers give it.
inline std::vector<float> pcm16Values(size_t count, size_t seed = 0) {
    std::vector<float> values;
    for (size_t i = 0; i < count; ++i) {
        values.push_back(static_cast<float>(static_cast<int16_t>(static_cast<uint16_t>((i + seed) * 3))) / 32768.0f);
    }
    return values;
}

// A signal that survives 16-bit storage: distinct, non-repeating values.
inline std::vector<float> ramp(size_t frames, int seed = 0) {
    std::vector<float> samples(frames);
    for (size_t i = 0; i < frames; ++i) {
        samples[i] = static_cast<float>(static_cast<int>((i * 37 + static_cast<size_t>(seed) * 1000) % 20000) - 10000) /
                     32768.0f;
    }
    return samples;
}

// Noise uniform in [-0.5, 0.5), the same for the same seed.
inline std::vector<float> noise(std::size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> distribution(-0.5f, 0.5f);
    std::vector<float> samples(count);
    for (float& sample : samples) sample = distribution(generator);
    return samples;
}

} // namespace korvane::testing
