/*
 * Runs one way of reading an audio file inside a child process and checks what comes back against
 * a memory budget or an expected refusal. The child's variables are lost when it ends, so its
 * figures, samples, error text and log travel through a binary report file in a scratch folder.
 * The parent reads that file only after an exit status of 0, in the same field order as the child
 * wrote it. The expectation helpers build on that outcome, and a child that crashed, ran out of
 * time or left a short report shows up as unfinished.
 */
#include "AudioRoadHarness.h"

#include "Korvane/Audio/AudioConverter.h"
#include "Korvane/Audio/AudioSourceError.h"
#include "Korvane/Audio/AudioSourceFactory.h"
#include "Korvane/Error.h"

#include "StandardStreamCapture.h"
#include "platform/audio/AudioFileError.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/audio/PcmBuffer.h"
#include "platform/audio/testing/SoundFiles.h"
#include "platform/foundation/ProcessMemoryUsage.h"
#include "platform/testing/AudioSignals.h"
#include "platform/testing/ChildProcess.h"

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with a macro and Clang through __has_feature. The Clang test is
// nested because a compiler without __has_feature could not parse it in the same condition.
#define VELMORA_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMORA_UNDER_ASAN 1
#endif
#endif

namespace korvane::testing {

namespace fs = std::filesystem;
using platform::audio::AudioFileReader;
using platform::audio::testing::SoundFileKind;
using platform::audio::testing::writeSoundFile;
using platform::testing::TemporaryDirectory;

namespace {

// The byte count goes first, so text with line breaks or zero bytes survives and a second string
// can follow directly.
void writeString(std::ofstream& out, const std::string& text) {
    const auto size = static_cast<int64_t>(text.size());
    out.write(reinterpret_cast<const char*>(&size), sizeof size);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string readString(std::ifstream& in) {
    int64_t size = 0;
    in.read(reinterpret_cast<char*>(&size), sizeof size);
    // A negative count becomes an empty string; cast straight to size_t it would ask for an
    // enormous allocation. A failed read of the count also gives an empty string and leaves the
    // stream failed, which runRoad checks at the end.
    std::string text(static_cast<size_t>(std::max<int64_t>(size, 0)), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    return text;
}

// Outside AddressSanitizer (which reserves terabytes of address space) the
// child may map 2 GiB more than it has, so that a fault of old cannot take
// the machine's memory with it: the allocation fails instead.
void limitAddressSpace() {
#ifndef VELMORA_UNDER_ASAN
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The label is 7 characters long, strtoull skips the blanks after it, and the figure is in
        // kB. With 100000 kB mapped, the limit is 102,400,000 + 2,147,483,648 = 2,249,883,648
        // bytes. Where the status file cannot be opened, the loop never runs and no limit is set.
        if (line.rfind("VmSize:", 0) == 0) {
            const rlim_t current = std::strtoull(line.c_str() + 7, nullptr, 10) * 1024;
            const rlimit limit{current + (rlim_t{2} << 30), current + (rlim_t{2} << 30)};
            ::setrlimit(RLIMIT_AS, &limit);
        }
    }
#endif
}

// Channel 0 to the end into `samples`, which keeps what came before a
// read error.
void readAllOfChannelZero(AudioFileReader& reader, std::vector<float>& samples) {
    auto buffer = platform::audio::PcmBuffer::make(reader.processingFormat(), 4096);
    while (true) {
        reader.read(*buffer, 4096);
        // An empty buffer marks the end of the file. A read error leaves by exception instead,
        // with the earlier blocks already appended to the caller's vector.
        if (buffer->frameLength() == 0) return;
        samples.insert(samples.end(), buffer->floatChannelData(0), buffer->floatChannelData(0) + buffer->frameLength());
    }
}

} // namespace

const char* nameOf(Road road) {
    switch (road) {
    case Road::converter:
        return "resampleAudioFile";
    case Road::diskBacked:
        return "makeDiskBackedSource";
    case Road::reader:
        return "AudioFileReader";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a new road is not named.
    return "";
}

RoadOutcome runRoad(Road road, const fs::path& file, double maximumDuration, std::chrono::milliseconds timeLimit) {
    const platform::audio::AudioFileReadOptions options{maximumDuration};
    // Lives in the parent until the report has been read, and also takes the temporary files that
    // the road places by TMPDIR.
    TemporaryDirectory scratch;
    const fs::path report = scratch / "outcome";
    const std::function<int()> body = [&] {
        ::setenv("TMPDIR", scratch.path().c_str(), 1);
        limitAddressSpace();
        StandardStreamCapture capture(STDERR_FILENO);
        std::string error;
        std::vector<float> samples;
        int64_t length = -1;
        bool counted = false;
        // The peak is reset and the starting size taken just before the road runs, so memory used
        // earlier in the process is not charged to it.
        platform::foundation::resetPeakResidentMemory();
        const auto before = platform::foundation::queryProcessMemoryUsage();
        try {
            switch (road) {
            case Road::converter:
                samples = AudioConverter().resampleAudioFile(file, options);
                break;
            case Road::diskBacked: {
                auto made = AudioSourceFactory().makeDiskBackedSource(file, 16000, options);
                // The samples are copied out before cleanup, so the mapping and the copy exist
                // together; expectBounded allows for both.
                samples.resize(static_cast<size_t>(made.source.sampleCount()));
                made.source.copySamples(samples.data(), 0, made.source.sampleCount());
                made.source.cleanup();
                break;
            }
            case Road::reader: {
                AudioFileReader reader(file, options);
                counted = reader.lengthWasCounted();
                // Read errors are caught here, inside the reader's scope, so that its length is
                // still recorded with the samples read so far. An error from the constructor goes
                // to the outer handlers and leaves the length at -1.
                try {
                    readAllOfChannelZero(reader, samples);
                } catch (const platform::audio::AudioFileError& failure) {
                    error = std::string("AudioFileError: ") + failure.what();
                }
                length = reader.length();
                break;
            }
            }
        } catch (const platform::audio::AudioFileError& failure) {
            error = std::string("AudioFileError: ") + failure.what();
        } catch (const AudioSourceError& failure) {
            error = "AudioSourceError: " + failure.localizedDescription();
        } catch (const Error& failure) {
            error = std::string(failure.typeName()) + ": " + failure.what();
        } catch (const std::exception& failure) {
            // Also takes std::bad_alloc, so an allocation stopped by the address space limit is
            // reported as an error with this prefix, not as a crash.
            error = std::string("std::exception: ") + failure.what();
        }
        const auto after = platform::foundation::queryProcessMemoryUsage();
        const std::string log = capture.finish();
        std::ofstream out(report, std::ios::binary);
        // If either memory query failed, the growth is the largest int64_t, which no budget
        // admits, so a missing measurement cannot pass as a small one.
        const int64_t numbers[4] = {before && after ? static_cast<int64_t>(after->peakResidentBytes) -
                                                          static_cast<int64_t>(before->residentBytes)
                                                    : std::numeric_limits<int64_t>::max(),
                                    length, counted ? 1 : 0, static_cast<int64_t>(samples.size())};
        out.write(reinterpret_cast<const char*>(numbers), sizeof numbers);
        out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
        writeString(out, error);
        writeString(out, log);
        return out ? 0 : 3;
    };
    RoadOutcome outcome;
    const std::optional<int> status = timeLimit.count() > 0 ? platform::testing::runInChildWithin(timeLimit, body)
                                                            : std::optional<int>(platform::testing::runInChild(body));
    outcome.timedOut = !status;
    // An empty status, meaning the time limit struck, also compares unequal to 0, so both a
    // timeout and a failed child return here with finished still false.
    if (status != 0) return outcome;
    std::ifstream in(report, std::ios::binary);
    int64_t numbers[4] = {};
    in.read(reinterpret_cast<char*>(numbers), sizeof numbers);
    outcome.peakGrowth = numbers[0];
    outcome.length = numbers[1];
    outcome.lengthWasCounted = numbers[2] != 0;
    outcome.samples.resize(static_cast<size_t>(numbers[3]));
    in.read(reinterpret_cast<char*>(outcome.samples.data()), static_cast<std::streamsize>(outcome.samples.size() * 4));
    outcome.error = readString(in);
    outcome.log = readString(in);
    // The stream stays failed after any short read, so this one check covers the figures, the
    // samples and both strings.
    outcome.finished = static_cast<bool>(in);
    return outcome;
}

void expectBounded(Road road, const RoadOutcome& outcome, const std::string& label) {
    // A failed ASSERT leaves only this function; the caller carries on with its own checks.
    ASSERT_TRUE(outcome.finished) << label << " via " << nameOf(road) << " crashed or was killed";
    // Ten minutes at 16 kHz are 9,600,000 samples or 38,400,000 bytes. The disk-backed road counts
    // them twice, 76,800,000, and with the allowance of 314,572,800 its growth must stay below
    // 391,372,800 bytes.
    const int64_t copies = road == Road::diskBacked ? 2 : 1;
    const int64_t samplesBytes = copies * static_cast<int64_t>(outcome.samples.size() * sizeof(float));
    EXPECT_LT(outcome.peakGrowth - samplesBytes, roadMemoryAllowance)
        << label << " via " << nameOf(road) << ": peak growth " << outcome.peakGrowth;
}

void expectRefused(const fs::path& file, const std::string& reason) {
    for (Road road : allRoads) {
        const RoadOutcome outcome = runRoad(road, file);
        expectBounded(road, outcome, file.filename().string());
        const std::string kind = road == Road::diskBacked ? "AudioSourceError: " : "AudioFileError: ";
        // The error must begin with the expected type, while the reason may stand anywhere after
        // it. A road that succeeds has an empty error and fails here.
        EXPECT_EQ(outcome.error.rfind(kind, 0), 0u)
            << file.filename() << " via " << nameOf(road) << ": " << outcome.error;
        EXPECT_NE(outcome.error.find(reason), std::string::npos)
            << file.filename() << " via " << nameOf(road) << ": " << outcome.error;
    }
}

// False for a NaN or an infinity but true for an empty vector, so a caller that needs samples must
// check the size as well.
bool allFinite(const std::vector<float>& samples) {
    return std::all_of(samples.begin(), samples.end(), [](float value) { return std::isfinite(value); });
}

fs::path mp4Source(const TemporaryDirectory& folder, size_t frames) {
    const auto source = folder / "source.wav";
    // One inner vector makes one channel, and 16000 frames last one second.
    writeSoundFile(source, SoundFileKind::wav, 16000, {platform::testing::sine(440, 16000, frames)});
    return source;
}

} // namespace korvane::testing
