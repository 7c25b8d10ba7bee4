#include "platform/foundation/ProcessMemoryUsage.h"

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

} // namespace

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
