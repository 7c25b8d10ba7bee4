/*
 * Adds up elapsed time and call counts per key in one process-wide table, which prints itself from
 * its destructor when static objects are destroyed at exit. Updates take the table's mutex, so
 * steps timed on different threads can report into it. The two switches read the environment on
 * their first call and keep that answer.
 */
#include "platform/coreml/program/OperationProfile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace platform::coreml::program {
namespace {

struct Totals {
    std::mutex mutex;
    std::map<std::string, std::pair<std::chrono::steady_clock::duration, long>, std::less<>> byType;

    ~Totals() {
        // With nothing recorded, standard error stays untouched.
        if (byType.empty()) return;
        std::vector<std::pair<std::string, std::pair<std::chrono::steady_clock::duration, long>>> rows(byType.begin(),
                                                                                                        byType.end());
        // The map is ordered by key, so the rows are copied out and sorted with the longest total
        // time first.
        std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second.first > b.second.first; });
        double total = 0;
        for (const auto& row : rows) total += std::chrono::duration<double>(row.second.first).count();
        std::fprintf(stderr, "ML program operation profile (%.3f s):\n", total);
        for (const auto& [type, entry] : rows) {
            const double seconds = std::chrono::duration<double>(entry.first).count();
            // A type with 1.5 s of a 6 s total shows 25.0 %; a zero total shows 0.0 instead of
            // dividing by zero.
            std::fprintf(stderr, "  %-48s %9.3f s %5.1f %% %8ld calls\n", type.c_str(), seconds,
                         total > 0 ? 100 * seconds / total : 0.0, entry.second);
        }
    }
};

Totals& totals() {
    static Totals instance;
    return instance;
}

} // namespace

bool OperationProfile::enabled() {
    // Being set is enough: even an empty value turns profiling on.
    static const bool on = std::getenv(std::string(environmentVariable).c_str()) != nullptr;
    return on;
}

bool OperationProfile::byShape() {
    static const bool on = [] {
        const char* value = std::getenv(std::string(environmentVariable).c_str());
        return value != nullptr && std::string_view(value) == "shapes";
    }();
    return on;
}

void OperationProfile::record(std::string_view operationType, std::chrono::steady_clock::duration elapsed) {
    Totals& all = totals();
    const std::lock_guard lock(all.mutex);
    // The map's transparent comparator finds a string_view directly, so a string is built only the
    // first time a key appears.
    auto found = all.byType.find(operationType);
    if (found == all.byType.end()) found = all.byType.emplace(std::string(operationType), std::pair{elapsed.zero(), 0L}).first;
    found->second.first += elapsed;
    found->second.second += 1;
}

} // namespace platform::coreml::program
