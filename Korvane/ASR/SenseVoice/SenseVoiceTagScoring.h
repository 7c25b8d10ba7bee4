#pragma once

#include "Korvane/ASR/SenseVoice/SenseVoiceTagScore.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Softmax over the tag tokens of one kind, read from the full logit row of
// the encoder's language, emotion or event frame.
namespace korvane::SenseVoiceTagScoring {

struct Candidate {
    std::int64_t id = 0;
    std::string tag;

    bool operator==(const Candidate&) const = default;
};

// The tag token ids of a vocabulary, built once per vocabulary.
struct Candidates {
    // Lower-case tags other than the text-normalisation ones, by rising id.
    std::vector<Candidate> language;
    // In the fixed emotion order, those the vocabulary holds.
    std::vector<Candidate> emotion;
    // In the fixed event order, those the vocabulary holds.
    std::vector<Candidate> event;

    Candidates() = default;
    explicit Candidates(const std::map<std::int64_t, std::string>& vocabulary);
};

// Probabilities of the candidates whose logit the row holds as a finite
// value, by falling probability; ties keep the candidate order. Empty when
// no candidate is usable.
std::vector<SenseVoiceTagScore> score(const std::vector<float>& row, const std::vector<Candidate>& candidates);

} // namespace korvane::SenseVoiceTagScoring
