/*
 * Builds the diarizer's configurations and derives frame counts, durations and the hub folder from
 * them. preset() strips a quantised suffix, looks up the rest through plainPreset(), first among
 * the named presets and then among the split builds, and rewrites the model file name on the copy
 * it got. The named presets are function-local statics, built on first use and returned by const
 * reference, so a caller who wants other values must change a copy. An unknown name gives an empty
 * optional, not an exception.
 */
#include "Korvane/Diarizer/Nemotron3/Nemotron3Config.h"

#include <array>
#include <utility>

namespace korvane {

namespace {
constexpr std::string_view quantisedSuffix = "-int8";

// Builds cut with a split pre-encoder; they are published without a static
// preset of their own.
struct SplitBuild {
    std::string_view name;
    int chunkLen;
    std::string_view modelFileName;
};

constexpr std::array<SplitBuild, 6> splitBuilds{{
    {"fast32-split", 32, "Nemotron3Diarizer_s32_split.mlmodelc"},
    {"fast32-split-w8a8", 32, "Nemotron3Diarizer_s32_split_w8a8.mlmodelc"},
    {"c128-split", 128, "Nemotron3Diarizer_c128_split.mlmodelc"},
    {"c128-split-w8a8", 128, "Nemotron3Diarizer_c128_split_w8a8.mlmodelc"},
    {"c192-split", 192, "Nemotron3Diarizer_c192_split.mlmodelc"},
    {"c256-split", 256, "Nemotron3Diarizer_c256_split.mlmodelc"},
}};

std::string replacingAll(std::string text, std::string_view what, std::string_view with) {
    std::size_t at = 0;
    while ((at = text.find(what, at)) != std::string::npos) {
        text.replace(at, what.size(), with);
        // Step past the inserted text. It can contain the searched text, as "_int8.mlmodelc"
        // contains ".mlmodelc", and searching it again would never end.
        at += with.size();
    }
    return text;
}

std::optional<Nemotron3Config> plainPreset(std::string_view name) {
    using Preset = const Nemotron3Config& (*)();
    // The table holds functions, not configurations, so a lookup builds no preset but the one that
    // matches. Lookup names can differ from the function names: "ultra" leads to ultraLow().
    static constexpr std::array<std::pair<std::string_view, Preset>, 9> presets{{
        {"offline", &Nemotron3Config::offline},
        {"low", &Nemotron3Config::low},
        {"verylow", &Nemotron3Config::veryLow},
        {"ultra", &Nemotron3Config::ultraLow},
        {"fast", &Nemotron3Config::fast},
        {"fast24", &Nemotron3Config::fast24},
        {"fast32", &Nemotron3Config::fast32},
        {"fast128", &Nemotron3Config::fast128},
        {"efficient", &Nemotron3Config::efficient},
    }};
    for (const auto& [presetName, make] : presets) {
        if (presetName == name) {
            // Copies the shared static, so preset() can change the file name without altering it
            // for other users.
            return make();
        }
    }
    for (const SplitBuild& build : splitBuilds) {
        if (build.name == name) {
            // Split builds differ from one another only in chunk length and file name. The other
            // sizes are the ones fast32() and fast128() use.
            return Nemotron3Config(build.chunkLen, 0, 4, 40, 264, 40, std::string(build.modelFileName), true);
        }
    }
    return std::nullopt;
}
} // namespace

// Six integers stand in a row, so a swapped pair still compiles; keep calls in this order. The
// thresholds and boost rates are not parameters and start from their in-class defaults.
Nemotron3Config::Nemotron3Config(int chunkLen, int chunkLeftContext, int chunkRightContext, int fifoLen,
                                 int spkcacheLen, int spkcacheUpdatePeriod, std::string modelFileName, bool splitGraph)
    : chunkLen(chunkLen), chunkLeftContext(chunkLeftContext), chunkRightContext(chunkRightContext), fifoLen(fifoLen),
      spkcacheLen(spkcacheLen), spkcacheUpdatePeriod(spkcacheUpdatePeriod), modelFileName(std::move(modelFileName)),
      splitGraph(splitGraph) {}

const Nemotron3Config& Nemotron3Config::offline() {
    static const Nemotron3Config config(340, 0, 40, 40, 264, 300, "Nemotron3Diarizer_offline.mlmodelc", false);
    return config;
}
const Nemotron3Config& Nemotron3Config::low() {
    static const Nemotron3Config config(9, 0, 4, 264, 264, 222, "Nemotron3Diarizer_low.mlmodelc", false);
    return config;
}
const Nemotron3Config& Nemotron3Config::veryLow() {
    static const Nemotron3Config config(6, 0, 2, 264, 264, 222, "Nemotron3Diarizer_verylow.mlmodelc", false);
    return config;
}
const Nemotron3Config& Nemotron3Config::ultraLow() {
    static const Nemotron3Config config(3, 0, 1, 264, 264, 222, "Nemotron3Diarizer_ultra.mlmodelc", false);
    return config;
}
const Nemotron3Config& Nemotron3Config::fast() {
    static const Nemotron3Config config(9, 0, 4, 40, 264, 40, "Nemotron3Diarizer_fast.mlmodelc", false);
    return config;
}
const Nemotron3Config& Nemotron3Config::efficient() {
    static const Nemotron3Config config(48, 0, 4, 264, 264, 222, "Nemotron3Diarizer_efficient.mlmodelc", false);
    return config;
}
const Nemotron3Config& Nemotron3Config::fast24() {
    static const Nemotron3Config config(24, 0, 4, 40, 264, 40, "Nemotron3Diarizer_fast24.mlmodelc", false);
    return config;
}
const Nemotron3Config& Nemotron3Config::fast32() {
    static const Nemotron3Config config(32, 0, 4, 40, 264, 40, "Nemotron3Diarizer_fast32.mlmodelc", false);
    return config;
}
const Nemotron3Config& Nemotron3Config::fast128() {
    static const Nemotron3Config config(128, 0, 4, 40, 264, 40, "Nemotron3Diarizer_fast128.mlmodelc", false);
    return config;
}

std::optional<Nemotron3Config> Nemotron3Config::preset(std::string_view name) {
    if (name.size() >= quantisedSuffix.size() && name.ends_with(quantisedSuffix)) {
        // The rest of the name is resolved by this same function: "fast32-int8" finds "fast32" and
        // ends up with "Nemotron3Diarizer_fast32_int8.mlmodelc". If the base is unknown, control
        // falls through to plainPreset() with the full name. The file name is only composed here,
        // with no check that such a file exists.
        if (auto base = preset(name.substr(0, name.size() - quantisedSuffix.size()))) {
            base->modelFileName = replacingAll(std::move(base->modelFileName), ".mlmodelc", "_int8.mlmodelc");
            return base;
        }
    }
    return plainPreset(name);
}

int Nemotron3Config::chunkEncFrames() const {
    return chunkLeftContext + chunkLen + chunkRightContext;
}

int Nemotron3Config::chunkMelFrames() const {
    // For offline() this is (0 + 340 + 40) * 8 = 3040 mel frames.
    return chunkEncFrames() * subsamplingFactor;
}

int Nemotron3Config::packedFrames() const {
    // Cache and FIFO count at full capacity, however little they hold: offline() gives 264 + 40 +
    // 380 = 684 rows.
    return spkcacheLen + fifoLen + chunkEncFrames();
}

std::string Nemotron3Config::hubSubdirectory() const {
    return splitGraph ? "split" : "monolithic/v2";
}

float Nemotron3Config::outputFrameSeconds() const {
    // An encoder frame spans 8 mel frames of 10 ms and is upsampled by 8, which brings an output
    // row back to 10 ms.
    return 0.01f;
}

double Nemotron3Config::chunkSeconds() const {
    // Contexts are left out because they overlap the neighbouring chunks: low() advances by 9 * 8
    // * 0.01 = 0.72 s per chunk.
    return static_cast<double>(chunkLen * subsamplingFactor) * 0.01;
}

double Nemotron3Config::latencySeconds() const {
    // The right context has to arrive before a chunk can run, so low() waits for (9 + 4) * 8 *
    // 0.01 = 1.04 s of audio. Computing time is not included.
    return static_cast<double>((chunkLen + chunkRightContext) * subsamplingFactor) * 0.01;
}

} // namespace korvane
