#pragma once

#include "Korvane/ASR/ASRResult.h"
#include "Korvane/Shared/AppLogger.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace korvane {

// The sliding-window recognizer's two transcripts: confirmed text, which no
// later window changes, and volatile text, which a later window may still
// confirm. The recognizer owns one and calls it from inside its serialised
// operations.
class SlidingWindowTranscripts {
public:
    explicit SlidingWindowTranscripts(double minContextForConfirmation,
                                      AppLogger logger = AppLogger("SlidingWindowASR"));

    std::string confirmedTranscript;
    std::string volatileTranscript;

    // Joins a window that starts inside a word onto the volatile transcript
    // (the confirmed one when there is no volatile text) and answers the
    // window's rest; the text comes back untouched when both are empty.
    std::string joinMidWordWindow(std::string_view text, std::string_view rawWindowText,
                                  std::string_view previousRawWord);

    // Folds one window's text in. Confirming promotes the volatile text that
    // stood before this window and makes this window's text the new volatile
    // text; otherwise the text is appended to the volatile text.
    // `samplesReceived` is all audio received so far, for the log.
    void updateTranscriptionState(const ASRResult& result, std::string_view text, bool shouldConfirm,
                                  std::string_view separator, std::int64_t samplesReceived);

private:
    double minContextForConfirmation_;
    AppLogger logger_;
};

} // namespace korvane
