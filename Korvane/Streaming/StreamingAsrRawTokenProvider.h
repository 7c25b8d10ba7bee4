#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvane {

// Per-token detail that only some streaming recognizers can give.
class StreamingAsrRawTokenProvider {
public:
    virtual ~StreamingAsrRawTokenProvider() = default;

    // The vocabulary piece of each emitted token, in emission order.
    virtual std::vector<std::string> getRawTokenStrings() const = 0;
};

} // namespace korvane
