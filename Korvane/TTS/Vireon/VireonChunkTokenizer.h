#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// What the Vireon chunker needs of a tokenizer. The package ships none:
// callers adapt the tokenizer of their model. Either operation may throw;
// the chunker passes the exception on.
class VireonChunkTokenizer {
public:
    virtual ~VireonChunkTokenizer() = default;

    virtual std::vector<std::int32_t> encode(std::string_view text) = 0;
    virtual std::string decode(std::span<const std::int32_t> ids) = 0;
};

} // namespace korvane
