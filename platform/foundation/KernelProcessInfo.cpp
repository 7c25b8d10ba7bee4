#include "platform/foundation/KernelProcessInfo.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace platform::foundation {

namespace {

std::optional<std::string> readSmallFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string content;
    char buffer[1024];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return content;
}

template <class Number>
std::optional<Number> parseNumber(std::string_view text) {
    Number value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

} // namespace

std::optional<KernelProcessRecord> queryKernelProcessRecord(pid_t processID) {
    if (processID <= 0) return std::nullopt;
    auto content = readSmallFile("/proc/" + std::to_string(processID) + "/stat");
    if (!content) return std::nullopt;

    // The command name (field 2) is in parentheses and may itself contain
    // spaces and ")", so fields are counted from the last ")".
    std::size_t close = content->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::vector<std::string_view> fields; // fields[0] is field 3 (state)
    std::string_view rest(*content);
    rest.remove_prefix(close + 1);
    while (!rest.empty()) {
        std::size_t start = rest.find_first_not_of(" \n");
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        std::size_t end = rest.find_first_of(" \n");
        fields.push_back(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    constexpr std::size_t stateField = 3, parentField = 4, groupField = 5, minorFaultsField = 10, majorFaultsField = 12,
                          userTimeField = 14, systemTimeField = 15, startTimeField = 22;
    auto field = [&](std::size_t number) { return fields[number - stateField]; };
    if (fields.size() <= startTimeField - stateField) return std::nullopt;

    auto parent = parseNumber<pid_t>(field(parentField));
    auto group = parseNumber<pid_t>(field(groupField));
    auto startTicks = parseNumber<std::uint64_t>(field(startTimeField));
    auto userTicks = parseNumber<std::uint64_t>(field(userTimeField));
    auto systemTicks = parseNumber<std::uint64_t>(field(systemTimeField));
    auto minorFaults = parseNumber<std::uint64_t>(field(minorFaultsField));
    auto majorFaults = parseNumber<std::uint64_t>(field(majorFaultsField));
    long ticksPerSecond = sysconf(_SC_CLK_TCK);
    if (!parent || !group || !startTicks || !userTicks || !systemTicks || !minorFaults || !majorFaults ||
        ticksPerSecond <= 0)
        return std::nullopt;

    KernelProcessRecord record;
    auto ticks = static_cast<std::uint64_t>(ticksPerSecond);
    record.startTimeSeconds = *startTicks / ticks;
    record.startTimeMicroseconds = (*startTicks % ticks) * 1'000'000 / ticks;
    record.startTimeTicks = *startTicks;
    record.parentProcessID = *parent;
    record.processGroupID = *group;
    record.processorMicroseconds = (*userTicks + *systemTicks) * 1'000'000 / ticks;
    record.memoryFaults = *minorFaults + *majorFaults;
    std::string_view state = field(stateField);
    record.isZombie = state == "Z" || state == "X" || state == "x";
    record.isWaitingOnDevice = state == "D";
    return record;
}

std::optional<KernelMainThreadWork> queryKernelMainThreadWork(pid_t processID) {
    if (processID <= 0) return std::nullopt;
    const std::string id = std::to_string(processID);
    const std::string task = "/proc/" + id + "/task/" + id;
    // The numbers of the lines named `names` of a "name: number" record,
    // added up; nothing unless each was there once.
    const auto sumOf = [](const std::optional<std::string>& content,
                          std::initializer_list<std::string_view> names) -> std::optional<std::uint64_t> {
        if (!content) return std::nullopt;
        std::uint64_t sum = 0;
        std::size_t found = 0;
        std::string_view rest(*content);
        while (!rest.empty()) {
            const std::size_t end = rest.find('\n');
            const std::string_view line = rest.substr(0, end);
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
            const std::size_t colon = line.find(':');
            if (colon == std::string_view::npos) continue;
            if (std::find(names.begin(), names.end(), line.substr(0, colon)) == names.end()) continue;
            std::string_view number = line.substr(colon + 1);
            while (!number.empty() && (number.front() == ' ' || number.front() == '\t')) number.remove_prefix(1);
            const auto value = parseNumber<std::uint64_t>(number);
            if (!value) return std::nullopt;
            sum += *value;
            ++found;
        }
        if (found != names.size()) return std::nullopt;
        return sum;
    };
    const auto inputOutput = sumOf(readSmallFile(task + "/io"), {"rchar", "wchar", "read_bytes", "write_bytes"});
    const auto waitsEnded = sumOf(readSmallFile(task + "/status"), {"voluntary_ctxt_switches"});
    if (!inputOutput || !waitsEnded) return std::nullopt;
    return KernelMainThreadWork{*inputOutput, *waitsEnded};
}

std::optional<Uuid> kernelBootID() {
    // Fixed for the life of the process: a process never outlives its boot.
    static const std::optional<Uuid> bootID = []() -> std::optional<Uuid> {
        auto content = readSmallFile("/proc/sys/kernel/random/boot_id");
        if (!content) return std::nullopt;
        std::string_view text(*content);
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
        return Uuid::parse(text);
    }();
    return bootID;
}

} // namespace platform::foundation
