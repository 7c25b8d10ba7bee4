#pragma once

// Kernel tests run once at each tier the processor has, up to the cap that
// VELMORA_CPU_TIER sets, so that a large processor also checks the forms of
// the tiers below its own; where a kernel has no form of a tier, its test
// there checks what the runtime runs instead. A tier the processor lacks
// shows as one skipped case (KernelTierTest), not one per kernel.
//
//   class SomeKernelTest : public testsupport::AtCpuTier<SomeCase> {};
//   TEST_P(SomeKernelTest, ...) { const SomeCase& c = testCase(); ... }
//   INSTANTIATE_TEST_SUITE_P(Tiers, SomeKernelTest, testsupport::atEachCpuTier(cases),
//                            testsupport::tierAndCaseName<SomeCase>);
//
// A test without cases of its own takes `AtCpuTier<>` and `atEachCpuTier()`.

#include "platform/coreml/CpuTier.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace platform::coreml {

inline void PrintTo(CpuTier tier, std::ostream* out) {
    *out << cpuTierName(tier);
}

} // namespace platform::coreml

namespace platform::coreml::testsupport {

// The lowest tier that multiplies int8 weights in int8 (Int8Weight), and the
// lowest that lays them out for its vector dot product (VectorInt8Weight).
#if defined(__x86_64__)
inline constexpr CpuTier int8ProductTier = CpuTier::avx2;
inline constexpr CpuTier vectorInt8Tier = CpuTier::avx2;
#elif defined(__aarch64__)
inline constexpr CpuTier int8ProductTier = CpuTier::neondot;
inline constexpr CpuTier vectorInt8Tier = CpuTier::neondot;
#endif

// A case with nothing but its tier.
struct NoCase {
    std::string title;
};

inline void PrintTo(const NoCase&, std::ostream*) {}

// The tiers from `lowest` up to the one in force.
inline std::vector<CpuTier> testedCpuTiers(CpuTier lowest = CpuTier::portable) {
    std::vector<CpuTier> tiers;
    for (const CpuTier tier : cpuTiers())
        if (tier >= lowest && tier <= cpuTier()) tiers.push_back(tier);
    return tiers;
}

// Each case at each tested tier from `lowest`. A suite whose lowest tier
// the processor lacks has no cases at all: it says
// GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST.
template <typename Case>
auto atEachCpuTier(const std::vector<Case>& cases, CpuTier lowest = CpuTier::portable) {
    return ::testing::Combine(::testing::ValuesIn(testedCpuTiers(lowest)), ::testing::ValuesIn(cases));
}

inline auto atEachCpuTier(CpuTier lowest = CpuTier::portable) {
    return atEachCpuTier(std::vector<NoCase>{{}}, lowest);
}

// "<case>_<tier>", or the tier alone.
template <typename Case>
std::string tierAndCaseName(const ::testing::TestParamInfo<std::tuple<CpuTier, Case>>& info) {
    const std::string& title = std::get<1>(info.param).title;
    return (title.empty() ? "" : title + "_") + std::string(cpuTierName(std::get<0>(info.param)));
}

// A test whose kernels choose as if the processor had no more than its tier.
template <typename Case = NoCase>
class AtCpuTier : public ::testing::TestWithParam<std::tuple<CpuTier, Case>> {
protected:
    void SetUp() override { cap_.emplace(tier()); }
    void TearDown() override { cap_.reset(); }

    CpuTier tier() const { return std::get<0>(this->GetParam()); }
    const Case& testCase() const { return std::get<1>(this->GetParam()); }

private:
    std::optional<ScopedCpuTierCap> cap_;
};

} // namespace platform::coreml::testsupport
