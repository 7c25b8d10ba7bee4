#pragma once

#include <vector>

namespace korvane {

// Clean-up filters for synthesized mono speech, in place on float samples:
// rumble removal (first-order high-pass), de-essing (a high-shelf cut of the
// sibilant band) and smoothing (first-order low-pass), and a chain of them
// with fixed corners. Single-precision throughout; no state.
namespace AudioPostProcessor {

// 80 Hz high-pass; then a 6000 Hz shelf at `deEssAmount` dB when it is
// negative; then a 10000 Hz low-pass when `smoothing` is set.
void applyTtsPostProcessing(std::vector<float>& samples, float sampleRate, float deEssAmount, bool smoothing);
void removeRumble(std::vector<float>& samples, float sampleRate, float cutoffHz);
void deEss(std::vector<float>& samples, float sampleRate, float cutoffHz, float reductionDb);
void smoothHighFrequencies(std::vector<float>& samples, float sampleRate, float cutoffHz);

} // namespace AudioPostProcessor

} // namespace korvane
