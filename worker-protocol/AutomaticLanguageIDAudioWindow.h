#pragma once

#include <cstdint>

namespace velmora::ipc {

// One analysis window of a recording, in milliseconds from its start.
struct AutomaticLanguageIDAudioWindow {
    std::int64_t startMilliseconds = 0;
    std::int64_t endMilliseconds = 0;

    // (end - start) / 1000. The difference is taken exactly, so even bounds
    // whose 64-bit difference would overflow give a finite duration.
    double durationSeconds() const;

    bool operator==(const AutomaticLanguageIDAudioWindow&) const = default;
};

} // namespace velmora::ipc
