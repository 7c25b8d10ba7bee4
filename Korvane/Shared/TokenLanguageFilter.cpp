/*
 * Chooses, among a decoder's top candidates, one whose text fits a script, and gives its softmax
 * probability. matches() decodes a piece into Unicode scalars and tests each against the script's
 * ranges; filterTopK() uses it to pick the candidate, then normalizes over all candidates,
 * rejected ones included. No state is kept between calls.
 */
#include "Korvane/Shared/TokenLanguageFilter.h"

#include "platform/unicode/UnicodeText.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvane {

namespace {

bool inRange(char32_t scalar, char32_t first, char32_t last) {
    return scalar >= first && scalar <= last;
}

bool isAsciiLetter(char32_t scalar) {
    return inRange(scalar, U'A', U'Z') || inRange(scalar, U'a', U'z');
}

bool isCurrencySymbol(char32_t scalar) {
    return platform::unicode::generalCategory(scalar) == platform::unicode::GeneralCategory::currencySymbol;
}

// Cyrillic and Greek accept ASCII without its letters, so "7" and "," pass but "a" does not. The
// Latin ranges skip 0x80 to 0x9F, which are control characters, and the Greek range starts at
// 0x300 to take in combining accents.
bool passes(char32_t scalar, Script script) {
    switch (script) {
    case Script::latin:
        return inRange(scalar, 0x20, 0x7F) || inRange(scalar, 0xA0, 0xFF) || inRange(scalar, 0x100, 0x24F) ||
               inRange(scalar, 0x300, 0x36F) || inRange(scalar, 0x1E00, 0x1EFF) || isCurrencySymbol(scalar);
    case Script::cyrillic:
        return inRange(scalar, 0x400, 0x4FF) || isCurrencySymbol(scalar) ||
               (inRange(scalar, 0x20, 0x7F) && !isAsciiLetter(scalar));
    case Script::greek:
        return inRange(scalar, 0x300, 0x3FF) || inRange(scalar, 0x1F00, 0x1FFF) || isCurrencySymbol(scalar) ||
               (inRange(scalar, 0x20, 0x7F) && !isAsciiLetter(scalar));
    }
    return false;
}

} // namespace

bool TokenLanguageFilter::matches(std::string_view piece, Script script) {
    constexpr char32_t wordMark = U'\u2581';
    const std::u32string scalars = platform::unicode::unicodeScalars(piece);
    // all_of holds for an empty sequence, so an empty piece matches every script.
    return std::all_of(scalars.begin(), scalars.end(),
                       [&](char32_t scalar) { return scalar == wordMark || passes(scalar, script); });
}

std::optional<TokenLanguageFilter::Candidate> TokenLanguageFilter::filterTopK(std::span<const int> topKIds,
                                                                              std::span<const float> topKLogits,
                                                                              const TokenVocabulary& vocabulary,
                                                                              Script preferredScript) {
    const std::size_t count = std::min(topKIds.size(), topKLogits.size());
    if (count == 0) return std::nullopt;

    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < count; ++i) {
        auto entry = vocabulary.find(topKIds[i]);
        // An id without a vocabulary entry cannot be chosen, yet its logit still counts in the
        // softmax sum below.
        if (entry == vocabulary.end() || !matches(entry->second, preferredScript)) continue;
        // Strictly greater: the earlier candidate wins ties, and NaN never wins.
        if (!best || topKLogits[i] > topKLogits[*best]) best = i;
    }
    if (!best) return std::nullopt;

    // Subtracting the largest logit keeps exp() from overflowing, as the largest term becomes 1.
    // With logits 2, 1, 0 and the second chosen, the terms are 1, 0.368 and 0.135, their sum is
    // 1.503 and the probability is about 0.245.
    float maxLogit = -std::numeric_limits<float>::infinity();
    for (std::size_t i = 0; i < count; ++i) {
        if (!std::isnan(topKLogits[i]) && topKLogits[i] > maxLogit) maxLogit = topKLogits[i];
    }
    float sum = 0.0f;
    for (std::size_t i = 0; i < count; ++i) sum += std::exp(topKLogits[i] - maxLogit);
    const int tokenId = topKIds[*best];
    // The negated comparison also catches a NaN sum, which a single NaN logit causes. The token is
    // still returned, with probability 0.
    if (!std::isfinite(maxLogit) || !(sum > 0.0f)) return Candidate{tokenId, 0.0f};

    float probability = std::exp(topKLogits[*best] - maxLogit) / sum;
    if (probability > 1.0f) {
        probability = 1.0f;
    } else if (!(probability >= 0.0f)) {
        probability = 0.0f;
    }
    return Candidate{tokenId, probability};
}

} // namespace korvane
