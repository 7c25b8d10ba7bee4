/*
 * Answers questions about an element type from one constant table that ties each type to its name
 * in the program text, its width in bits and its weight-file code. Lookups by type, by name and by
 * code are linear scans of that table, while the float and integer tests compare enumerators
 * directly. Nothing here changes state.
 */
#include "platform/coreml/program/MilDataType.h"

#include <array>
#include <utility>

namespace platform::coreml::program {
namespace {

struct TypeFacts {
    MilDataType type;
    std::string_view name;
    // Zero for string, whose elements have no fixed width.
    int bits;
    std::uint32_t blobCode; // 0 = none
};

// A new enumerator needs a row here and a larger array size. Codes do not follow enum order: uint3
// is 12 but uint4 is 11.
constexpr std::array<TypeFacts, 22> facts{{
    {MilDataType::boolean, "bool", 8, 0},
    {MilDataType::string, "string", 0, 0},
    {MilDataType::fp16, "fp16", 16, 1},
    {MilDataType::fp32, "fp32", 32, 2},
    {MilDataType::fp64, "fp64", 64, 0},
    {MilDataType::bf16, "bf16", 16, 5},
    {MilDataType::int4, "int4", 4, 8},
    {MilDataType::int8, "int8", 8, 4},
    {MilDataType::int16, "int16", 16, 6},
    {MilDataType::int32, "int32", 32, 14},
    {MilDataType::int64, "int64", 64, 0},
    {MilDataType::uint1, "uint1", 1, 9},
    {MilDataType::uint2, "uint2", 2, 10},
    {MilDataType::uint3, "uint3", 3, 12},
    {MilDataType::uint4, "uint4", 4, 11},
    {MilDataType::uint6, "uint6", 6, 13},
    {MilDataType::uint8, "uint8", 8, 3},
    {MilDataType::uint16, "uint16", 16, 7},
    {MilDataType::uint32, "uint32", 32, 15},
    {MilDataType::uint64, "uint64", 64, 0},
    {MilDataType::fp8e4m3fn, "fp8e4m3fn", 8, 16},
    {MilDataType::fp8e5m2, "fp8e5m2", 8, 17},
}};

const TypeFacts& factsOf(MilDataType type) {
    for (const auto& entry : facts)
        if (entry.type == type) return entry;
    return facts[0];
}

} // namespace

std::optional<MilDataType> milDataTypeFromName(std::string_view name) {
    for (const auto& entry : facts)
        if (entry.name == name) return entry.type;
    return std::nullopt;
}

std::string_view milDataTypeName(MilDataType type) {
    return factsOf(type).name;
}

bool isFloatingPoint(MilDataType type) {
    return type == MilDataType::fp16 || type == MilDataType::fp32 || type == MilDataType::fp64 ||
           type == MilDataType::bf16 || type == MilDataType::fp8e4m3fn || type == MilDataType::fp8e5m2;
}

// Defined by exclusion, so a new enumerator counts as an integer until isFloatingPoint names it.
bool isInteger(MilDataType type) {
    return type != MilDataType::boolean && type != MilDataType::string && !isFloatingPoint(type);
}

int storageBits(MilDataType type) {
    return factsOf(type).bits;
}

std::optional<std::uint32_t> blobDataTypeCode(MilDataType type) {
    const auto code = factsOf(type).blobCode;
    if (code == 0) return std::nullopt;
    return code;
}

std::optional<MilDataType> milDataTypeFromBlobCode(std::uint32_t code) {
    // Rows without a code hold 0, so without this test code 0 would match the first of them, bool.
    if (code == 0) return std::nullopt;
    for (const auto& entry : facts)
        if (entry.blobCode == code) return entry.type;
    return std::nullopt;
}

} // namespace platform::coreml::program
