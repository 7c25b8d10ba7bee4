/*
 * Walks the encoder rows once, adding each row times its weight to an accumulator, and emits the
 * accumulator as an embedding when the summed weight reaches the threshold. Integral and
 * accumulator are carried from step to step and must change together.
 */
#include "Korvane/ASR/Paraformer/ParaformerCif.h"

#include "Korvane/ASR/Paraformer/ParaformerConfig.h"

#include <algorithm>

namespace korvane::ParaformerCif {

Firing integrateAndFireWithFireFrames(const std::vector<std::vector<float>>& encRows,
                                      const std::vector<float>& alphas) {
    const std::size_t steps = encRows.size();
    const std::size_t width =
        encRows.empty() ? static_cast<std::size_t>(ParaformerConfig::encoderDim) : encRows.front().size();
    const std::vector<float> zeros(width, 0.0f);
    std::vector<float> accumulator(width, 0.0f);
    float integral = 0;
    Firing firing;
    for (std::size_t t = 0; t <= steps; ++t) {
        const bool last = t == steps;
        // The extra step lets a leftover of 0.6 still fire (1.05), while 0.5 is dropped (0.95).
        // Rows without a weight count as 0.
        const float weight = last ? ParaformerConfig::cifTailThreshold : (t < alphas.size() ? alphas[t] : 0.0f);
        const std::vector<float>& row = last ? zeros : encRows[t];
        const std::size_t columns = std::min(width, row.size());
        integral += weight;
        if (integral < ParaformerConfig::cifThreshold) {
            for (std::size_t d = 0; d < columns; ++d) accumulator[d] += weight * row[d];
            continue;
        }
        // Weights 0.6 and 0.7 sum to 1.3: 0.4 of the second row completes the embedding, and 0.3
        // of it starts the next.
        const float remainder = integral - ParaformerConfig::cifThreshold;
        const float used = weight - remainder;
        for (std::size_t d = 0; d < columns; ++d) accumulator[d] += used * row[d];
        firing.embeds.push_back(accumulator);
        firing.fireFrames.push_back(static_cast<std::int64_t>(t));
        for (std::size_t d = 0; d < width; ++d) accumulator[d] = d < columns ? remainder * row[d] : 0.0f;
        integral = remainder;
    }
    return firing;
}

} // namespace korvane::ParaformerCif
