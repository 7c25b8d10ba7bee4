/*
 * Turns sample counts into encoder frames and minimum lengths, and picks the sentence-ending
 * tokens out of a vocabulary, using the constants of the header and no other state.
 */
#include "Korvane/Shared/ASRConstants.h"

#include <algorithm>
#include <cmath>

namespace korvane {

// Divides as doubles so that a partial frame counts: 1280 samples give 1 frame, 1281 give 2, and 0
// gives 0.
int ASRConstants::calculateEncoderFrames(int sampleCount) {
    return static_cast<int>(std::ceil(static_cast<double>(sampleCount) / static_cast<double>(samplesPerEncoderFrame)));
}

// The fraction is dropped; 16000 Hz times 0.3 s gives 4800.
int ASRConstants::minimumRequiredSamples(int sampleRate) {
    return static_cast<int>(static_cast<double>(sampleRate) * minimumAudioDurationSeconds);
}

std::set<int> ASRConstants::punctuationTokenIds(const TokenVocabulary& vocabulary) {
    std::set<int> ids;
    for (const auto& [id, piece] : vocabulary) {
        std::string_view rest = piece;
        if (rest.starts_with(sentencePieceWordBoundary)) {
            rest.remove_prefix(sentencePieceWordBoundary.size());
        } else if (rest.starts_with(' ')) {
            rest.remove_prefix(1);
        }
        // The whole remainder must match, so "..." is not included.
        if (std::find(sentenceFinalPunctuation.begin(), sentenceFinalPunctuation.end(), rest) !=
            sentenceFinalPunctuation.end()) {
            ids.insert(id);
        }
    }
    return ids;
}

} // namespace korvane
