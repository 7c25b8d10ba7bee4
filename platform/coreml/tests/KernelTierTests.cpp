// The kernel tests run at every tier the processor has, up to the cap; a
// tier it lacks shows here, once, as a skipped case. At each tier it has,
// every kernel takes the forms of that tier and no higher one.

#include "platform/coreml/CpuTier.h"
#include "platform/coreml/program/BatchNormChannels.h"
#include "platform/coreml/program/DepthwiseConvolution.h"
#include "platform/coreml/program/Int8Weight.h"
#include "platform/coreml/program/LayerNormRows.h"
#include "platform/coreml/program/LogisticFunctions.h"
#include "platform/coreml/program/ReducedPrecisionWeight.h"
#include "platform/coreml/program/TileInt8Weight.h"
#include "platform/coreml/program/VectorInt8Weight.h"
#include "platform/coreml/program/VectorLanes.h"

#include <gtest/gtest.h>

#include <string>

namespace platform::coreml {
namespace {

using program::ReducedPrecisionWeight;

std::string testedTiers() {
    std::string list;
    for (const CpuTier tier : cpuTiers())
        if (tier <= cpuTier()) list += (list.empty() ? "" : ", ") + std::string(cpuTierName(tier));
    return list;
}

class KernelTierTest : public ::testing::TestWithParam<CpuTier> {};

TEST_P(KernelTierTest, EveryKernelTakesTheFormsOfTheTier) {
    const CpuTier tier = GetParam();
    if (tier > cpuTier()) {
        const std::optional<CpuTier> cap = cpuTierCap();
        if (cap && tier > *cap)
            GTEST_SKIP() << "above the cap " << CpuTierConstants::environmentVariable << "=" << cpuTierName(*cap)
                         << ": the kernel tests run at " << testedTiers();
        GTEST_SKIP() << "no " << cpuTierName(tier) << " on this processor: the kernel tests run at " << testedTiers();
    }
    const ScopedCpuTierCap cap(tier);
    ASSERT_EQ(cpuTier(), tier);
    // Which form each kernel takes at each tier: a kernel's new form adds
    // its tier here.
    const auto from = [tier](CpuTier lowest) { return tier >= lowest; };
#if defined(__x86_64__)
    EXPECT_EQ(program::vectorlanes::available(), from(CpuTier::avx512));
    EXPECT_EQ(program::layernorm::available(), from(CpuTier::avx2));
    EXPECT_EQ(program::logistic::available(), from(CpuTier::avx2));
    EXPECT_EQ(program::batchnorm::available(), from(CpuTier::avx2));
    EXPECT_EQ(program::depthwise::available(), from(CpuTier::avx2));
    EXPECT_EQ(program::Int8Weight::available(), from(CpuTier::avx2));
    EXPECT_EQ(program::VectorInt8Weight::available(), from(CpuTier::avx2));
    // avx2's kernel takes signed activations; the dot products shifted ones.
    if (tier >= CpuTier::avx2) {
        EXPECT_EQ(program::VectorInt8Weight::takesUnsignedActivations(), from(CpuTier::avxvnni));
    }
    EXPECT_EQ(program::TileInt8Weight::available(), from(CpuTier::amx));
    for (const auto form : {ReducedPrecisionWeight::Form::int8, ReducedPrecisionWeight::Form::int8x16,
                            ReducedPrecisionWeight::Form::bf16, ReducedPrecisionWeight::Form::fp16})
        EXPECT_EQ(ReducedPrecisionWeight::available(form), from(CpuTier::avx2));
#elif defined(__aarch64__)
    // The row kernels on NEON, the int8 products on its dot products; the
    // rest on libtorch and BLAS.
    EXPECT_FALSE(program::vectorlanes::available());
    EXPECT_EQ(program::layernorm::available(), from(CpuTier::neon));
    EXPECT_EQ(program::logistic::available(), from(CpuTier::neon));
    EXPECT_FALSE(program::batchnorm::available());
    EXPECT_FALSE(program::depthwise::available());
    EXPECT_EQ(program::Int8Weight::available(), from(CpuTier::neondot));
    EXPECT_EQ(program::VectorInt8Weight::available(), from(CpuTier::neondot));
    // UDOT takes unsigned bytes, as the x86 dot products do.
    EXPECT_TRUE(program::VectorInt8Weight::takesUnsignedActivations());
    EXPECT_FALSE(program::TileInt8Weight::available());
    for (const auto form : {ReducedPrecisionWeight::Form::int8, ReducedPrecisionWeight::Form::int8x16,
                            ReducedPrecisionWeight::Form::bf16, ReducedPrecisionWeight::Form::fp16})
        EXPECT_FALSE(ReducedPrecisionWeight::available(form));
#endif
}

INSTANTIATE_TEST_SUITE_P(EachTier, KernelTierTest, ::testing::ValuesIn(cpuTiers().begin(), cpuTiers().end()),
                         [](const auto& info) { return std::string(cpuTierName(info.param)); });

} // namespace
} // namespace platform::coreml
