/*
 * Answers questions about the machine from uname, sysconf and the text of /proc, and words byte
 * counts for people. Processor name and memory size each come as a pair of overloads: one reads
 * the kernel's file and hands its text to the other, which only parses. What cannot be learned
 * comes back as nullopt, while the processor counts fall back to 1.
 */
#include "platform/foundation/HostInfo.h"

#include "platform/foundation/ByteCountFormatter.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace platform::foundation {

namespace {

std::string_view trimmed(std::string_view text) {
    const char* blanks = " \t\r\n";
    std::size_t start = text.find_first_not_of(blanks);
    if (start == std::string_view::npos) return {};
    std::size_t end = text.find_last_not_of(blanks);
    return text.substr(start, end - start + 1);
}

// Cuts one line after another off the front of the text and returns the first value whose trimmed
// key equals the wanted one. A line without a colon is passed over, and so is a matching line with
// an empty value: the search goes on to the next.
std::optional<std::string> cpuInfoValue(std::string_view cpuInfo, std::string_view wantedKey) {
    while (!cpuInfo.empty()) {
        std::size_t lineEnd = cpuInfo.find('\n');
        std::string_view line = cpuInfo.substr(0, lineEnd);
        cpuInfo = lineEnd == std::string_view::npos ? std::string_view() : cpuInfo.substr(lineEnd + 1);
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || trimmed(line.substr(0, colon)) != wantedKey) continue;
        std::string_view value = trimmed(line.substr(colon + 1));
        if (!value.empty()) return std::string(value);
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> operatingSystemVersion() {
    utsname names{};
    if (::uname(&names) != 0) return std::nullopt;
    return std::string(names.sysname) + " " + names.release;
}

std::optional<std::string> processorName(std::string_view cpuInfo) {
    if (auto name = cpuInfoValue(cpuInfo, "model name")) return name;
    return cpuInfoValue(cpuInfo, "Hardware");
}

std::optional<std::string> processorName() {
    std::ifstream stream("/proc/cpuinfo", std::ios::binary);
    if (!stream) return std::nullopt;
    std::string content{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
    return processorName(content);
}

int activeProcessorCount() {
    long count = ::sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? static_cast<int>(count) : 1;
}

int processorCount() {
    long count = ::sysconf(_SC_NPROCESSORS_CONF);
    return count > 0 ? static_cast<int>(count) : activeProcessorCount();
}

std::optional<std::uint64_t> physicalMemoryBytes(std::string_view memInfo) {
    std::size_t lineStart = 0;
    while (lineStart < memInfo.size()) {
        std::size_t lineEnd = memInfo.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) lineEnd = memInfo.size();
        std::string_view line = memInfo.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        // For "MemTotal:   2048 kB" the nine characters of the key and the blanks go, 2048 is
        // parsed, " kB" must be all that is left, and the result is 2048 * 1024 = 2097152.
        if (!line.starts_with("MemTotal:")) continue;
        line.remove_prefix(9);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        std::uint64_t kibibytes = 0;
        const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), kibibytes);
        if (error != std::errc() || end == line.data()) return std::nullopt;
        // The kernel writes "kB" and means KiB.
        if (std::string_view(end, line.data() + line.size()) != " kB") return std::nullopt;
        // Refuses a count whose product with 1024 would wrap around 64 bits.
        if (kibibytes > UINT64_MAX / 1024) return std::nullopt;
        return kibibytes * 1024;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> physicalMemoryBytes() {
    std::ifstream stream("/proc/meminfo");
    // A file that could not be opened reads as empty text, which parses to nothing and so leads to
    // the sysconf figures below.
    const std::string content{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
    if (const auto fromKernel = physicalMemoryBytes(content)) return fromKernel;
    long pages = ::sysconf(_SC_PHYS_PAGES);
    long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

std::string formatMemoryByteCount(std::uint64_t bytes) {
    if (bytes == 0) return "Zero KB";
    if (bytes == 1) return "1 byte";
    if (bytes < 1024) return withThousandsSeparators(std::to_string(bytes)) + " bytes";
    static constexpr const char* units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    static constexpr int fractionDigits[] = {0, 1, 2, 2, 2, 2};
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    // 1610612736 bytes start as 1572864 KB and are divided twice, to 1536 MB and then 1.5 GB,
    // which two digits print as "1.50".
    while (value >= 1024.0 && unit + 1 < std::size(units)) {
        value /= 1024.0;
        ++unit;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", fractionDigits[unit], value);
    std::string number(text);
    // Zeros go only where there is a decimal point: "1.50" becomes "1.5" and "2.00" becomes "2",
    // while a whole "10" keeps its zero.
    if (number.find('.') != std::string::npos) {
        number.erase(number.find_last_not_of('0') + 1);
        if (number.back() == '.') number.pop_back();
    }
    // Only the whole part is given to the separator function; the fraction, point included, is put
    // back behind it.
    std::size_t point = number.find('.');
    std::string integral = number.substr(0, point);
    std::string fraction = point == std::string::npos ? std::string() : number.substr(point);
    return withThousandsSeparators(integral) + fraction + " " + units[unit];
}

} // namespace platform::foundation
