#pragma once

#include "platform/audio/AudioFileReader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace platform::audio::testing {

// The frames the reader has left, one list per channel.
inline std::vector<std::vector<float>> readChannels(AudioFileReader& reader) {
    std::vector<std::vector<float>> channels(reader.processingFormat().channelCount);
    auto buffer = PcmBuffer::make(reader.processingFormat(), 1000);
    while (true) {
        reader.read(*buffer, 1000);
        if (buffer->frameLength() == 0) break;
        for (uint32_t c = 0; c < channels.size(); ++c) {
            const float* data = buffer->floatChannelData(c);
            channels[c].insert(channels[c].end(), data, data + buffer->frameLength());
        }
    }
    return channels;
}

// The whole file, which must give the length it gave at opening.
inline std::vector<std::vector<float>> readAll(const std::filesystem::path& path) {
    AudioFileReader reader(path);
    auto channels = readChannels(reader);
    EXPECT_EQ(reader.framePosition(), reader.length());
    EXPECT_EQ(static_cast<int64_t>(channels.at(0).size()), reader.length());
    return channels;
}

} // namespace platform::audio::testing
