#include "platform/coreml/program/TileInt8Weight.h"

#include "platform/coreml/CpuTier.h"
#include "platform/coreml/program/ProgramError.h"

#include <ATen/Parallel.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <cstring>

namespace platform::coreml::program {
namespace {

constexpr std::int64_t tileRows = 16;
constexpr std::int64_t tileBytes = 1024; // 16 rows of 64 bytes
constexpr std::int64_t stepBytes = 2 * tileBytes;

#if defined(__x86_64__)
// The layout of LDTILECFG's 64 bytes.
struct alignas(64) TileConfig {
    std::uint8_t palette = 1;
    std::uint8_t startRow = 0;
    std::uint8_t reserved[14] = {};
    std::uint16_t bytesPerRow[16] = {};
    std::uint8_t rows[16] = {};
};

// Tiles 0-3 hold a 32 × 32 block of sums, 4 and 5 two 16-row slices of the
// activations, 6 and 7 the two halves of a panel's step.
__attribute__((target("amx-tile,amx-int8"))) void
multiplyPanels(const std::int8_t* packed, std::int64_t stepsPerPanel, const std::int8_t* activations,
               std::int64_t activationStride, std::int64_t rows, std::int64_t firstStep, std::int64_t endStep,
               std::int64_t firstPanel, std::int64_t endPanel, std::int32_t* sums, std::int64_t sumStride) {
    TileConfig config;
    for (int t = 0; t < 8; ++t) {
        config.rows[t] = tileRows;
        config.bytesPerRow[t] = 64;
    }
    _tile_loadconfig(&config);
    const std::int64_t sumBytes = sumStride * static_cast<std::int64_t>(sizeof(std::int32_t));
    for (std::int64_t p = firstPanel; p < endPanel; ++p) {
        // The panel's steps are read again for every 32 rows: they stay in
        // the core's cache while the activations pass.
        const std::int8_t* panel = packed + p * stepsPerPanel * stepBytes;
        for (std::int64_t r = 0; r < rows; r += TileInt8Weight::rowStep) {
            const std::int8_t* upper = activations + r * activationStride;
            const std::int8_t* lower = upper + tileRows * activationStride;
            _tile_zero(0);
            _tile_zero(1);
            _tile_zero(2);
            _tile_zero(3);
            for (std::int64_t s = firstStep; s < endStep; ++s) {
                const std::int8_t* step = panel + s * stepBytes;
                _tile_loadd(4, upper + s * TileInt8Weight::depthStep, activationStride);
                _tile_loadd(5, lower + s * TileInt8Weight::depthStep, activationStride);
                _tile_loadd(6, step, 64);
                _tile_loadd(7, step + tileBytes, 64);
                _tile_dpbssd(0, 4, 6);
                _tile_dpbssd(1, 4, 7);
                _tile_dpbssd(2, 5, 6);
                _tile_dpbssd(3, 5, 7);
            }
            std::int32_t* block = sums + r * sumStride + p * TileInt8Weight::panelWidth;
            _tile_stored(0, block, sumBytes);
            _tile_stored(1, block + tileRows, sumBytes);
            _tile_stored(2, block + tileRows * sumStride, sumBytes);
            _tile_stored(3, block + tileRows * sumStride + tileRows, sumBytes);
        }
    }
    // Released, the tiles' state is not saved with the thread's on every
    // switch.
    _tile_release();
}
#endif

} // namespace

bool TileInt8Weight::available() {
#if defined(__x86_64__)
    return cpuTier() >= CpuTier::amx;
#else
    return false;
#endif
}

TileInt8Weight::TileInt8Weight(std::int64_t outputs, std::int64_t inputs)
    : LaidOutInt8Weight(outputs, inputs, panelWidth, depthStep, "tile") {}

void TileInt8Weight::pack(const std::int8_t* weights, std::int64_t firstOutput, std::int64_t endOutput) {
    checkPart(firstOutput, endOutput);
    const std::int64_t steps = paddedInputs() / depthStep;
    const std::int64_t wholeSteps = inputs() / depthStep;
    // Tile by tile: each of a tile's 16 outputs gives one run of 64 inputs,
    // which goes into the tile's rows four at a time. Panels are
    // independent, and a large part is laid out on all threads.
    at::parallel_for(firstOutput / panelWidth, panelsUpTo(endOutput), 1, [&](std::int64_t first, std::int64_t end) {
        for (std::int64_t p = first; p < end; ++p) {
            for (std::int64_t s = 0; s < steps; ++s) {
                for (std::int64_t t = 0; t < 2; ++t) {
                    std::int8_t* tile = packed() + (p * steps + s) * stepBytes + t * tileBytes;
                    for (std::int64_t c = 0; c < tileRows; ++c) {
                        const std::int64_t o = p * panelWidth + t * tileRows + c;
                        std::int8_t* column = tile + c * 4;
                        const std::int8_t* run = o < outputs() ? weights + o * inputs() + s * depthStep : nullptr;
                        if (run != nullptr && s < wholeSteps) {
                            for (std::int64_t r = 0; r < tileRows; ++r) std::memcpy(column + r * 64, run + r * 4, 4);
                            continue;
                        }
                        // Padding: outputs past the last, inputs past the last.
                        for (std::int64_t i = 0; i < depthStep; ++i) {
                            const bool inside = run != nullptr && s * depthStep + i < inputs();
                            column[(i / 4) * 64 + i % 4] = inside ? run[i] : std::int8_t{0};
                        }
                    }
                }
            }
        }
    });
}

void TileInt8Weight::multiply(const std::int8_t* activations, std::int64_t rows, std::int64_t firstStep,
                              std::int64_t endStep, std::int64_t firstPanel, std::int64_t endPanel,
                              std::int32_t* sums) const {
    if (rows % rowStep != 0) throw ProgramError("tile products take activations in whole groups of 32 rows");
#if defined(__x86_64__)
    multiplyPanels(packed(), paddedInputs() / depthStep, activations, paddedInputs(), rows, firstStep, endStep,
                   firstPanel, endPanel, sums, paddedOutputs());
#else
    // Not reached: available() is false here.
    (void)activations, (void)firstStep, (void)endStep, (void)firstPanel, (void)endPanel, (void)sums;
    throw ProgramError("tile products have no form for this processor");
#endif
}

} // namespace platform::coreml::program
