#include "Korvane/Diarizer/Timeline/DiarizerActivityType.h"

#include <algorithm>
#include <cmath>

namespace korvane {

float evaluationFunction(DiarizerActivityType type, float probability) {
    switch (type) {
    case DiarizerActivityType::sigmoids:
        return probability;
    case DiarizerActivityType::logits: {
        // Clamped so that certain frames give a large but finite logit.
        const float p = std::clamp(probability, 1e-6f, 0.999999f);
        return std::log(p / (1.0f - p));
    }
    }
    return probability;
}

} // namespace korvane
