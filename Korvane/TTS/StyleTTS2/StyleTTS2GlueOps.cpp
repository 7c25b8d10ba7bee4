/*
 * Carries data between synthesis stages as flat vectors: every operation reads its inputs, keeps
 * no state and returns a new result. The pieces chain by shape. Durations from the logits become a
 * 0/1 alignment matrix, and multiplying features by that matrix stretches them from one column per
 * token to one per frame. The product has the channels-by-frames layout that the one-frame shift
 * takes.
 */
#include "Korvane/TTS/StyleTTS2/StyleTTS2GlueOps.h"

#include "Korvane/Shared/ShapeText.h"
#include "Korvane/TTS/StyleTTS2/StyleTTS2Constants.h"
#include "Korvane/TTS/StyleTTS2/StyleTTS2Error.h"
#include "platform/coreml/MLMultiArray.h"

#include <cblas.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>

namespace korvane {

namespace {

// The negative test must come first, because casting -1 to size_t would give a huge count. Callers
// widen to long long before multiplying, so 70000 x 70000 is compared as 4900000000 and does not
// overflow an int.
void requireCount(std::size_t have, long long want, const char* what) {
    if (want < 0 || have != static_cast<std::size_t>(want))
        throw std::invalid_argument(std::string(what) + ": " + std::to_string(have) + " values, expected " +
                                    std::to_string(want));
}

} // namespace

StyleTTS2GlueOps::BlendedStyle StyleTTS2GlueOps::blendStyle(const std::vector<float>& sPred256,
                                                            const std::vector<float>& refS256, float alpha,
                                                            float beta) {
    // The loop reads indices 0 to 2 * split - 1 while the checks below compare with styleDim, so
    // styleDim must stay at least twice refSplit.
    constexpr int split = StyleTTS2Constants::refSplit;
    requireCount(sPred256.size(), StyleTTS2Constants::styleDim, "sampled style");
    requireCount(refS256.size(), StyleTTS2Constants::styleDim, "reference style");
    BlendedStyle style{std::vector<float>(split), std::vector<float>(split)};
    for (int i = 0; i < split; ++i) {
        // A weight of 0 keeps the reference and 1 takes the sample: reference 2.0, sample 4.0 and
        // alpha 0.3 give 1.4 + 1.2 = 2.6. Weights are not clamped, so values outside 0 to 1
        // extrapolate.
        style.ref128[i] = refS256[i] * (1.0f - alpha) + sPred256[i] * alpha;
        style.s128[i] = refS256[split + i] * (1.0f - beta) + sPred256[split + i] * beta;
    }
    return style;
}

std::vector<int> StyleTTS2GlueOps::roundDurations(const platform::coreml::MLMultiArray& logits) {
    const auto& shape = logits.shape();
    if (shape.size() != 3) throw StyleTTS2Error::invalidTensorShape("duration_logits", "[1, T, C]", shapeText(shape));
    const std::int64_t tokens = shape[1];
    const std::int64_t classes = shape[2];
    // The rows are read from the first batch entry, which must be there.
    if (tokens > 0 && classes > 0 && shape[0] < 1)
        throw StyleTTS2Error::invalidTensorShape("duration_logits", "[1, T, C]", shapeText(shape));
    std::vector<int> durations;
    durations.reserve(static_cast<std::size_t>(tokens));
    for (std::int64_t i = 0; i < tokens; ++i) {
        float sum = 0.0f;
        for (std::int64_t j = 0; j < classes; ++j) {
            // The flat index addresses batch entry 0 only: with 50 classes, token 2 and class 3
            // are at 103.
            const auto x = static_cast<float>(logits.value(i * classes + j));
            // A logit that is not a number would make a duration no integer
            // holds; an infinite one is a damaged model's answer too.
            if (!std::isfinite(x))
                throw StyleTTS2Error::inferenceFailed("duration_predictor",
                                                      "duration logits that are not finite numbers");
            // Three logits of 0 add 0.5 each, giving 1.5 and a duration of 2. For a very negative
            // logit exp overflows to infinity and the term becomes 0, which is the right limit.
            sum += 1.0f / (1.0f + std::exp(-x));
        }
        const float rounded = std::round(sum);
        // As a float, the int maximum rounds up to 2147483648, so the comparison has to be strict
        // for the cast below to fit.
        if (!(rounded < static_cast<float>(std::numeric_limits<int>::max())))
            throw StyleTTS2Error::invalidTensorShape("duration_logits", "[1, T, C]", shapeText(shape));
        // A token whose sum rounds to 0 still gets one frame, so it keeps a place in the
        // alignment.
        durations.push_back(std::max(1, static_cast<int>(rounded)));
    }
    return durations;
}

// Durations {2, 1, 3} give a 3 x 6 matrix: row 0 has ones in columns 0 and 1, row 1 in column 2,
// row 2 in columns 3 to 5. A duration of 0 is accepted and leaves its row all zero.
StyleTTS2GlueOps::Alignment StyleTTS2GlueOps::buildAlignmentMatrix(const std::vector<int>& durations) {
    for (int duration : durations)
        if (duration < 0) throw std::invalid_argument("negative duration");
    // The 0LL start value makes accumulate add in long long; a plain 0 would add in int.
    const long long total = std::accumulate(durations.begin(), durations.end(), 0LL);
    const auto frames = static_cast<std::size_t>(total);
    Alignment alignment{std::vector<float>(durations.size() * frames, 0.0f), static_cast<int>(total)};
    std::size_t start = 0;
    for (std::size_t token = 0; token < durations.size(); ++token) {
        for (int k = 0; k < durations[token]; ++k) alignment.matrix[token * frames + start + k] = 1.0f;
        start += static_cast<std::size_t>(durations[token]);
    }
    return alignment;
}

// A 2 x 3 input {1, 2, 3, 4, 5, 6} becomes the 3 x 2 output {1, 4, 2, 5, 3, 6}.
std::vector<float> StyleTTS2GlueOps::transposeLast2D(const std::vector<float>& x, int rows, int cols) {
    requireCount(x.size(), static_cast<long long>(rows) * cols, "transposed matrix");
    std::vector<float> y(x.size());
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            y[static_cast<std::size_t>(c) * rows + r] = x[static_cast<std::size_t>(r) * cols + c];
    return y;
}

std::vector<float> StyleTTS2GlueOps::matmulAligned(const std::vector<float>& features, int channels, int realN,
                                                   const std::vector<float>& alignment, int totalFrames) {
    requireCount(features.size(), static_cast<long long>(channels) * realN, "features");
    requireCount(alignment.size(), static_cast<long long>(realN) * totalFrames, "alignment");
    std::vector<float> product(static_cast<std::size_t>(channels) * static_cast<std::size_t>(totalFrames), 0.0f);
    // With no tokens the product is a sum over nothing, hence zeros. Returning here also keeps
    // zero leading dimensions, which BLAS rejects, out of the call.
    if (product.empty() || realN == 0) return product;
    // The matrices are packed row by row, so each leading dimension equals that matrix's column
    // count. With durations {2, 1}, a feature row {5, 7} becomes {5, 5, 7}.
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, channels, totalFrames, realN, 1.0f, features.data(), realN,
                alignment.data(), totalFrames, 0.0f, product.data(), totalFrames);
    return product;
}

std::vector<float> StyleTTS2GlueOps::hifiganShift(const std::vector<float>& x, int channels, int frames) {
    requireCount(x.size(), static_cast<long long>(channels) * frames, "shifted features");
    std::vector<float> y(x.size());
    for (int c = 0; c < channels; ++c) {
        const std::size_t row = static_cast<std::size_t>(c) * frames;
        // With no frames y is empty, and the write to y[row] would fall outside it.
        if (frames == 0) continue;
        y[row] = x[row];
        // Reading from x rather than y matters: {1, 2, 3} becomes {1, 1, 2}, whereas shifting
        // within y would spread the first value over the whole row.
        for (int t = 1; t < frames; ++t) y[row + t] = x[row + t - 1];
    }
    return y;
}

} // namespace korvane
