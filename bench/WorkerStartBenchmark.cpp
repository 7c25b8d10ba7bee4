// How long the Parakeet worker takes from its start to its hello, the record
// the application waits for at most 5 s, started as the application starts
// it (its thread policy already in the environment) and as by hand (the
// worker starts itself again to take the policy on, loading its libraries
// twice). Both on an idle machine and beside busy processes, alternated in
// one sitting; also the time to its ready record on the fixture model.
//
//   velmora_worker_start_benchmark [--runs N] [--busy K]
//
// Runs the worker's test flavour (the same program and libraries, with the
// manifests of its fixture models, kept off the network) in a session
// folder of its own, N times per variant idle and N times beside K
// spinning processes (default 15 and 8). Prints every start, then per
// condition and variant the median with its spread (min–max) and the 95th
// percentile.

#include "BusyProcesses.h"

#include "platform/coreml/ThreadPolicy.h"
#include "platform/foundation/Subprocess.h"
#include "platform/foundation/Uuid.h"
#include "platform/testing/TemporaryDirectory.h"
#include "worker-protocol/ParakeetIPCJSON.h"
#include "worker-protocol/ParakeetProcessIdentity.h"
#include "worker-protocol/ParakeetWorkerBootstrap.h"
#include "worker-protocol/ParakeetWorkerSessionLayout.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Layout = velmora::ipc::ParakeetWorkerSessionLayout;
using platform::foundation::Subprocess;

struct Options {
    int runs = 15;
    int busy = 8;
};

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--runs" && i + 1 < argc) {
            options.runs = std::max(1, std::atoi(argv[++i]));
        } else if (argument == "--busy" && i + 1 < argc) {
            options.busy = std::max(0, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: %s [--runs N] [--busy K]\n", argv[0]);
            std::exit(64);
        }
    }
    return options;
}

struct Start {
    double hello = NAN; // seconds from the launch; NAN when none came
    double ready = NAN;
};

