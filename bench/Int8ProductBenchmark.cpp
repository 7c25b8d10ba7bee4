// The runtime's int8 products on one thread, at every processor tier the
// machine has: products over a window's rows with a weight multiplied in
// int8 (the encoder's shapes, and one with few outputs, where quantising the
// activations is a large share of the call), and one-row products held in
// int8 with 8-bit activations (a joint's last layer, and one with few
// outputs). Each case runs `--rounds` batches of calls of about 50 ms, and
// its time per call is printed as the median with the lowest and highest
// batch beside it, in a Markdown table.
//
//   platform_coreml_int8_product_benchmark [--rounds N] [--tiers avx2,avxvnni,avx512]
//
// Two builds are compared by running them in turn in one sitting, on a core
// of their own (taskset -c N).

#include "ProcessorTier.h"
#include "Spread.h"

#include "platform/coreml/CpuTier.h"
#include "platform/coreml/IntraOpThreads.h"
#include "platform/coreml/program/Int8Weight.h"
#include "platform/coreml/program/ReducedPrecisionWeight.h"

#include <ATen/ATen.h>
#include <ATen/Parallel.h>
#include <c10/core/InferenceMode.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using platform::coreml::CpuTier;

struct Options {
    int rounds = 9;
    std::vector<CpuTier> tiers;
};

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string key = argv[i];
        if (i + 1 >= argc) {
            std::fprintf(stderr, "%s needs a value\n", key.c_str());
            std::exit(2);
        }
        const std::string value = argv[++i];
        if (key == "--rounds") {
            options.rounds = std::max(1, std::atoi(value.c_str()));
        } else if (key == "--tiers") {
            std::stringstream names(value);
            for (std::string name; std::getline(names, name, ',');) {
                const auto tier = platform::coreml::cpuTierNamed(name);
                if (!tier) {
                    std::fprintf(stderr, "no tier %s\n", name.c_str());
                    std::exit(2);
                }
                options.tiers.push_back(*tier);
            }
        } else {
            std::fprintf(stderr, "unknown option %s\n", key.c_str());
            std::exit(2);
        }
    }
    if (options.tiers.empty())
        for (const CpuTier tier : platform::coreml::cpuTiers())
            if (tier >= CpuTier::avx2 && tier <= platform::coreml::availableCpuTier()) options.tiers.push_back(tier);
    return options;
}

// Microseconds per call of `call`: batches of about 50 ms, after a first
// one that warms the caches.
bench::Spread timePerCall(const std::function<void()>& call, int rounds) {
    call();
    const auto start = Clock::now();
    call();
    const double once = std::chrono::duration<double>(Clock::now() - start).count();
    const int calls = std::max(1, static_cast<int>(0.05 / std::max(once, 1e-7)));
    std::vector<double> perCall;
    for (int round = 0; round < rounds; ++round) {
        const auto begin = Clock::now();
        for (int i = 0; i < calls; ++i) call();
        perCall.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count() / calls);
    }
    return bench::spreadOf(perCall);
}

struct Case {
    std::string title;
    std::int64_t rows; // 1: a one-row product held in int8
    std::int64_t inputs;
    std::int64_t outputs;
};

} // namespace

int main(int argc, char** argv) {
    platform::coreml::restartWithThreadPolicy(argv);
    const Options options = parse(argc, argv);
    at::set_num_threads(1);
    const c10::InferenceMode inferenceMode;
    std::printf("processor: %s\n", bench::processorTier().c_str());
    const std::vector<Case> cases{
        {"encoder feed-forward up, 188 x 1024 -> 4096", 188, 1024, 4096},
        {"encoder feed-forward down, 188 x 4096 -> 1024", 188, 4096, 1024},
        {"few outputs, 188 x 4096 -> 64", 188, 4096, 64},
        {"one row, joint's last layer, 640 -> 8198", 1, 640, 8198},
        {"one row, few outputs, 4096 -> 64", 1, 4096, 64},
    };
    std::printf("\n| product | tier | µs per call |\n|---|---|---|\n");
    for (const Case& c : cases) {
        at::manual_seed(7);
        const at::Tensor dense = at::randn({c.outputs, c.inputs}) * 0.05;
        const at::Tensor largest = std::get<0>(at::abs(dense).max(1, true)).clamp_min(1e-12);
        const at::Tensor scale = largest / 127;
        const at::Tensor data = at::round(dense / scale).clamp(-127, 127).to(at::kChar);
        const at::Tensor x = at::randn({c.rows, c.inputs});
        const at::Tensor bias = at::randn({c.outputs}) * 0.1;
        for (const CpuTier tier : options.tiers) {
            const platform::coreml::ScopedCpuTierCap cap(tier);
            bench::Spread spread{};
            if (c.rows > 1) {
                // Laid out for the tier in force when it is made.
                const platform::coreml::program::Int8Weight weight(data, scale, at::Tensor(),
                                                                   [] { return at::Tensor(); });
                spread = timePerCall([&] { (void)weight.multiply(x, bias); }, options.rounds);
            } else {
                using platform::coreml::program::ReducedPrecisionWeight;
                const ReducedPrecisionWeight weight(dense, ReducedPrecisionWeight::Form::int8);
                std::vector<float> out(static_cast<std::size_t>(c.outputs));
                spread = timePerCall(
                    [&] {
                        const ReducedPrecisionWeight::Row row = weight.prepare(x.data_ptr<float>());
                        weight.multiplyRows(row, 0, c.outputs, out.data(), bias.data_ptr<float>());
                    },
                    options.rounds);
            }
            std::printf("| %s | %s | %.2f (%.2f–%.2f) |\n", c.title.c_str(),
                        std::string(platform::coreml::cpuTierName(tier)).c_str(), spread.median, spread.low,
                        spread.high);
            std::fflush(stdout);
        }
    }
    return 0;
}
