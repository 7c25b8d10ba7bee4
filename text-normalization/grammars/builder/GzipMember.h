#pragma once

#include <string>
#include <string_view>

namespace textnorm::builder {

// One gzip member holding `content`, with `fileName` in its header and no
// time stamp, so that the same grammar always compresses to the same bytes.
std::string gzipMember(std::string_view fileName, std::string_view content);

} // namespace textnorm::builder
