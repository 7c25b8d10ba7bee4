// The tier of the runtime's kernels: the tiers' names, a test's cap that
// only ever lowers the tier and gives it back, and VELMORA_CPU_TIER as a
// program that runs models sees it, down to oneDNN, with values that name
// no tier reported and ignored.
#include "platform/coreml/CpuTier.h"
#include "platform/foundation/Subprocess.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace platform::coreml {
namespace {

namespace fs = std::filesystem;

TEST(CpuTierTest, EveryTierHasANameThatNamesItAndOnlyThose) {
    ASSERT_FALSE(cpuTiers().empty());
    EXPECT_EQ(cpuTiers().front(), CpuTier::portable);
    for (std::size_t i = 0; i < cpuTiers().size(); ++i) {
        const CpuTier tier = cpuTiers()[i];
        EXPECT_EQ(cpuTierNamed(cpuTierName(tier)), tier) << cpuTierName(tier);
        if (i > 0) {
            EXPECT_LT(cpuTiers()[i - 1], tier) << "tiers go lowest first";
        }
    }
    // Another architecture's tiers are no tiers here.
#if defined(__x86_64__)
    for (const char* name : {"", "AVX2", "avx-512", "avx2 ", "sse", "neon", "neondot"})
#else
    for (const char* name : {"", "NEON", "neon ", "sve", "avx2", "avx512", "amx"})
#endif
        EXPECT_EQ(cpuTierNamed(name), std::nullopt) << '"' << name << '"';
}

TEST(CpuTierTest, ATestsCapLowersTheTierAndGivesItBack) {
    const CpuTier before = cpuTier();
    EXPECT_LE(before, availableCpuTier());
    {
        const ScopedCpuTierCap portable(CpuTier::portable);
        EXPECT_EQ(cpuTier(), CpuTier::portable);
        {
            // A cap inside another never raises the tier.
            const ScopedCpuTierCap higher(cpuTiers().back());
            EXPECT_EQ(cpuTier(), CpuTier::portable);
        }
        EXPECT_EQ(cpuTier(), CpuTier::portable);
    }
    EXPECT_EQ(cpuTier(), before);
    const ScopedCpuTierCap highest(cpuTiers().back());
    EXPECT_EQ(cpuTier(), before) << "a cap never gives more than the processor has";
}

struct ProbeRun {
    std::map<std::string, std::string> facts; // "tier", "int8", "onednn"
    std::string standardError;

    std::string operator[](const std::string& name) const {
        const auto found = facts.find(name);
        return found != facts.end() ? found->second : "";
    }
};

// A program that runs models, started with VELMORA_CPU_TIER set to `value`.
ProbeRun runProbe(const std::string& value) {
    const platform::testing::TemporaryDirectory folder;
    const fs::path output = folder.path() / "facts";
    foundation::Subprocess::Options options;
    options.executable = CPU_TIER_PROBE;
    options.arguments = {output.string()};
#if defined(CPU_TIER_PROBE_EMULATOR)
    // Through the emulator and its arguments (words separated by spaces).
    std::istringstream words(CPU_TIER_PROBE_EMULATOR);
    std::vector<std::string> command{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
    command.insert(command.end(), {CPU_TIER_PROBE, output.string()});
    options.executable = command.front();
    options.arguments.assign(command.begin() + 1, command.end());
#endif
    options.environmentOverrides = {{std::string(CpuTierConstants::environmentVariable), value}};
    const auto probe = foundation::Subprocess::launch(options);
    const auto end = probe->waitForExit(std::chrono::seconds(60));
    ProbeRun run;
    run.standardError = probe->standardErrorTail()->bytes();
    EXPECT_TRUE(end && end->status == 0) << run.standardError;
    std::ifstream lines(output);
    for (std::string name, fact; lines >> name >> fact;) run.facts[name] = fact;
    return run;
}

// A tier below the processor's caps the kernels there, its own, a tier
// above it or an empty value caps nothing, and a value that names no tier says so
// and caps nothing. Below its own tier, oneDNN is held to the lowest of its
// instruction sets that has the capped tier's products (SSE4.1 for
// portable, 0x1 in its numbering).
TEST(CpuTierTest, TheEnvironmentCapsTheTierOfAProgramThatRunsModels) {
    // An empty value stands for none, whatever this run's own cap.
    const ProbeRun uncapped = runProbe("");
    const std::optional<CpuTier> processor = cpuTierNamed(uncapped["tier"]);
    ASSERT_TRUE(processor) << uncapped["tier"];
    EXPECT_EQ(uncapped.standardError, "");
    EXPECT_GE(*processor, availableCpuTier());

    // Each run starts libtorch: the lowest tier, the one below the
    // processor's, and the highest.
    std::vector<CpuTier> tiers{CpuTier::portable, cpuTiers().back()};
    if (static_cast<int>(*processor) > 1) tiers.push_back(static_cast<CpuTier>(static_cast<int>(*processor) - 1));
    for (const CpuTier tier : tiers) {
        const std::string name(cpuTierName(tier));
        SCOPED_TRACE(name);
        const ProbeRun run = runProbe(name);
        EXPECT_EQ(run["tier"], std::string(cpuTierName(std::min(tier, *processor))));
        EXPECT_EQ(run.standardError, "");
#if defined(__x86_64__)
        EXPECT_EQ(run["int8"], std::min(tier, *processor) >= CpuTier::avx2 ? "yes" : "no");
        if (tier == CpuTier::portable) {
            EXPECT_EQ(run["onednn"], "1");
        }
#elif defined(__aarch64__)
        EXPECT_EQ(run["int8"], std::min(tier, *processor) >= CpuTier::neondot ? "yes" : "no");
#endif
        if (tier >= *processor) {
            EXPECT_EQ(run["onednn"], uncapped["onednn"]);
        }
    }

    const ProbeRun misspelt = runProbe("avx-512");
    EXPECT_EQ(misspelt["tier"], uncapped["tier"]);
    EXPECT_EQ(misspelt["onednn"], uncapped["onednn"]);
    EXPECT_NE(misspelt.standardError.find("VELMORA_CPU_TIER=\"avx-512\" names no CPU tier (portable"),
              std::string::npos)
        << misspelt.standardError;
}

} // namespace
} // namespace platform::coreml
