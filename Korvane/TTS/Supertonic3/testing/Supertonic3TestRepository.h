#pragma once

#include "Korvane/TTS/Supertonic3/Supertonic3Config.h"
#include "Korvane/TTS/Supertonic3/Supertonic3VectorEstimator.h"
#include "Korvane/TTS/Supertonic3/Supertonic3VoiceStyle.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// A tiny Supertonic3 repository: scripted bundles with the family's feature
// names, "tts.json", "unicode_indexer.json" and voice-style files.
namespace korvane::testing {

// 1000 Hz, frames of 10 x 2 = 20 samples, 2 x 2 = 4 latent channels.
Supertonic3Config smallSupertonic3Config();

struct Supertonic3ModelOptions {
    // Written as "tts.json".
    Supertonic3Config config = smallSupertonic3Config();
    // The duration predictor answers `secondsPerCharacter` times the
    // characters of the mask, plus `seconds`.
    float secondsPerCharacter = 0.0f;
    float seconds = 1.0f;
    // The estimator answers keepNoise x noisy_latent + latent_mask x
    // (current_step + total_step): it keeps or drops what it is given and
    // adds the step numbers inside the speech.
    float keepNoise = 1.0f;
    // Estimators that need an input nobody gives, so that running one
    // fails.
    bool trapEstimator = false;
    // The vocoder sums the channels of every frame and repeats that row
    // this many times.
    int vocoderRepeats = 1;
};

// The text encoder ("text_emb" [1, 1, 128], twice the mask), the duration
// predictor, the vocoder, "tts.json", an indexer of ids n + 1 for the
// scalars below 256, and the files of every given estimator form.
void writeSupertonic3Repository(const std::filesystem::path& repoDir, const Supertonic3ModelOptions& options,
                                const std::vector<Supertonic3VectorEstimator>& estimators);
// One estimator bundle at the repository-relative path, of the given fixed
// latent length or of any length.
void writeSupertonic3Estimator(const std::filesystem::path& repoDir, const std::string& relativePath,
                               std::optional<int> fixedLength, const Supertonic3ModelOptions& options);

// The indexer the repository holds: id n + 1 for every scalar n below 256.
std::vector<std::int64_t> supertonic3TestIndexer();

// Styles of the shipped shapes ([1, 50, 256] and [1, 8, 16]); the values
// count up by a hundredth from `base`.
Supertonic3VoiceStyle supertonic3TestStyle(float base = 0.0f);
// The same style as a voice-style file.
void writeSupertonic3VoiceStyle(const std::filesystem::path& file, float base = 0.0f);

} // namespace korvane::testing
