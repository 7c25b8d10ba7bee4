#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform::coreml::program {

// Element types of the program text.
enum class MilDataType {
    boolean,
    string,
    fp16,
    fp32,
    fp64,
    bf16,
    int4,
    int8,
    int16,
    int32,
    int64,
    uint1,
    uint2,
    uint3,
    uint4,
    uint6,
    uint8,
    uint16,
    uint32,
    uint64,
    fp8e4m3fn,
    fp8e5m2,
};

std::optional<MilDataType> milDataTypeFromName(std::string_view name);
std::string_view milDataTypeName(MilDataType type);

bool isFloatingPoint(MilDataType type);
bool isInteger(MilDataType type);
// Bits of one element as stored in a weight blob.
int storageBits(MilDataType type);

// The weight-file code of a data type (1 = fp16, 2 = fp32, ...), or nothing
// for types a blob cannot hold.
std::optional<std::uint32_t> blobDataTypeCode(MilDataType type);
std::optional<MilDataType> milDataTypeFromBlobCode(std::uint32_t code);

} // namespace platform::coreml::program
