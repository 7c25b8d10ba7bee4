#include "Korvane/Diarizer/Offline/Segmentation/SegmentationWindowReader.h"

#include "Korvane/Audio/ArrayAudioSampleSource.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace korvane {
namespace {

TEST(SegmentationWindowReaderTest, ShiftedWindowsMatchFullReadsBitForBit) {
    // Odd values so that any misplaced sample shows; the recording ends
    // inside the last windows.
    std::vector<float> samples(1037);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.001f * static_cast<float>(i) + 0.5f;
    const ArrayAudioSampleSource source(samples);
    const std::int64_t chunk = 200;
    const std::int64_t step = 40;
    // Consecutive starts take the shifting path; the jump forces a full read.
    const std::vector<std::int64_t> starts = {0, 40, 80, 120, 400, 440, 480, 880, 920, 960, 1000};
    SegmentationWindowReader reader(source, chunk, step);
    for (const std::int64_t start : starts) {
        SCOPED_TRACE(start);
        std::vector<float> window(chunk, -1.0f);
        reader.populateWindow(window.data(), start);
        std::vector<float> expected(chunk, 0.0f);
        for (std::int64_t i = 0; i < chunk && start + i < static_cast<std::int64_t>(samples.size()); ++i)
            expected[static_cast<std::size_t>(i)] = samples[static_cast<std::size_t>(start + i)];
        EXPECT_EQ(std::memcmp(window.data(), expected.data(), chunk * sizeof(float)), 0);
    }
}

} // namespace
} // namespace korvane
