/*
 * Joins words into text through one helper shared by a whole result and a single turn, and splits
 * the word list into speaker turns in one pass.
 */
#include "Korvane/ASR/TranscribeLite/NemotronTranscribeLiteResult.h"

namespace korvane {

namespace {

std::string joined(const std::vector<NemotronTranscribeLiteWord>& words) {
    std::string text;
    for (const auto& word : words) {
        // The address test adds the space after a leading empty word too: "" and "a" give " a".
        if (!text.empty() || &word != &words.front()) text += ' ';
        text += word.text;
    }
    return text;
}

} // namespace

std::string NemotronTranscribeLiteResult::Turn::text() const {
    return joined(words);
}

std::string NemotronTranscribeLiteResult::text() const {
    return joined(words);
}

std::vector<NemotronTranscribeLiteResult::Turn> NemotronTranscribeLiteResult::turns() const {
    std::vector<Turn> turns;
    for (const auto& word : words) {
        // Two absent speakers compare equal. Labels 0, 0, 1, 0 give three turns, since only the
        // latest turn can grow.
        if (turns.empty() || turns.back().speaker != word.speaker) turns.push_back(Turn{word.speaker, word.start, {}});
        turns.back().words.push_back(word);
    }
    return turns;
}

double NemotronTranscribeLiteResult::rtfx() const {
    return timings.totalSeconds > 0 ? durationSeconds / timings.totalSeconds : 0;
}

} // namespace korvane
