/*
 * Reads the test settings from the environment and acts on some of them. Every lookup goes through
 * one helper that answers nothing unless the build switch is on, so with the switch at 0 the hub
 * address is the pinned host, no spin takes place and no trace is written. Values are read anew at
 * each call; nothing is cached.
 */
#include "VelmoraParakeetWorker/WorkerFlavour.h"

#include "worker-protocol/LanguageModelPins.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>

#ifndef VELMORA_PARAKEET_WORKER_TEST_FLAVOUR
// A build that does not set the switch ignores the test variables.
#define VELMORA_PARAKEET_WORKER_TEST_FLAVOUR 0
#endif

namespace velmora::worker {

namespace {

// An unset variable gives nothing, a set but empty one an empty string; overridesAvailableBytes()
// counts the latter as set.
std::optional<std::string> testVariable(std::string_view name) {
    if (!WorkerFlavour::isTestFlavour()) return std::nullopt;
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

} // namespace

bool WorkerFlavour::isTestFlavour() {
    return VELMORA_PARAKEET_WORKER_TEST_FLAVOUR != 0;
}

std::string WorkerFlavour::modelHubBaseAddress() {
    if (auto address = testVariable(testHubVariable)) return *address;
    return "https://" + std::string(ipc::LanguageModelPins::modelHubHost);
}

bool WorkerFlavour::overridesAvailableBytes() {
    return testVariable(testAvailableBytesVariable).has_value();
}

// Nothing can mean unset as well as unreadable, so overridesAvailableBytes() is needed to tell the
// two apart.
std::optional<std::int64_t> WorkerFlavour::testAvailableBytes() {
    const auto value = testVariable(testAvailableBytesVariable);
    if (!value || value->empty()) return std::nullopt;
    std::int64_t bytes = 0;
    for (char digit : *value) {
        // Checked before multiplying, so the sum cannot overflow: a value past 922337203685477579
        // takes no further digit.
        if (digit < '0' || digit > '9' || bytes > (INT64_MAX - 9) / 10) return std::nullopt;
        bytes = bytes * 10 + (digit - '0');
    }
    return bytes;
}

bool WorkerFlavour::stopsBeforeLoading() {
    return testVariable(testStopBeforeLoadingVariable) == "1";
}

int WorkerFlavour::spinSecondsBeforeHello() {
    const auto value = testVariable(testSpinBeforeHelloVariable);
    // At most four digits, so the result stays within 9999 seconds.
    if (!value || value->empty() || value->size() > 4) return 0;
    int seconds = 0;
    for (char digit : *value) {
        if (digit < '0' || digit > '9') return 0;
        seconds = seconds * 10 + (digit - '0');
    }
    return seconds;
}

void WorkerFlavour::spinBeforeHelloIfAsked() {
    const int seconds = spinSecondsBeforeHello();
    if (seconds <= 0) return;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // Volatile keeps the compiler from dropping the counting.
    volatile std::uint64_t turns = 0;
    while (std::chrono::steady_clock::now() < end) turns = turns + 1;
}

void WorkerFlavour::traceRecord(const std::filesystem::path& url, std::string_view json) {
    const auto trace = testVariable(testTraceVariable);
    if (!trace || trace->empty()) return;
    const std::string line = url.filename().string() + "\t" + std::string(json) + "\n";
    const int descriptor = ::open(trace->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (descriptor < 0) return;
    // One write per line, so lines of one worker never interleave.
    [[maybe_unused]] const ssize_t written = ::write(descriptor, line.data(), line.size());
    ::close(descriptor);
}

} // namespace velmora::worker
