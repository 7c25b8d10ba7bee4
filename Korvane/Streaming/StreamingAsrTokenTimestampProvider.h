#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvane {

// Per-token detail that only some streaming recognizers can give.
class StreamingAsrTokenTimestampProvider {
public:
    virtual ~StreamingAsrTokenTimestampProvider() = default;

    // One timestamp in milliseconds per emitted token, in emission order.
    virtual std::vector<std::int64_t> getTokenTimestampsMs() const = 0;
};

} // namespace korvane
