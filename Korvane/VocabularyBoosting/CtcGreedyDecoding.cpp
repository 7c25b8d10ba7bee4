/*
 * Turns CTC scores into text by taking the best id of each frame, collapsing repeats, dropping
 * blanks and joining the word pieces. Scores come as nested vectors or as a multi-dimensional
 * array, which is read in place through a small view that applies the strides and converts the
 * element type. Both forms end in the same joining step. The view also serves to copy an array
 * into nested frames for code that needs them in that form.
 */
#include "Korvane/VocabularyBoosting/CtcGreedyDecoding.h"

#include "platform/coreml/Float16.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/unicode/UnicodeText.h"
#include "Korvane/VocabularyBoosting/WordBoundary.h"

#include <cstring>
#include <limits>
#include <string_view>

namespace korvane {

namespace {

// Reads frame t of batch entry 0 in place; the indices of any dimension past
// the third stay at 0.
class FirstBatchView {
public:
    // The view keeps a reference, so the array must outlive it. With too few dimensions or no
    // batch entry the sizes stay 0, and loops over the view do not run.
    explicit FirstBatchView(const platform::coreml::MLMultiArray& array) : array_(array) {
        const auto& shape = array.shape();
        if (shape.size() < 3 || shape[0] <= 0) return;
        frames_ = shape[1] > 0 ? shape[1] : 0;
        vocabularySize_ = shape[2] > 0 ? shape[2] : 0;
        frameStride_ = array.strides()[1];
        tokenStride_ = array.strides()[2];
    }

    std::int64_t frames() const { return frames_; }
    std::int64_t vocabularySize() const { return vocabularySize_; }

    float score(std::int64_t frame, std::int64_t token) const {
        using platform::coreml::MLMultiArrayDataType;
        const auto* base = static_cast<const std::byte*>(array_.dataPointer());
        // Strides count elements, and the offset is scaled to bytes afterwards: with strides 8 and
        // 1, frame 2 and token 3 give element 19, which is byte 76 for float32.
        const std::int64_t offset = frame * frameStride_ + token * tokenStride_;
        const auto* element = base + offset * static_cast<std::int64_t>(elementSize(array_.dataType()));
        switch (array_.dataType()) {
        case MLMultiArrayDataType::float16: {
            std::uint16_t bits;
            // Copying the bytes avoids reading through a pointer whose type or alignment does not
            // fit the storage.
            std::memcpy(&bits, element, sizeof bits);
            return platform::coreml::halfBitsToFloat(bits);
        }
        case MLMultiArrayDataType::float32: {
            float value;
            std::memcpy(&value, element, sizeof value);
            return value;
        }
        case MLMultiArrayDataType::float64: {
            double value;
            std::memcpy(&value, element, sizeof value);
            return static_cast<float>(value);
        }
        case MLMultiArrayDataType::int32: {
            std::int32_t value;
            std::memcpy(&value, element, sizeof value);
            return static_cast<float>(value);
        }
        }
        return -std::numeric_limits<float>::infinity();
    }

private:
    const platform::coreml::MLMultiArray& array_;
    std::int64_t frames_ = 0;
    std::int64_t vocabularySize_ = 0;
    std::int64_t frameStride_ = 0;
    std::int64_t tokenStride_ = 0;
};

bool isTrimmed(char32_t scalar) {
    return scalar == U'\t' ||
           platform::unicode::generalCategory(scalar) == platform::unicode::GeneralCategory::spaceSeparator;
}

} // namespace

std::string decodeCtcTokenIds(const std::vector<std::int64_t>& tokenIds, const CtcVocabulary& vocabulary) {
    std::string joined;
    for (const auto id : tokenIds) {
        const auto piece = vocabulary.find(id);
        if (piece != vocabulary.end()) joined += piece->second;
    }
    std::string spaced;
    spaced.reserve(joined.size());
    for (std::size_t at = 0; at < joined.size();) {
        // The mark takes several bytes in UTF-8 and is matched as a whole; other bytes are copied
        // one at a time, which keeps multi-byte characters intact. The scan covers the joined
        // text, so a mark inside a piece becomes a space too.
        if (std::string_view(joined).substr(at, wordStartMark.size()) == wordStartMark) {
            spaced += ' ';
            at += wordStartMark.size();
        } else {
            spaced += joined[at++];
        }
    }
    // Trim scalar by scalar so that only space separators and tabs go; line
    // breaks and anything inside stay as the pieces gave them.
    const auto scalars = platform::unicode::unicodeScalars(spaced);
    std::size_t first = 0;
    std::size_t last = scalars.size();
    while (first < last && isTrimmed(scalars[first])) ++first;
    while (last > first && isTrimmed(scalars[last - 1])) --last;
    // With nothing to trim, which includes empty text, the string is returned without a conversion
    // back from scalars.
    if (first == 0 && last == scalars.size()) return spaced;
    return platform::unicode::fromScalars(std::u32string_view(scalars).substr(first, last - first));
}

std::string ctcGreedyDecode(const std::vector<std::vector<float>>& logProbs, const CtcVocabulary& vocabulary,
                            std::int64_t blankId) {
    std::vector<std::int64_t> ids;
    // No id chosen below is negative, so the first frame is never taken for a repeat.
    std::int64_t previous = -1;
    for (const auto& frame : logProbs) {
        if (frame.empty()) continue;
        std::int64_t best = 0;
        for (std::size_t token = 1; token < frame.size(); ++token) {
            if (frame[token] > frame[static_cast<std::size_t>(best)]) best = static_cast<std::int64_t>(token);
        }
        if (best != blankId && best != previous) ids.push_back(best);
        // Blanks are remembered as well, which lets a token occur twice in a row: best ids 7 7
        // blank 7 yield 7 7.
        previous = best;
    }
    return decodeCtcTokenIds(ids, vocabulary);
}

std::string ctcGreedyDecode(const platform::coreml::MLMultiArray& logProbs, const CtcVocabulary& vocabulary,
                            std::int64_t blankId) {
    const FirstBatchView view(logProbs);
    std::vector<std::int64_t> ids;
    std::int64_t previous = -1;
    for (std::int64_t frame = 0; frame < view.frames(); ++frame) {
        std::int64_t best = 0;
        // Starting from minus infinity and not from the first score means that a NaN cannot win,
        // even as the first entry.
        float bestScore = -std::numeric_limits<float>::infinity();
        for (std::int64_t token = 0; token < view.vocabularySize(); ++token) {
            const float score = view.score(frame, token);
            if (score > bestScore) {
                best = token;
                bestScore = score;
            }
        }
        if (best != blankId && best != previous) ids.push_back(best);
        previous = best;
    }
    return decodeCtcTokenIds(ids, vocabulary);
}

std::vector<std::vector<float>> ctcFramesFromMultiArray(const platform::coreml::MLMultiArray& logProbs) {
    const FirstBatchView view(logProbs);
    // The view has already turned negative dimensions into 0, so the cast to an unsigned size
    // cannot wrap.
    std::vector<std::vector<float>> frames(static_cast<std::size_t>(view.frames()));
    for (std::int64_t frame = 0; frame < view.frames(); ++frame) {
        auto& scores = frames[static_cast<std::size_t>(frame)];
        scores.reserve(static_cast<std::size_t>(view.vocabularySize()));
        for (std::int64_t token = 0; token < view.vocabularySize(); ++token) scores.push_back(view.score(frame, token));
    }
    return frames;
}

} // namespace korvane
