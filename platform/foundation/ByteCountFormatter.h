#pragma once

#include <cstdint>
#include <string>

namespace platform::foundation {

class Locale;

// A file or download size for people, in decimal units as file managers
// count them: "Zero KB", "1 byte", "532 bytes", "50 KB", "2.5 MB",
// "1.23 GB". Kilobytes show no fraction, megabytes one digit and larger
// units two, trailing zeros dropped. A negative count keeps its sign.
std::string formatFileByteCount(std::int64_t bytes);
// The same size in `locale`'s words, digits and unit symbols, from ICU's
// locale data ("0 ko", "2,5 Mo", "532 octets" in French); English as
// above.
std::string formatFileByteCount(std::int64_t bytes, const Locale& locale);

// A run of digits with a comma between groups of three: "1234567" ->
// "1,234,567".
std::string withThousandsSeparators(const std::string& digits);

} // namespace platform::foundation
