/*
 * Checks how words get speaker labels from frame-wise diarizer probabilities, and how words are
 * written to and read from JSON. The helpers let a label test describe activity as a sparse map at
 * the encoder's 80 ms rate: they turn it into a dense table, repeat each frame to reach the
 * diarizer's 10 ms rate and pass it on with the word starts. The averaging, fitting and
 * short-speaker steps are also tested on their own with tiny tables.
 */
#include "Korvane/ASR/TranscribeLite/NemotronTranscribeLiteSpeakers.h"

#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/JsonReader.h"
#include "platform/foundation/JsonWriter.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace korvane {
namespace {

namespace speakers = NemotronTranscribeLiteSpeakers;
using Floats = std::vector<float>;
using Labels = std::vector<std::int64_t>;

// Serves as two things at once: speakers per frame, and 10 ms diarizer frames per 80 ms encoder
// frame.
constexpr std::int64_t eight = 8;

// Encoder-rate probabilities (80 ms frames) as the diarizer's 10 ms frames:
// each frame repeated eight times.
Floats diarizerFrames(const Floats& encoderRate) {
    Floats frames;
    for (std::size_t f = 0; f < encoderRate.size() / eight; ++f)
        for (int copy = 0; copy < eight; ++copy)
            frames.insert(frames.end(), encoderRate.begin() + static_cast<std::ptrdiff_t>(f * eight),
                          encoderRate.begin() + static_cast<std::ptrdiff_t>((f + 1) * eight));
    return frames;
}

// `frames` encoder frames where `active` maps (frame, speaker) to a value.
Floats encoderFrames(std::int64_t frames, const std::map<std::pair<std::int64_t, std::int64_t>, float>& active) {
    Floats values(static_cast<std::size_t>(frames * eight), 0.0f);
    for (const auto& [at, value] : active) values[static_cast<std::size_t>(at.first * eight + at.second)] = value;
    return values;
}

// The `keep` speakers also active in frames 30 to 59, far from the word, so
// that short-speaker removal keeps them.
std::map<std::pair<std::int64_t, std::int64_t>, float>
withBackground(std::map<std::pair<std::int64_t, std::int64_t>, float> active, const std::vector<std::int64_t>& keep) {
    // These 30 frames exceed the 25 that are enough for a speaker to stay, and frame 30 lies 24
    // frames after a word at frame 6, out of the search's reach.
    for (const std::int64_t s : keep)
        for (std::int64_t f = 30; f < 60; ++f) active[{f, s}] = 0.9f;
    return active;
}

Labels labelsFor(const std::vector<double>& starts, const Floats& encoderRate, std::int64_t frames) {
    std::vector<NemotronTranscribeLiteWord> words;
    for (const double start : starts) words.push_back({"w", start, std::nullopt});
    const Floats diarized = diarizerFrames(encoderRate);
    return speakers::speakers(words, diarized, static_cast<std::int64_t>(diarized.size()) / eight, frames, eight);
}

TEST(NemotronTranscribeLiteSpeakersTest, WordTakesTheActiveSpeakerNearItsStart) {
    struct Case {
        std::string name;
        std::map<std::pair<std::int64_t, std::int64_t>, float> active;
        std::vector<std::int64_t> keep;
        Labels labels;
    };
    // The word starts at 0.5 s, which is encoder frame 6 (0.5 / 0.08 = 6.25). Frames 5 and 7 are
    // equally near and the earlier wins. Frame 18 is twelve away and still counts; frame 19 is not
    // reached and, with no previous word, the label is 0.
    const std::vector<Case> cases = {
        {"the frame of the start", {{{6, 2}, 0.7f}}, {2}, {2}},
        {"equal: the lower speaker", {{{6, 1}, 0.6f}, {{6, 4}, 0.6f}}, {1, 4}, {1}},
        {"the higher probability", {{{6, 1}, 0.6f}, {{6, 4}, 0.8f}}, {1, 4}, {4}},
        {"exactly 0.5 is inactive", {{{6, 2}, 0.5f}, {{9, 3}, 0.9f}}, {2, 3}, {3}},
        {"the frame before first", {{{5, 1}, 0.9f}, {{7, 3}, 0.9f}}, {1, 3}, {1}},
        {"beyond twelve frames: none", {{{19, 3}, 0.9f}}, {3}, {0}},
        {"twelve frames after", {{{18, 3}, 0.9f}}, {3}, {3}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(labelsFor({0.5}, encoderFrames(80, withBackground(c.active, c.keep)), 80), c.labels) << c.name;
}

TEST(NemotronTranscribeLiteSpeakersTest, ShortSpeakersAndSilenceGiveWayToThePreviousLabel) {
    // Speaker 3 in frames 0 to 23 (24 frames) is dropped; 0 to 24 stays.
    for (const auto& [last, label] : std::vector<std::pair<std::int64_t, std::int64_t>>{{23, 0}, {24, 3}}) {
        // 24 frames last 1.92 s and 25 last 2 s. Dropping the only speaker leaves nobody, hence
        // label 0.
        std::map<std::pair<std::int64_t, std::int64_t>, float> active;
        for (std::int64_t f = 0; f <= last; ++f) active[{f, 3}] = 0.9f;
        EXPECT_EQ(labelsFor({0.0}, encoderFrames(80, active), 80), Labels{label}) << last;
    }
    // Nobody ever active: all 0. No diarizer frames at all: all 0.
    EXPECT_EQ(labelsFor({0.0, 1.0, 5.0}, encoderFrames(80, {}), 80), Labels({0, 0, 0}));
    EXPECT_EQ(speakers::speakers({{"a", 0.0, {}}, {"b", 1.0, {}}}, {}, 0, 0, eight), Labels({0, 0}));
    // A word with nobody near keeps the previous word's speaker.
    std::map<std::pair<std::int64_t, std::int64_t>, float> active;
    for (std::int64_t f = 0; f < 30; ++f) active[{f, 5}] = 0.9f;
    // The second word is at frame 75 (6.0 / 0.08), far past speaker 5's last active frame, 29.
    EXPECT_EQ(labelsFor({0.0, 6.0}, encoderFrames(80, active), 80), Labels({5, 5}));
}

// In the averaging case speaker 0 has 0 and 1 in the first group, giving 0.5. The last group is
// divided by its one frame, not by the factor, so 0.2 and 0.4 come through unchanged.
TEST(NemotronTranscribeLiteSpeakersTest, FramesAreAveragedAndFitted) {
    // Two speakers, five frames, factor 2: the last group is one frame.
    EXPECT_EQ(speakers::downsample(Floats{0, 1, 1, 1, 0.5f, 0, 0.5f, 0, 0.2f, 0.4f}, 5, 2, 2),
              Floats({0.5f, 1, 0.5f, 0, 0.2f, 0.4f}));
    struct Case {
        Floats values;
        std::int64_t target;
        Floats fitted;
    };
    const std::vector<Case> cases = {
        {{1, 2, 3, 4}, 4, {1, 2, 3, 4, 3, 4, 3, 4}}, // short: the last frame repeated
        {{1, 2, 3, 4, 5, 6}, 2, {1, 2, 3, 4}},       // long: cut at the target
        {{1}, 2, {0, 0, 0, 0}},                      // not one whole frame
    };
    for (const Case& c : cases) EXPECT_EQ(speakers::align(c.values, 2, c.target), c.fitted);
    // Speaker 0 is above 0.5 in one frame only (0.6, while 0.5 does not count), fewer than the
    // required two, so its whole column becomes 0. Speaker 1 has two such frames and is untouched.
    EXPECT_EQ(speakers::dropShortSpeakers(Floats{0.6f, 0.9f, 0.5f, 0.9f}, 2, 0.5f, 2), Floats({0, 0.9f, 0, 0.9f}));
}

TEST(NemotronTranscribeLiteWordJsonTest, KeysComeInTheirOrderAndTheSpeakerOnlyWhenPresent) {
    using platform::foundation::decodeJson;
    using platform::foundation::parseJson;
    EXPECT_EQ((NemotronTranscribeLiteWord{"hi", 0.5, std::nullopt}).jsonText(), R"({"text":"hi","start":0.5})");
    EXPECT_EQ((NemotronTranscribeLiteWord{"h\u00e9/", 1, 3}).jsonText(),
              "{\"text\":\"h\u00e9\\/\",\"start\":1,\"speaker\":3}");
    EXPECT_EQ(decodeJson<NemotronTranscribeLiteWord>(parseJson((NemotronTranscribeLiteWord{"hi", 0.25, 7}).jsonText())),
              (NemotronTranscribeLiteWord{"hi", 0.25, 7}));
    // A missing speaker and a null one both read as no speaker, and the unknown key is ignored.
    for (const char* text : {R"({"text":"hi","start":0.5})", R"({"text":"hi","start":0.5,"speaker":null,"x":1})"})
        EXPECT_EQ(decodeJson<NemotronTranscribeLiteWord>(parseJson(text)),
                  (NemotronTranscribeLiteWord{"hi", 0.5, std::nullopt}));
    EXPECT_EQ(decodeJson<NemotronTranscribeLiteWord>(parseJson(R"({"text":"hi","start":1,"speaker":2})")),
              (NemotronTranscribeLiteWord{"hi", 1.0, 2}));
    // The start is required and must be a number; a numeric string is not converted.
    for (const char* text : {R"({"text":"hi"})", R"({"text":"hi","start":"0.5"})"})
        EXPECT_ANY_THROW(decodeJson<NemotronTranscribeLiteWord>(parseJson(text))) << text;
}

} // namespace
} // namespace korvane
