#include "platform/foundation/ProcessMemoryUsage.h"

#include <cctype>
#include <charconv>
#include <fstream>
#include <iterator>
#include <string>

namespace platform::foundation {

namespace {

// A "Name:   1234 kB" line of the status file, in bytes.
std::optional<std::uint64_t> kilobyteField(std::string_view status, std::string_view name) {
    std::size_t position = 0;
    while (position < status.size()) {
        std::size_t lineEnd = status.find('\n', position);
        std::string_view line =
            status.substr(position, lineEnd == std::string_view::npos ? status.npos : lineEnd - position);
        position = lineEnd == std::string_view::npos ? status.size() : lineEnd + 1;
        if (line.size() <= name.size() || line.substr(0, name.size()) != name || line[name.size()] != ':') continue;
        std::string_view value = line.substr(name.size() + 1);
        std::size_t start = value.find_first_not_of(" \t");
        if (start == std::string_view::npos) return std::nullopt;
        value.remove_prefix(start);
        std::uint64_t kilobytes = 0;
        auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), kilobytes);
        if (error != std::errc() || std::string_view(end, value.data() + value.size()) != " kB") return std::nullopt;
        if (kilobytes > UINT64_MAX / 1024) return std::nullopt;
        return kilobytes * 1024;
    }
    return std::nullopt;
}

// A mapping's first line, "start-end perms offset device inode [path]":
// its path, or nothing for a line that is not such a header (the others
// start with a field name).
std::optional<std::string_view> mappingPath(std::string_view line) {
    const std::size_t dash = line.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash > line.find(' ')) return std::nullopt;
    for (char c : line.substr(0, dash))
        if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return std::nullopt;
    // Past the five fields before the path, and the spaces that align it.
    std::size_t position = 0;
    for (int field = 0; field < 5 && position != std::string_view::npos; ++field) {
        position = line.find_first_not_of(' ', position);
        position = position == std::string_view::npos ? position : line.find(' ', position);
    }
    if (position == std::string_view::npos) return std::string_view();
    position = line.find_first_not_of(' ', position);
    return position == std::string_view::npos ? std::string_view() : line.substr(position);
}

// The resident bytes of the mappings `counts` accepts, fed the smaps text a
// line at a time.
struct MappingSum {
    const std::function<bool(std::string_view path)>& counts;
    bool counted = false;
    std::uint64_t total = 0;

    void add(std::string_view line) {
        if (const auto path = mappingPath(line)) {
            counted = counts(*path);
        } else if (counted) {
            if (const auto bytes = kilobyteField(line, "Rss")) total += *bytes;
        }
    }
};

} // namespace

std::uint64_t parseResidentBytesOfMappings(std::string_view smaps,
                                           const std::function<bool(std::string_view path)>& counts) {
    MappingSum sum{counts};
    std::size_t position = 0;
    while (position < smaps.size()) {
        const std::size_t lineEnd = smaps.find('\n', position);
        sum.add(smaps.substr(position, lineEnd == std::string_view::npos ? smaps.npos : lineEnd - position));
        position = lineEnd == std::string_view::npos ? smaps.size() : lineEnd + 1;
    }
    return sum.total;
}

std::uint64_t residentBytesOfMappings(const std::function<bool(std::string_view path)>& counts) {
    // Line by line: the whole file runs to megabytes in a process with
    // many libraries and threads, and a copy of it would weigh in the very
    // memory figures it is read for.
    std::ifstream stream("/proc/self/smaps");
    MappingSum sum{counts};
    for (std::string line; std::getline(stream, line);) sum.add(line);
    return sum.total;
}

std::optional<ProcessMemoryUsage> parseProcessMemoryUsage(std::string_view status) {
    auto resident = kilobyteField(status, "VmRSS");
    auto peak = kilobyteField(status, "VmHWM");
    if (!resident || !peak) return std::nullopt;
    return ProcessMemoryUsage{*resident, *peak};
}

bool resetPeakResidentMemory() {
    // Writing 5 sets the high-water mark back to the current resident size.
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return clear.good();
}

std::optional<ProcessMemoryUsage> queryProcessMemoryUsage() {
    std::ifstream stream("/proc/self/status", std::ios::binary);
    if (!stream) return std::nullopt;
    std::string content{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
    return parseProcessMemoryUsage(content);
}

} // namespace platform::foundation
