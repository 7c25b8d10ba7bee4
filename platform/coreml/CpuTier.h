#pragma once

// The instruction-set tier the ML runtime's kernels run at, decided once per
// process. A kernel comes in forms for some tiers and runs the form of the
// highest tier at or below the one in force; below all of them, a plain loop
// or a library call. Every kernel asks `cpuTier()`, never the processor
// itself, so that the one setting below reaches them all.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace platform::coreml {

// The tiers of this build's architecture, lowest first; each has the
// instructions of the ones before it.
enum class CpuTier : std::uint8_t {
    // Plain C++ and the libraries' own code.
    portable,
#if defined(__x86_64__)
    // AVX2, FMA and F16C.
    avx2,
    // 256-bit int8 dot products: AVX-VNNI, or AVX-512 VNNI with 256-bit
    // vectors (see cpuHasAvxVnniEncoding).
    avxvnni,
    // AVX-512 F, BW and VL with VNNI.
    avx512,
    // AMX tiles with their int8 products, which the system lets this
    // process use.
    amx,
#elif defined(__aarch64__)
    // Advanced SIMD (NEON), which every 64-bit ARM processor has.
    neon,
    // NEON with the int8 dot products (SDOT and UDOT).
    neondot,
#endif
};

struct CpuTierConstants {
    // Caps the tier: the runtime chooses as if the processor had no more
    // than the tier it names.
    static constexpr std::string_view environmentVariable = "VELMORA_CPU_TIER";
};

// Every tier of this architecture, lowest first.
std::span<const CpuTier> cpuTiers();
std::string_view cpuTierName(CpuTier tier);
std::optional<CpuTier> cpuTierNamed(std::string_view name);

// The highest tier this process may use: the processor's, capped by
// VELMORA_CPU_TIER. Decided on the first call; a value that names no tier
// is reported on standard error once and caps nothing.
CpuTier availableCpuTier();
// The tier VELMORA_CPU_TIER names, if it names one.
std::optional<CpuTier> cpuTierCap();

// The tier the kernels run at now: availableCpuTier(), or lower while a
// ScopedCpuTierCap lives. Cheap enough to ask at every call of a kernel.
CpuTier cpuTier();

#if defined(__x86_64__)
// Whether the avxvnni tier's dot products have their VEX encoding
// (AVX-VNNI). A processor may reach the tier through AVX-512 VNNI alone,
// where only the EVEX one runs.
bool cpuHasAvxVnniEncoding();
#endif

// While it lives, kernels on every thread choose as if the processor had no
// more than `cap` (never more than the tier in force before it). For tests,
// which run each kernel at every tier the processor has; the choices a
// library makes for itself (oneDNN's) follow VELMORA_CPU_TIER only.
class ScopedCpuTierCap {
public:
    explicit ScopedCpuTierCap(CpuTier cap);
    ~ScopedCpuTierCap();
    ScopedCpuTierCap(const ScopedCpuTierCap&) = delete;
    ScopedCpuTierCap& operator=(const ScopedCpuTierCap&) = delete;

private:
    CpuTier previous_;
};

} // namespace platform::coreml
