#pragma once

#include "Korvane/ASR/Cohere/CohereMelSpectrogram.h"

namespace korvane::testing {

// The mel front end as the pipeline tests run it: the released model's
// settings.
inline CohereMelSpectrogram::Config melConfig() {
    return {.sampleRate = 16000,
            .winLength = 400,
            .hopLength = 160,
            .nMels = 128,
            .fMin = 0.0f,
            .fMax = 8000.0f,
            .preemph = 0.97f,
            .magPower = 2.0f,
            .logZeroGuard = 5.9604645e-8f,
            .cmvnEpsilon = 1e-5f};
}

} // namespace korvane::testing
