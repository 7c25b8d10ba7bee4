#pragma once

#include <filesystem>

namespace velmora {

// What a finished recording was: its length in seconds (wall clock, from the
// start of capture to the end of the stop) and its file.
struct AudioRecordingSummary {
    double duration = 0;
    std::filesystem::path fileURL;
};

} // namespace velmora
