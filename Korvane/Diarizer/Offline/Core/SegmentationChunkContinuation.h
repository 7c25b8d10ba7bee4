#pragma once

namespace korvane {

// A chunk handler's answer: keep handing chunks over, or stop for the rest
// of the run.
enum class SegmentationChunkContinuation { proceed, stop };

} // namespace korvane
