/*
 * Moves window text through two strings: new text enters the volatile transcript, and a confirming
 * window pushes what stood there on to the confirmed one. joinMidWordWindow may first extend the
 * end of either string with a cut word's continuation and answers the text still to be folded in.
 * Whether to confirm is the caller's decision; the context length computed here only feeds the
 * log.
 */
#include "Korvane/Streaming/SlidingWindowTranscripts.h"

#include "Korvane/Shared/DecimalText.h"
#include "Korvane/Streaming/SlidingWindowTextAssembly.h"

#include <cstdio>
#include <utility>

namespace korvane {

namespace {

std::string twoDecimals(double value) {
    // snprintf never writes past the buffer and ends the text with a null; seconds derived from a
    // 64-bit sample count fit easily.
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

} // namespace

SlidingWindowTranscripts::SlidingWindowTranscripts(double minContextForConfirmation, AppLogger logger)
    : minContextForConfirmation_(minContextForConfirmation), logger_(std::move(logger)) {}

std::string SlidingWindowTranscripts::joinMidWordWindow(std::string_view text, std::string_view rawWindowText,
                                                        std::string_view previousRawWord) {
    // A reference, so the join is written back into the transcript it came from, which is the one
    // holding the latest text.
    std::string& chosen = volatileTranscript.empty() ? confirmedTranscript : volatileTranscript;
    if (chosen.empty()) return std::string(text);
    auto [previous, rest] =
        SlidingWindowTextAssembly::joiningMidWordStart(chosen, text, rawWindowText, previousRawWord);
    // Safe to overwrite now: the join answered strings of its own, not views into this transcript.
    chosen = std::move(previous);
    return rest;
}

void SlidingWindowTranscripts::updateTranscriptionState(const ASRResult& result, std::string_view text,
                                                        bool shouldConfirm, std::string_view separator,
                                                        std::int64_t samplesReceived) {
    // Seconds at 16 kHz: 176000 samples are 11.00 s.
    const double context = static_cast<double>(samplesReceived) / 16000.0;
    const std::string confidence = floatDecimalText(result.confidence);
    if (shouldConfirm) {
        // Skipping empty volatile text avoids a stray separator. With confirmed "a", volatile "b",
        // text "c" and a space as separator, the result is confirmed "a b" and volatile "c".
        if (!volatileTranscript.empty()) {
            if (confirmedTranscript.empty())
                confirmedTranscript = volatileTranscript;
            else
                confirmedTranscript = confirmedTranscript + std::string(separator) + volatileTranscript;
        }
        // Must follow the promotion, which reads the old volatile text. An empty window text
        // leaves the volatile transcript empty.
        volatileTranscript = std::string(text);
        logger_.debug("CONFIRMED (" + confidence + ", " + twoDecimals(context) +
                      "s context): promoted to confirmed; new volatile '" + std::string(text) + "'");
        return;
    }
    volatileTranscript = SlidingWindowTextAssembly::appendingVolatile(volatileTranscript, text, separator);
    const std::string reason = context >= minContextForConfirmation_
                                   ? std::string("low confidence")
                                   : "insufficient context (" + twoDecimals(context) + "s)";
    logger_.debug("VOLATILE (" + confidence + "): " + reason + " - updated volatile '" + std::string(text) + "'");
}

} // namespace korvane
