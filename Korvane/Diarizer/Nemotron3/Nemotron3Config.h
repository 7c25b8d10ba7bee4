#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// Every setting of the Nemotron-3 diarizer. The geometry the exported network
// was built with is constant, so no configuration can disagree with the model
// files; everything else is stored as given and stays writable.
struct Nemotron3Config {
    static constexpr int numSpeakers = 8;
    static constexpr int preEncoderDims = 512;
    static constexpr int subsamplingFactor = 8;
    static constexpr int melFeatures = 128;
    static constexpr int sampleRate = 16000;
    static constexpr int upsampleFactor = 8;

    int chunkLen = 0;
    int chunkLeftContext = 0;
    int chunkRightContext = 0;
    int fifoLen = 0;
    int spkcacheLen = 0;
    int spkcacheUpdatePeriod = 0;
    // Not read by the state update; the diarizer's callers may use it.
    float silenceThreshold = 0.2f;
    float predScoreThreshold = 0.25f;
    float scoresBoostLatest = 0.05f;
    float strongBoostRate = 0.75f;
    float weakBoostRate = 1.5f;
    float minPosScoresRate = 0.5f;
    int spkcacheSilFramesPerSpk = 1;
    static constexpr int maxIndex = 99999;
    bool debugMode = false;
    std::string modelFileName;
    bool splitGraph = false;

    Nemotron3Config(int chunkLen, int chunkLeftContext, int chunkRightContext, int fifoLen, int spkcacheLen,
                    int spkcacheUpdatePeriod, std::string modelFileName, bool splitGraph);

    static const Nemotron3Config& offline();
    static const Nemotron3Config& low();
    static const Nemotron3Config& veryLow();
    static const Nemotron3Config& ultraLow();
    static const Nemotron3Config& fast();
    static const Nemotron3Config& efficient();
    static const Nemotron3Config& fast24();
    static const Nemotron3Config& fast32();
    static const Nemotron3Config& fast128();

    // Resolves a preset or a split-graph build by its exact name; a name
    // ending in "-int8" selects the quantised file of the named build.
    static std::optional<Nemotron3Config> preset(std::string_view name);

    // Encoder frames of one chunk window, contexts included.
    int chunkEncFrames() const;
    int chunkMelFrames() const;
    // Rows of the network's packed input: cache, FIFO and chunk window.
    int packedFrames() const;
    // Folder of the model hub repository that holds this build.
    std::string hubSubdirectory() const;
    // Duration of one high-resolution output row.
    float outputFrameSeconds() const;
    double chunkSeconds() const;
    double latencySeconds() const;

    bool operator==(const Nemotron3Config&) const = default;
};

} // namespace korvane
