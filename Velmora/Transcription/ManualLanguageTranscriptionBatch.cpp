/*
 * Combines the segments' results into one, reading the segments in stored order and leaving them
 * unchanged, so the order they were added in decides the order of texts and reasons.
 */
#include "Velmora/Transcription/ManualLanguageTranscriptionBatch.h"

#include "Velmora/Transcription/TranscriptSegmentJoiner.h"
#include "platform/unicode/UnicodeText.h"

namespace velmora {

std::string ManualLanguageTranscriptionBatch::rawTranscript() const {
    std::vector<std::string> texts;
    texts.reserve(segments.size());
    for (const auto& segment : segments) texts.push_back(segment.result.rawTranscript);
    return TranscriptSegmentJoiner::join(texts);
}

std::optional<TranscriptionResult> ManualLanguageTranscriptionBatch::aggregateResult() const {
    if (segments.empty()) return std::nullopt;
    TranscriptionResult aggregate;
    aggregate.rawTranscript = rawTranscript();
    aggregate.engine = segments.front().result.engine;
    std::string reasons;
    for (const auto& segment : segments) {
        if (!segment.result.fallbackReason) continue;
        // A reason of blanks alone would otherwise leave a bare "de-DE: " in the joined text.
        const auto reason = platform::unicode::trimmingWhitespacesAndNewlines(*segment.result.fallbackReason);
        if (reason.empty()) continue;
        if (!reasons.empty()) reasons += " | ";
        reasons += segment.localeIdentifier + ": " + std::string(reason);
    }
    if (!reasons.empty()) aggregate.fallbackReason = reasons;
    // Several segments may each carry a decision of their own and the aggregate has room for one,
    // so with two or more it stays unset.
    if (segments.size() == 1) aggregate.automaticLanguageDecision = segments.front().result.automaticLanguageDecision;
    return aggregate;
}

} // namespace velmora
