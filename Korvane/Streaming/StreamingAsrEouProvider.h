#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvane {

// Per-token detail that only some streaming recognizers can give.
class StreamingAsrEouProvider {
public:
    virtual ~StreamingAsrEouProvider() = default;

    // Stream times in milliseconds of the confirmed ends of utterance.
    virtual std::vector<std::int64_t> getEouTimestampsMs() const = 0;
};

} // namespace korvane
