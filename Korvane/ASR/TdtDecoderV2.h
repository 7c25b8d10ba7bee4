#pragma once

#include "Korvane/ASR/ASRConfig.h"

namespace korvane {

// Settings of the models whose blank symbol is 1024.
struct TdtDecoderV2 {
    static constexpr std::int64_t blankId = 1024;

    // The configuration itself when its blank id is already 1024; otherwise
    // the same settings with blank id 1024, rebuilt through the initialiser
    // so its clamps apply again.
    static ASRConfig adaptConfigForV2(const ASRConfig& config);
};

} // namespace korvane
