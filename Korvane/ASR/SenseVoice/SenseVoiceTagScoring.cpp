/*
 * Picks the language, emotion and event tag tokens out of a vocabulary and turns one logit row
 * into ranked probabilities over such a list. The ids collected by Candidates serve score() as
 * plain indexes into the row, so the vocabulary and the row have to belong to the same model.
 * score() keeps no state between calls, so one Candidates can serve many rows.
 */
#include "Korvane/ASR/SenseVoice/SenseVoiceTagScoring.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

namespace korvane::SenseVoiceTagScoring {

namespace {

// Spelling must match the vocabulary exactly, and the order decides which of two equally probable
// tags is ranked first.
constexpr std::array<std::string_view, 9> emotionTags{"HAPPY",     "SAD",       "ANGRY", "NEUTRAL",    "FEARFUL",
                                                      "DISGUSTED", "SURPRISED", "OTHER", "EMO_UNKNOWN"};
constexpr std::array<std::string_view, 11> eventTags{
    "Speech", "BGM", "Laughter", "Applause", "Cry", "Sneeze", "Breath", "Cough", "Sing", "Speech_Noise", "Event_UNK"};

// Plain ASCII folding: tag names are ASCII, and a locale must not change
// which tags count as languages.
std::string lowercased(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return result;
}

template <std::size_t N>
std::vector<Candidate> inFixedOrder(const std::array<std::string_view, N>& names,
                                    const std::map<std::string, std::int64_t, std::less<>>& ids) {
    std::vector<Candidate> result;
    for (std::string_view name : names) {
        if (auto found = ids.find(name); found != ids.end()) result.push_back({found->second, std::string(name)});
    }
    return result;
}

} // namespace

Candidates::Candidates(const std::map<std::int64_t, std::string>& vocabulary) {
    std::map<std::string, std::int64_t, std::less<>> ids;
    for (const auto& [id, text] : vocabulary) {
        // "<|en|>" is stored as "en"; the length test drops "<||>", whose name would be empty. Ids
        // arrive rising, so a repeated name keeps its highest id.
        if (text.size() > 4 && text.starts_with("<|") && text.ends_with("|>"))
            ids.insert_or_assign(text.substr(2, text.size() - 4), id);
    }
    emotion = inFixedOrder(emotionTags, ids);
    event = inFixedOrder(eventTags, ids);
    for (const auto& [name, id] : ids) {
        // A capital anywhere rules a name out, which keeps "HAPPY" and "Speech" from the
        // languages; "withitn" is lower-case and falls to the second test.
        if (name == lowercased(name) && name.find("itn") == std::string::npos) language.push_back({id, name});
    }
    // The ids map runs by name, so the order by id has to be restored here.
    std::stable_sort(language.begin(), language.end(),
                     [](const Candidate& a, const Candidate& b) { return a.id < b.id; });
}

std::vector<SenseVoiceTagScore> score(const std::vector<float>& row, const std::vector<Candidate>& candidates) {
    std::vector<const Candidate*> kept;
    for (const Candidate& candidate : candidates) {
        // The range test must come before the read, as an id may lie outside a shorter row.
        if (candidate.id >= 0 && candidate.id < static_cast<std::int64_t>(row.size()) &&
            std::isfinite(row[static_cast<std::size_t>(candidate.id)]))
            kept.push_back(&candidate);
    }
    if (kept.empty()) return {};
    float maximum = row[static_cast<std::size_t>(kept.front()->id)];
    // With the maximum subtracted the largest exponent is 0, so exp cannot overflow. Logits 2 and
    // 1 become 1 and 0.368, hence probabilities of 0.731 and 0.269.
    for (const Candidate* candidate : kept) maximum = std::max(maximum, row[static_cast<std::size_t>(candidate->id)]);
    std::vector<float> exponentials;
    float sum = 0;
    for (const Candidate* candidate : kept) {
        exponentials.push_back(std::exp(row[static_cast<std::size_t>(candidate->id)] - maximum));
        sum += exponentials.back();
    }
    if (!(sum > 0)) return {};
    std::vector<SenseVoiceTagScore> scores;
    for (std::size_t i = 0; i < kept.size(); ++i) scores.push_back({kept[i]->tag, exponentials[i] / sum});
    std::stable_sort(scores.begin(), scores.end(), [](const SenseVoiceTagScore& a, const SenseVoiceTagScore& b) {
        return a.probability > b.probability;
    });
    return scores;
}

} // namespace korvane::SenseVoiceTagScoring
