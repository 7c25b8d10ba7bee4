#pragma once

// The three roads an audio file takes into the recognizers: the converter,
// the disk-backed source and the platform reader itself. Each road runs in
// a child, so that a crash or a runaway allocation fails one case instead of
// the test program, and the child's peak resident memory shows what reading
// the file cost.

#include "platform/audio/AudioFileReader.h"
#include "platform/testing/TemporaryDirectory.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace korvane::testing {

// What a file may cost beyond the samples it gives.
constexpr int64_t roadMemoryAllowance = 300LL << 20;

enum class Road { converter, diskBacked, reader };
constexpr Road allRoads[] = {Road::converter, Road::diskBacked, Road::reader};

const char* nameOf(Road road);

struct RoadOutcome {
    // The child reported back: it neither crashed nor was killed.
    bool finished = false;
    // The child was killed at the time limit it was given.
    bool timedOut = false;
    // Empty on success, else the error's type and description.
    std::string error;
    // The result (the reader: its first channel, up to a read error).
    std::vector<float> samples;
    // The reader's length once read; -1 on the other roads.
    int64_t length = -1;
    bool lengthWasCounted = false;
    int64_t peakGrowth = 0;
    // What the road wrote to standard error (the package's log).
    std::string log;
};

// Reads `file` through `road` in a child (the converter and the disk-backed
// source at 16 kHz), to no more than `maximumDuration` seconds; a child that
// has not ended within `timeLimit` (as the build allows it; none where 0)
// is killed.
RoadOutcome runRoad(Road road, const std::filesystem::path& file,
                    double maximumDuration = platform::audio::defaultMaximumAudioFileDuration,
                    std::chrono::milliseconds timeLimit = {});

// Ran to its end in the child, within the allowance beyond its samples (the
// disk-backed road holds them twice: mapped and copied out).
void expectBounded(Road road, const RoadOutcome& outcome, const std::string& label);

// Refused on every road with the reader's own reason: AudioFileError from
// the reader and the converter, AudioSourceError carrying it from the
// factory.
void expectRefused(const std::filesystem::path& file, const std::string& reason);

bool allFinite(const std::vector<float>& samples);

// A 16-bit mono WAV at 16 kHz that ffmpeg turns into an M4A file.
std::filesystem::path mp4Source(const platform::testing::TemporaryDirectory& folder, size_t frames);

} // namespace korvane::testing
