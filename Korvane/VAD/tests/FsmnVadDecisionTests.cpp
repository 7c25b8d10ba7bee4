/*
 * Runs a table of frame sequences through decide and compares the returned segments exactly. Each
 * value is the silence probability of one 10 ms frame, so low values mean speech and 15 speech
 * frames from the start give 0 to 150 ms.
 */
#include "Korvane/VAD/FsmnVadDecision.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using korvane::FsmnVadSegment;
using korvane::FsmnVadDecision::decide;

namespace {

constexpr float speech = 0.05f;
constexpr float quiet = 0.9f;

std::vector<float> frames(std::initializer_list<std::pair<int, float>> pieces) {
    std::vector<float> values;
    for (const auto& [count, value] : pieces) values.insert(values.end(), count, value);
    return values;
}

TEST(FsmnVadDecisionTest, SegmentsInMilliseconds) {
    std::vector<float> alternating;
    // Half of the 400 frames are speech, but no run is longer than one frame, and the expected
    // list is empty.
    for (int i = 0; i < 400; ++i) alternating.push_back(i % 2 == 0 ? speech : quiet);
    // Expected segments may overlap: after the cut at 60000 ms the next one starts at 59660, 340
    // ms before the first ends.
    const struct {
        std::string name;
        std::vector<float> silence;
        std::vector<FsmnVadSegment> expected;
    } cases[] = {
        {"14 speech frames", frames({{14, speech}}), {}},
        {"15 speech frames", frames({{15, speech}}), {{0, 150}}},
        {"closed at the end of the audio", frames({{100, speech}}), {{0, 1000}}},
        {"looks back 35 frames, ends 70 frames back",
         frames({{300, quiet}, {200, speech}, {300, quiet}}),
         {{2790, 5130}}},
        {"silence of 79 frames ends the segment",
         frames({{200, speech}, {79, quiet}, {50, speech}}),
         {{0, 2130}, {2580, 3290}}},
        {"cut at 6000 frames", frames({{7000, speech}}), {{0, 60000}, {59660, 70000}}},
        {"alternating frames", alternating, {}},
        {"0.2 is speech", frames({{15, 0.2f}}), {{0, 150}}},
        {"just above 0.2 is not", frames({{15, 0.2001f}}), {}},
        {"no frames", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decide(c.silence), c.expected);
    }
}

} // namespace
