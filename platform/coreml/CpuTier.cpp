/*
 * Works out the highest tier this process may use, then keeps the tier the kernels read in one
 * atomic byte. The detection and the environment setting are combined once, in decision(), whose
 * result stays fixed for the process. cpuTier() copies that result into inForce on first use, and
 * ScopedCpuTierCap then lowers and restores the byte. Comparisons throughout rest on the
 * enumerators being declared lowest first.
 */
#include "platform/coreml/CpuTier.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#if defined(__x86_64__)
#include <cpuid.h>
#if defined(__linux__)
#include <sys/syscall.h>
#include <unistd.h>
#endif
#elif defined(__aarch64__) && defined(__linux__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

namespace platform::coreml {
namespace {

struct NamedTier {
    CpuTier tier;
    std::string_view name;
};

// Keep the entries ascending: allTiers copies this order, and decision() takes its last element as
// the highest tier.
constexpr NamedTier namedTiers[] = {
    {CpuTier::portable, "portable"},
#if defined(__x86_64__)
    {CpuTier::avx2, "avx2"},       // Haswell, Zen
    {CpuTier::avxvnni, "avxvnni"}, // Alder Lake
    {CpuTier::avx512, "avx512"},   // Ice Lake, Cascade Lake, Zen 4
    {CpuTier::amx, "amx"},         // Sapphire Rapids
#elif defined(__aarch64__)
    {CpuTier::neon, "neon"},       // Cortex-A72 (Raspberry Pi 4)
    {CpuTier::neondot, "neondot"}, // Cortex-A76 (Raspberry Pi 5), Neoverse N1, Apple M1
#endif
};

constexpr auto allTiers = [] {
    std::array<CpuTier, std::size(namedTiers)> tiers{};
    for (std::size_t i = 0; i < tiers.size(); ++i) tiers[i] = namedTiers[i].tier;
    return tiers;
}();

#if defined(__x86_64__)
// Linux hands out the tiles' 8 KB of state only to a process that asks.
bool tilesAllowed() {
#if defined(__linux__)
    constexpr int requestComponentPermission = 0x1023; // ARCH_REQ_XCOMP_PERM
    constexpr int tileDataComponent = 18;              // XFEATURE_XTILEDATA
    // Zero means the kernel granted the request; on any error the tier stays at avx512.
    return ::syscall(SYS_arch_prctl, requestComponentPermission, tileDataComponent) == 0;
#else
    return false;
#endif
}

bool hasTileInt8() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    // The call returns 0 when the processor has no leaf 7, which counts as having no tiles.
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
    return (d & (1u << 24)) != 0 && (d & (1u << 25)) != 0; // AMX-TILE, AMX-INT8
}

// The processor's tier, no higher than `ceiling`: the tiles are asked for
// only where they may be used.
CpuTier processorTier(CpuTier ceiling) {
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma") || !__builtin_cpu_supports("f16c"))
        return CpuTier::portable;
    const bool wide = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vnni");
    if (!wide) return __builtin_cpu_supports("avxvnni") ? CpuTier::avxvnni : CpuTier::avx2;
    // The order matters: the permission request comes last, so under a cap of avx512 or lower the
    // process never makes it.
    if (ceiling < CpuTier::amx || !hasTileInt8() || !tilesAllowed()) return CpuTier::avx512;
    return CpuTier::amx;
}
#elif defined(__aarch64__) && defined(__linux__)
CpuTier processorTier(CpuTier) {
    const unsigned long capabilities = ::getauxval(AT_HWCAP);
    if ((capabilities & HWCAP_ASIMD) == 0) return CpuTier::portable;
    return (capabilities & HWCAP_ASIMDDP) != 0 ? CpuTier::neondot : CpuTier::neon;
}
#else
CpuTier processorTier(CpuTier) {
    return CpuTier::portable;
}
#endif

struct Decision {
    // Empty when the variable is unset, empty or names no tier.
    std::optional<CpuTier> cap;
    CpuTier available = CpuTier::portable;
};

std::string tierList() {
    std::string list;
    for (const NamedTier& named : namedTiers) list += (list.empty() ? "" : ", ") + std::string(named.name);
    return list;
}

const Decision& decision() {
    // A function-local static is initialised once even when threads race here, so later changes to
    // the environment have no effect.
    static const Decision decided = [] {
        Decision d;
        // getenv needs a terminated string, which a string_view does not promise.
        const std::string variable(CpuTierConstants::environmentVariable);
        const char* setting = std::getenv(variable.c_str());
        if (setting != nullptr && *setting != '\0') {
            d.cap = cpuTierNamed(setting);
            // A developer's setting: a misspelt one must not stop a
            // dictation, and without a cap the runtime does what it does
            // unset.
            if (!d.cap)
                std::fprintf(stderr, "%s=\"%s\" names no CPU tier (%s); the processor's own tier is used\n",
                             variable.c_str(), setting, tierList().c_str());
        }
        const CpuTier ceiling = d.cap.value_or(allTiers.back());
        // The minimum is still needed, since processorTier() looks at the ceiling only for amx:
        // with a cap of avx2 on an avx512 processor it returns avx512, and this line makes it
        // avx2. A cap above the processor's tier changes nothing.
        d.available = std::min(processorTier(ceiling), ceiling);
        return d;
    }();
    return decided;
}

// Must differ from every tier's value; those count up from 0.
constexpr std::uint8_t undecided = 0xff;
std::atomic<std::uint8_t> inForce{undecided};

} // namespace

std::span<const CpuTier> cpuTiers() {
    return allTiers;
}

std::string_view cpuTierName(CpuTier tier) {
    for (const NamedTier& named : namedTiers)
        if (named.tier == tier) return named.name;
    return "unknown";
}

std::optional<CpuTier> cpuTierNamed(std::string_view name) {
    // The match is exact and case-sensitive, and covers this architecture's names only: "neon" on
    // x86-64 gives nullopt.
    for (const NamedTier& named : namedTiers)
        if (named.name == name) return named.tier;
    return std::nullopt;
}

CpuTier availableCpuTier() {
    return decision().available;
}

std::optional<CpuTier> cpuTierCap() {
    return decision().cap;
}

CpuTier cpuTier() {
    std::uint8_t tier = inForce.load(std::memory_order_relaxed);
    if (tier == undecided) [[unlikely]] {
        std::uint8_t expected = undecided;
        // Stores only if the byte is still undecided, so a cap set by another thread since the
        // load above is not overwritten; the reload then picks up whichever value won. Relaxed
        // order suffices because the byte guards no other data.
        inForce.compare_exchange_strong(expected, static_cast<std::uint8_t>(availableCpuTier()),
                                        std::memory_order_relaxed);
        tier = inForce.load(std::memory_order_relaxed);
    }
    return static_cast<CpuTier>(tier);
}

#if defined(__x86_64__)
bool cpuHasAvxVnniEncoding() {
    return __builtin_cpu_supports("avxvnni");
}
#endif

// Reading previous_ through cpuTier() settles inForce first, so the destructor never puts back the
// undecided value. The minimum keeps a nested cap from raising the tier: avx512 inside avx2 stays
// avx2.
ScopedCpuTierCap::ScopedCpuTierCap(CpuTier cap) : previous_(cpuTier()) {
    inForce.store(static_cast<std::uint8_t>(std::min(cap, previous_)), std::memory_order_relaxed);
}

// Puts back the tier seen at construction, so overlapping caps must end in reverse order.
ScopedCpuTierCap::~ScopedCpuTierCap() {
    inForce.store(static_cast<std::uint8_t>(previous_), std::memory_order_relaxed);
}

} // namespace platform::coreml
