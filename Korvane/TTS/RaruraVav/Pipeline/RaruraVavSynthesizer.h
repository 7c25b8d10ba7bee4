#pragma once

#include "Korvane/TTS/RaruraVav/Pipeline/RaruraVavPauses.h"
#include "Korvane/TTS/RaruraVav/Pipeline/RaruraVavSynthesisResult.h"

#include <cstdint>
#include <stop_token>
#include <vector>

namespace korvane {

class RaruraVavModelStore;

// One synthesis through the seven stage models of the legacy set: ids framed
// by 0, the two 128-value style halves and a speed in, 24 kHz samples with
// per-id frame counts and per-stage times out. Stateless; models come from
// the store one at a time, just before their stage.
struct RaruraVavSynthesizer {
    RaruraVavSynthesizer() = delete;

    static RaruraVavSynthesisResult synthesize(const std::vector<std::int32_t>& inputIds,
                                               const std::vector<float>& styleS, const std::vector<float>& styleTimbre,
                                               float speed, const std::vector<RaruraVavPauses::Span>& pauses,
                                               const RaruraVavModelStore& store, std::stop_token stopToken = {});

    // The duration output as frame counts: rounded half away from zero,
    // at least 1 and at most 2000. A non-finite value fails the whole list.
    static std::vector<std::int32_t> predictedDurations(const std::vector<float>& values);
};

} // namespace korvane
