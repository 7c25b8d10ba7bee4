#pragma once

#include <cstdint>
#include <string>

namespace platform::foundation {

// A file or download size for people, in decimal units as file managers
// count them: "Zero KB", "1 byte", "532 bytes", "50 KB", "2.5 MB",
// "1.23 GB". Kilobytes show no fraction, megabytes one digit and larger
// units two, trailing zeros dropped. A negative count keeps its sign.
std::string formatFileByteCount(std::int64_t bytes);

// A run of digits with a comma between groups of three: "1234567" ->
// "1,234,567".
std::string withThousandsSeparators(const std::string& digits);

} // namespace platform::foundation
