#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::worker {

// What tells the test flavour of the worker from the program itself. Both
// are built from the same sources; only the test flavour, whose manifests
// describe generated fixture models, reads the test variables below. The
// program ignores them.
struct WorkerFlavour {
    // Base address of a stand-in model hub.
    static constexpr std::string_view testHubVariable = "VELMORA_PARAKEET_WORKER_TEST_HUB_URL";
    // A file to which every published record is appended, one line each:
    // the file name, a tab and the record's JSON. Records replace each other
    // in the session folder, so this is how a test sees their order.
    static constexpr std::string_view testTraceVariable = "VELMORA_PARAKEET_WORKER_TEST_TRACE";

    // Bytes the model folder's volume is taken to offer, instead of asking
    // the volume: a decimal number, or "unknown" for a volume that does not
    // say.
    static constexpr std::string_view testAvailableBytesVariable = "VELMORA_PARAKEET_WORKER_TEST_AVAILABLE_BYTES";

    // "1": the worker stops itself (SIGSTOP) once its model folder has
    // proven itself and "preparing" is published, right before the load,
    // and goes on when continued. The fixture models load in milliseconds;
    // this is how a test holds a worker in the middle of its load.
    static constexpr std::string_view testStopBeforeLoadingVariable =
        "VELMORA_PARAKEET_WORKER_TEST_STOP_BEFORE_LOADING";

    // Whole seconds the worker keeps a processor busy right before its
    // hello, as a worker starting on a crowded processor takes that long to
    // get there.
    static constexpr std::string_view testSpinBeforeHelloVariable = "VELMORA_PARAKEET_WORKER_TEST_SPIN_BEFORE_HELLO";

    static bool isTestFlavour();

    // Scheme and host of the model hub the worker fetches from, without a
    // trailing slash: the configured public hub, or in the test flavour the
    // test variable's value when it is set.
    static std::string modelHubBaseAddress();

    // Test flavour with the available-bytes variable set: whether it is set,
    // and the bytes it names (nothing for "unknown" or an unreadable value).
    static bool overridesAvailableBytes();
    static std::optional<std::int64_t> testAvailableBytes();

    // Test flavour with the stop variable set to "1".
    static bool stopsBeforeLoading();

    // Test flavour: the seconds of the spin variable, 0 when it is not set
    // or is no number of seconds.
    static int spinSecondsBeforeHello();
    // Keeps this thread busy on the processor for that long.
    static void spinBeforeHelloIfAsked();

    // Test flavour with the trace variable set: appends the line for a
    // record just published at `url`. Failures are ignored.
    static void traceRecord(const std::filesystem::path& url, std::string_view json);
};

} // namespace velmora::worker