// One start of the worker in a new session folder under `root`, with
// `environment` added to this process's own; ended once it is ready.
Start startWorker(const fs::path& root, const fs::path& dataHome,
                  const std::map<std::string, std::string>& environment) {
    const auto sessionID = platform::foundation::Uuid::random();
    const fs::path session = root / Layout::sessionFolderName(sessionID);
    fs::create_directories(session / Layout::scratchFolderName);
    fs::permissions(session, fs::perms::owner_all);
    const fs::path model = dataHome / "Velmora" / "Models" / "parakeet-tdt-0.6b-v3";
    const velmora::ipc::ParakeetWorkerBootstrap bootstrap(velmora::ipc::ParakeetWorkerBootstrap::currentSchemaVersion,
                                                          sessionID,
                                                          *velmora::ipc::ParakeetProcessIdentity::capture(::getpid()),
                                                          model.string(), velmora::ipc::ParakeetModelVariant::v3Int8);
    const fs::path bootstrapURL = session / Layout::bootstrapFileName;
    velmora::ipc::ParakeetIPCJSON::writeMessage(bootstrap, bootstrapURL);

    Subprocess::Options options;
    options.executable = VELMORA_PARAKEET_WORKER_TEST_FLAVOUR_PROGRAM;
    options.arguments = {std::string(Layout::bootstrapArgument), bootstrapURL.string()};
    options.environmentOverrides = environment;
    options.environmentOverrides["TMPDIR"] = (session / Layout::scratchFolderName).string() + "/";
    options.environmentOverrides["XDG_DATA_HOME"] = dataHome.string();
    options.environmentOverrides["VELMORA_PARAKEET_WORKER_TEST_HUB_URL"] = "http://127.0.0.1:9";

    Start start;
    const auto launched = Clock::now();
    const auto worker = Subprocess::launch(options);
    const auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - launched).count(); };
    const auto limit = launched + std::chrono::seconds(120);
    while (Clock::now() < limit && !worker->waitForExit(std::chrono::milliseconds(0))) {
        if (std::isnan(start.hello) && fs::exists(session / Layout::helloFileName)) start.hello = seconds();
        if (fs::exists(session / Layout::readyFileName)) {
            start.ready = seconds();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (std::isnan(start.ready)) std::fprintf(stderr, "%s\n", worker->standardErrorTail()->bytes().c_str());
    // The worker leads its own group once it has written its hello.
    ::kill(-worker->pid(), SIGKILL);
    ::kill(worker->pid(), SIGKILL);
    worker->waitForExit();
    fs::remove_all(session);
    return start;
}

struct Summary {
    double median = NAN, minimum = NAN, maximum = NAN, p95 = NAN;
    int missing = 0;
};

Summary summarise(std::vector<double> values) {
    Summary summary;
    const auto present = std::remove_if(values.begin(), values.end(), [](double v) { return std::isnan(v); });
    summary.missing = static_cast<int>(values.end() - present);
    values.erase(present, values.end());
    if (values.empty()) return summary;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    summary.median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    summary.minimum = values.front();
    summary.maximum = values.back();
    // Nearest rank.
    summary.p95 = values[static_cast<std::size_t>(std::ceil(0.95 * static_cast<double>(n))) - 1];
    return summary;
}

} // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    // By hand means without any part of the policy in the environment.
    for (const auto name :
         {platform::coreml::ThreadPolicy::waitPolicyVariable, platform::coreml::ThreadPolicy::spinCountVariable,
          platform::coreml::ThreadPolicy::libraryPathVariable})
        ::unsetenv(std::string(name).c_str());
    const std::map<std::string, std::string> asApplication = platform::coreml::ThreadPolicy::childEnvironment();
    const std::map<std::string, std::map<std::string, std::string>> variants = {{"by hand", {}},
                                                                                {"as application", asApplication}};

    platform::testing::TemporaryDirectory temporary;
    const fs::path root = fs::canonical(temporary.path());
    const fs::path dataHome = root / "data";
    fs::create_directories(dataHome / "Velmora" / "Models");
    fs::copy(fs::path(VELMORA_PARAKEET_FIXTURE_MODELS) / "parakeet-tdt-0.6b-v3",
             dataHome / "Velmora" / "Models" / "parakeet-tdt-0.6b-v3", fs::copy_options::recursive);
    const fs::path sessions = root / "ipc";
    fs::create_directories(sessions);
    fs::permissions(sessions, fs::perms::owner_all);

    std::printf("machine: %u cores, load %s\n", std::thread::hardware_concurrency(), bench::loadAverage().c_str());
    std::printf("the application adds:");
    for (const auto& [name, value] : asApplication) std::printf(" %s=%s", name.c_str(), value.c_str());
    std::printf("\n");
    // One start first, unmeasured, so that every measured one finds the
    // libraries in the page cache.
    startWorker(sessions, dataHome, {});

    std::map<std::pair<std::string, std::string>, std::vector<Start>> starts;
    for (const int busy : {0, options.busy}) {
        const std::string condition = busy == 0 ? "idle" : "beside " + std::to_string(busy) + " busy";
        const std::vector<pid_t> spinners = bench::startSpinners(busy);
        std::this_thread::sleep_for(std::chrono::milliseconds(busy > 0 ? 500 : 0));
        std::printf("%s: load %s\n", condition.c_str(), bench::loadAverage().c_str());
        for (int run = 0; run < options.runs; ++run) {
            // The variants take turns, first one then the other.
            std::vector<std::string> order = {"by hand", "as application"};
            if (run % 2 == 1) std::reverse(order.begin(), order.end());
            for (const std::string& variant : order) {
                const Start start = startWorker(sessions, dataHome, variants.at(variant));
                starts[{condition, variant}].push_back(start);
                std::printf("  %-16s %-14s hello %6.3f s  ready %6.3f s\n", condition.c_str(), variant.c_str(),
                            start.hello, start.ready);
                std::fflush(stdout);
            }
        }
        bench::stopSpinners(spinners);
    }

    std::printf("\n| condition | variant | hello median (min–max) | hello p95 | ready median (min–max) | runs |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const auto& [key, values] : starts) {
        std::vector<double> hellos, readies;
        for (const Start& start : values) {
            hellos.push_back(start.hello);
            readies.push_back(start.ready);
        }
        const Summary hello = summarise(hellos);
        const Summary ready = summarise(readies);
        std::printf("| %s | %s | %.2f s (%.2f–%.2f) | %.2f s | %.2f s (%.2f–%.2f) | %zu%s |\n", key.first.c_str(),
                    key.second.c_str(), hello.median, hello.minimum, hello.maximum, hello.p95, ready.median,
                    ready.minimum, ready.maximum, values.size(),
                    hello.missing > 0 ? (", " + std::to_string(hello.missing) + " without hello").c_str() : "");
    }
    return 0;
}
