#pragma once

#include "worker-protocol/AutomaticLanguageIDModelDescriptor.h"
#include "worker-protocol/LanguageModelPins.h"

#include <cstdint>
#include <string_view>

namespace velmora::ipc {

// What the application and the language worker, built together, agree on:
// the whisper library build, the audio format and the limits of one
// identification, and the model the shipped application uses.
struct AutomaticLanguageIDRuntimeContract {
    // Compared as exact text with what the loaded library reports: the
    // version of the whisper library this build compiled.
    static const std::string_view whisperCPPVersion;
    // Identifies the library build shipped with the worker: the SHA-256 of
    // the library file, taken by the build right after linking it. Compared
    // as text, never recomputed from the library file at run time.
    static const std::string_view whisperFrameworkArtifactSHA256;
    static constexpr int sampleRate = 16000;
    static constexpr double maximumAnalysisSeconds = 30;
    static constexpr double maximumWindowSeconds = 10;
    static constexpr int maximumWindowCount = 3;
    // 30 s at 16 kHz, summed over all windows of one identification.
    static constexpr std::int64_t maximumDecodedSampleCount = 480000;
    static constexpr int maximumTopCandidateCount = 8;

    // Built once, on first use.
    static const AutomaticLanguageIDModelDescriptor& recommendedModel();
};

} // namespace velmora::ipc
