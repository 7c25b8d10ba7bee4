#pragma once

// Pieces, tokens and failures as the recognizer's tests spell them.

#include "Korvane/ASR/ASRError.h"
#include "Korvane/ASR/DecodedToken.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <variant>

namespace korvane::testing {

namespace sentencepiece {

// The mark that opens a word, U+2581.
inline const std::string mark = "\xE2\x96\x81";

} // namespace sentencepiece

inline DecodedToken tok(std::int64_t id, std::int64_t frame, float confidence = 0.9f, std::int64_t duration = 1) {
    return {id, frame, confidence, duration};
}

// The message of the processing failure the body throws, or "no failure".
inline std::string processingFailure(const std::function<void()>& body) {
    try {
        body();
    } catch (const ASRError& error) {
        EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
        return std::get<ASRError::ProcessingFailed>(error.errorCase()).message;
    }
    return "no failure";
}

} // namespace korvane::testing
