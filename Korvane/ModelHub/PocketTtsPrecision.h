#pragma once

namespace korvane {

// Precision of the PocketTTS flow model.
enum class PocketTtsPrecision { fp16, int8 };

} // namespace korvane
