/*
 * Turns literals, weight blobs and caller arrays into libtorch tensors, and tensors back into
 * caller arrays. On the way in, the declared type fixes the element count and the element type:
 * literals are flattened to a list of scalars, then checked and stored one by one, and blobs are
 * checked for size before a byte is read, then mapped in place or decoded. On the way out,
 * adoptTensor can hand the memory over, and a null result means that the values have to go through
 * writeTensor. Nothing here keeps state between calls, but a mapped tensor and an adopted array
 * each own a reference that keeps their memory alive.
 */
#include "platform/coreml/program/TensorConversion.h"

#include "platform/coreml/Float16.h"
#include "platform/coreml/program/MilParser.h"
#include "platform/coreml/program/Operation.h"
#include "platform/coreml/program/ProgramError.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace platform::coreml::program {
namespace {

// Walks the nested lists depth first, so the scalars come out in row-major order, the last
// dimension running fastest. The pointers refer into the literal, which must outlive `out`. How
// the lists are nested is not recorded; the caller has the total count to compare with the shape.
void flatten(const MilValue& value, std::vector<const MilScalar*>& out) {
    if (value.kind == MilValue::Kind::scalar) {
        out.push_back(&value.scalar);
        return;
    }
    if (value.kind == MilValue::Kind::blob) throw ProgramError("a weight reference cannot be nested in a literal");
    if (value.kind == MilValue::Kind::dict) throw ProgramError("a dict is not a tensor literal");
    for (const auto& element : value.elements) flatten(element, out);
}

// Gives nothing for bools and strings. Integers beyond 2^53 may be rounded by the step through
// double, so the result serves for range checks but not as the final value of a 64-bit integer.
std::optional<double> numberOf(const MilScalar& scalar) {
    if (const auto* i = std::get_if<std::int64_t>(&scalar)) return static_cast<double>(*i);
    if (const auto* u = std::get_if<std::uint64_t>(&scalar)) return static_cast<double>(*u);
    if (const auto* d = std::get_if<double>(&scalar)) return *d;
    return std::nullopt;
}

// Rounds to the nearest value whose low 16 bits are zero, ties to an even upper half. The added
// 0x7FFF carries into the upper half when the low half is above 0x8000; the extra 1 from an odd
// upper half makes an exact tie carry too. 0x3F808000 thus goes down to 0x3F800000, and 0x3F818000
// goes up to 0x3F820000.
float roundToBfloat16(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    // A NaN must leave before the addition, whose carry could change its bits into those of
    // another value.
    if (std::isnan(value)) return value;
    bits += 0x7FFF + ((bits >> 16) & 1);
    bits &= 0xFFFF0000u;
    float rounded;
    std::memcpy(&rounded, &bits, 4);
    return rounded;
}

// Both bounds are inclusive. They are doubles because numberOf delivers the value to be tested as
// a double.
std::pair<double, double> integerRange(MilDataType type) {
    switch (type) {
    case MilDataType::int4:
        return {-8, 7};
    case MilDataType::int8:
        return {-128, 127};
    case MilDataType::int16:
        return {-32768, 32767};
    case MilDataType::int32:
        return {-2147483648.0, 2147483647.0};
    case MilDataType::int64:
        return {-9223372036854775808.0, 9223372036854775807.0};
    case MilDataType::uint1:
        return {0, 1};
    case MilDataType::uint2:
        return {0, 3};
    case MilDataType::uint3:
        return {0, 7};
    case MilDataType::uint4:
        return {0, 15};
    case MilDataType::uint6:
        return {0, 63};
    case MilDataType::uint8:
        return {0, 255};
    case MilDataType::uint16:
        return {0, 65535};
    case MilDataType::uint32:
        return {0, 4294967295.0};
    default:
        return {0, 18446744073709551615.0};
    }
}

// Splits the byte into sign, exponent and mantissa, with 4 and 3 bits or 5 and 2 bits for the last
// two. In the e4m3 form 0x38 has exponent 7 and mantissa 0, which gives 8 * 2^(7 - 7 - 3) = 1.
float decodeFloat8(std::uint8_t byte, bool e4m3) {
    const bool negative = (byte & 0x80) != 0;
    const int exponentBits = e4m3 ? 4 : 5;
    const int mantissaBits = e4m3 ? 3 : 2;
    const int bias = e4m3 ? 7 : 15;
    const int exponent = (byte >> mantissaBits) & ((1 << exponentBits) - 1);
    const int mantissa = byte & ((1 << mantissaBits) - 1);
    float value;
    // This form has no infinities: the top exponent still encodes numbers, up to 14 * 2^5 = 448
    // for 0x7E, and just the all-ones pattern is NaN.
    if (e4m3 && exponent == 15 && mantissa == 7) {
        value = std::numeric_limits<float>::quiet_NaN();
    } else if (!e4m3 && exponent == 31) {
        value = mantissa == 0 ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::quiet_NaN();
    } else if (exponent == 0) {
        // Subnormal: there is no implicit leading bit, and the exponent counts as 1 rather than 0,
        // so e4m3 byte 0x01 is 2^-9. Zero comes out of this case as well, and keeps its sign
        // below.
        value = std::ldexp(static_cast<float>(mantissa), 1 - bias - mantissaBits);
    } else {
        value = std::ldexp(static_cast<float>(mantissa + (1 << mantissaBits)), exponent - bias - mantissaBits);
    }
    return negative ? -value : value;
}

// `type` must be the libtorch element type of Target, because the tensor is allocated by one and
// written through the other. Each element is read with memcpy, as `data` may not be aligned for
// Source.
template <typename Source, typename Target>
at::Tensor copyConverted(const std::byte* data, std::int64_t count, at::ScalarType type) {
    at::Tensor tensor = at::empty({count}, at::TensorOptions().dtype(type));
    auto* out = tensor.data_ptr<Target>();
    for (std::int64_t i = 0; i < count; ++i) {
        Source value;
        std::memcpy(&value, data + i * static_cast<std::int64_t>(sizeof(Source)), sizeof(Source));
        out[i] = static_cast<Target>(value);
    }
    return tensor;
}

} // namespace

ConstantValue literalToConstant(const MilLiteral& literal) {
    const MilType& type = literal.type;
    if (!type.isTensor()) throw ProgramError("a literal of type " + describeType(type) + " is not a tensor");
    if (literal.value.kind == MilValue::Kind::blob) throw ProgramError("a weight reference is not an inline literal");
    const auto count = elementCount(type.shape);
    if (!count) throw ProgramError("a literal of type " + describeType(type) + " needs a known shape");
    std::vector<const MilScalar*> scalars;
    flatten(literal.value, scalars);
    // The loop below indexes the scalars by element number, so the counts have to agree first.
    if (static_cast<std::int64_t>(scalars.size()) != *count)
        throw ProgramError("a literal of type " + describeType(type) + " holds " + std::to_string(scalars.size()) +
                           " elements");

    ConstantValue result;
    if (type.dataType == MilDataType::string) {
        if (scalars.size() != 1 || !std::holds_alternative<std::string>(*scalars[0]))
            throw ProgramError("a string literal must hold one string");
        result.text = std::get<std::string>(*scalars[0]);
        // Text has no tensor form; the empty tensor merely keeps the member defined.
        result.tensor = at::empty({0}, at::kByte);
        return result;
    }
    const at::ScalarType scalarType = computeType(type.dataType);
    at::Tensor flat = at::empty({*count}, at::TensorOptions().dtype(scalarType));
    for (std::int64_t i = 0; i < *count; ++i) {
        const MilScalar& scalar = *scalars[static_cast<std::size_t>(i)];
        if (type.dataType == MilDataType::boolean) {
            bool value;
            if (const auto* b = std::get_if<bool>(&scalar)) {
                value = *b;
            } else if (const auto number = numberOf(scalar); number && (*number == 0 || *number == 1)) {
                value = *number != 0;
            } else {
                throw ProgramError("a bool literal holds a value that is not a bool");
            }
            flat.data_ptr<bool>()[i] = value;
            continue;
        }
        const auto number = numberOf(scalar);
        if (!number)
            throw ProgramError("a " + std::string(milDataTypeName(type.dataType)) + " literal holds a non-number");
        if (isFloatingPoint(type.dataType)) {
            float value = static_cast<float>(*number);
            // Rounds to half precision and widens again, so the tensor holds floats that carry
            // exactly the fp16 value: 0.1 becomes 0.0999755859375.
            if (type.dataType == MilDataType::fp16) value = halfBitsToFloat(floatToHalfBits(value));
            if (type.dataType == MilDataType::bf16) value = roundToBfloat16(value);
            if (type.dataType == MilDataType::fp64) {
                flat.data_ptr<double>()[i] = *number;
            } else {
                flat.data_ptr<float>()[i] = value;
            }
            continue;
        }
        const auto [low, high] = integerRange(type.dataType);
        // Refuses fractions as well as values outside the range: 3.0 fits an int8 literal, while
        // 3.5 and 128 throw. Infinities pass the trunc test and fail the range test. The narrowing
        // casts below rely on this check having been made.
        if (std::isnan(*number) || std::trunc(*number) != *number || *number < low || *number > high)
            throw ProgramError("value out of range for a " + std::string(milDataTypeName(type.dataType)) + " literal");
        switch (scalarType) {
        case at::kChar:
            flat.data_ptr<std::int8_t>()[i] = static_cast<std::int8_t>(*number);
            break;
        case at::kByte:
            flat.data_ptr<std::uint8_t>()[i] = static_cast<std::uint8_t>(*number);
            break;
        case at::kShort:
            flat.data_ptr<std::int16_t>()[i] = static_cast<std::int16_t>(*number);
            break;
        case at::kInt:
            flat.data_ptr<std::int32_t>()[i] = static_cast<std::int32_t>(*number);
            break;
        default: {
            // 64-bit integers keep their exact written value.
            std::int64_t exact = 0;
            // Reads the scalar again instead of using `number`, which has been through double:
            // 2^53 + 1 would otherwise come out as 2^53.
            if (const auto* s = std::get_if<std::int64_t>(&scalar)) {
                exact = *s;
            } else if (const auto* u = std::get_if<std::uint64_t>(&scalar)) {
                exact = static_cast<std::int64_t>(*u);
            } else {
                exact = static_cast<std::int64_t>(*number);
            }
            flat.data_ptr<std::int64_t>()[i] = exact;
        }
        }
    }
    result.tensor = flat.reshape(type.shape);
    return result;
}

at::Tensor blobToTensor(const WeightFile::Blob& blob, const MilType& declared,
                        const std::shared_ptr<const WeightFile>& file) {
    if (!declared.isTensor()) throw ProgramError("a weight reference must have a tensor type");
    // The types must be identical; a blob is never converted from one stored type to another
    // declared one.
    if (blob.dataType != declared.dataType)
        throw ProgramError("the weight blob holds " + std::string(milDataTypeName(blob.dataType)) +
                           " data but the literal declares " + describeType(declared));
    const auto count = elementCount(declared.shape);
    if (!count) throw ProgramError("a weight reference needs a known shape");
    const int bits = storageBits(declared.dataType);
    std::uint64_t stored = 0;
    if (bits >= 8) {
        const std::uint64_t elementBytes = static_cast<std::uint64_t>(bits / 8);
        if (blob.sizeInBytes % elementBytes != 0)
            throw ProgramError("the weight blob's size is not a whole number of elements");
        stored = blob.sizeInBytes / elementBytes;
    } else {
        // Padding is the unused tail of the last byte, hence fewer than 8 bits. The size limit
        // keeps the multiplication by 8 below from overflowing.
        if (blob.paddingBits >= 8 || blob.sizeInBytes > std::numeric_limits<std::uint64_t>::max() / 8)
            throw ProgramError("the weight blob's padding is invalid");
        // Three int4 elements take 2 bytes with 4 bits of padding: 16 - 4 = 12 bits, and 12 / 4 =
        // 3 elements. For an empty blob the subtraction may wrap around, but the size test that
        // follows refuses that blob whatever the result.
        const std::uint64_t usedBits = blob.sizeInBytes * 8 - blob.paddingBits;
        if (blob.sizeInBytes == 0 || usedBits % static_cast<std::uint64_t>(bits) != 0)
            throw ProgramError("the weight blob's size is not a whole number of elements");
        stored = usedBits / static_cast<std::uint64_t>(bits);
    }
    if (stored != static_cast<std::uint64_t>(*count))
        throw ProgramError("the weight blob holds " + std::to_string(stored) + " elements but the literal declares " +
                           describeType(declared));

    const std::byte* data = blob.data;
    const std::int64_t n = *count;
    // Without a file there is nothing to hold the mapping open, so the data is copied further
    // down. With one, `blob.data` must point into that file's mapping.
    if (file != nullptr) {
        std::optional<at::ScalarType> direct;
        switch (declared.dataType) {
        case MilDataType::int8:
            direct = at::kChar;
            break;
        case MilDataType::uint8:
            direct = at::kByte;
            break;
        case MilDataType::int16:
            direct = at::kShort;
            break;
        case MilDataType::int32:
            direct = at::kInt;
            break;
        case MilDataType::fp32:
            direct = at::kFloat;
            break;
        // The other types are stored in a form the tensor does not use (fp16 is widened to float,
        // uint16 to int32), so they cannot stay in place.
        default:
            break;
        }
        const auto address = reinterpret_cast<std::uintptr_t>(data);
        // `direct` has to be tested first: for types under 8 bits, bits / 8 is 0 and the remainder
        // would divide by zero. Data that is not aligned for its element type falls through to the
        // copying cases.
        if (direct && address % static_cast<std::uintptr_t>(bits / 8) == 0) {
            // The mapping is private and writable: nothing reaches the file.
            void* mapped = const_cast<std::byte*>(data);
            // The deleter frees nothing; its captured `file` keeps the mapping open until the
            // tensor's storage is gone.
            return at::from_blob(mapped, declared.shape, [file](void*) {}, at::TensorOptions().dtype(*direct));
        }
    }
    at::Tensor flat;
    switch (declared.dataType) {
    case MilDataType::fp16: {
        if (reinterpret_cast<std::uintptr_t>(data) % 2 == 0) {
            // libtorch's conversion is exact, vectorised and parallel.
            void* source = const_cast<std::byte*>(data);
            // The change of element type makes `to` allocate a new tensor, so the result does not
            // depend on the blob's memory, which the temporary half tensor merely borrows.
            flat = at::from_blob(source, {n}, at::TensorOptions().dtype(at::kHalf)).to(at::kFloat);
            break;
        }
        flat = at::empty({n}, at::kFloat);
        auto* out = flat.data_ptr<float>();
        for (std::int64_t i = 0; i < n; ++i) {
            std::uint16_t bitsValue;
            std::memcpy(&bitsValue, data + 2 * i, 2);
            out[i] = halfBitsToFloat(bitsValue);
        }
        break;
    }
    case MilDataType::bf16: {
        flat = at::empty({n}, at::kFloat);
        auto* out = flat.data_ptr<float>();
        for (std::int64_t i = 0; i < n; ++i) {
            std::uint16_t high;
            std::memcpy(&high, data + 2 * i, 2);
            // A bf16 value is the upper half of a float's bits, so shifting it up is exact: 0x3FC0
            // becomes 0x3FC00000, which is 1.5.
            const std::uint32_t word = static_cast<std::uint32_t>(high) << 16;
            std::memcpy(&out[i], &word, 4);
        }
        break;
    }
    case MilDataType::fp8e4m3fn:
    case MilDataType::fp8e5m2: {
        flat = at::empty({n}, at::kFloat);
        auto* out = flat.data_ptr<float>();
        const bool e4m3 = declared.dataType == MilDataType::fp8e4m3fn;
        for (std::int64_t i = 0; i < n; ++i) out[i] = decodeFloat8(static_cast<std::uint8_t>(data[i]), e4m3);
        break;
    }
    case MilDataType::fp32:
        flat = copyConverted<float, float>(data, n, at::kFloat);
        break;
    case MilDataType::int8:
        flat = copyConverted<std::int8_t, std::int8_t>(data, n, at::kChar);
        break;
    case MilDataType::uint8:
        flat = copyConverted<std::uint8_t, std::uint8_t>(data, n, at::kByte);
        break;
    case MilDataType::int16:
        flat = copyConverted<std::int16_t, std::int16_t>(data, n, at::kShort);
        break;
    case MilDataType::uint16:
        // Unsigned 16-bit and 32-bit values go into the next wider signed type, which holds their
        // whole range: 65535 stays 65535 in an int32.
        flat = copyConverted<std::uint16_t, std::int32_t>(data, n, at::kInt);
        break;
    case MilDataType::int32:
        flat = copyConverted<std::int32_t, std::int32_t>(data, n, at::kInt);
        break;
    case MilDataType::uint32:
        flat = copyConverted<std::uint32_t, std::int64_t>(data, n, at::kLong);
        break;
    case MilDataType::int4:
    case MilDataType::uint1:
    case MilDataType::uint2:
    case MilDataType::uint3:
    case MilDataType::uint4:
    case MilDataType::uint6: {
        // Elements form one little-endian bit stream, least significant bit first.
        const bool isSigned = declared.dataType == MilDataType::int4;
        flat = at::empty({n}, isSigned ? at::kChar : at::kByte);
        for (std::int64_t i = 0; i < n; ++i) {
            unsigned value = 0;
            for (int b = 0; b < bits; ++b) {
                // An element may straddle two bytes: for uint3, element 2 takes bits 6 and 7 of
                // byte 0 and bit 0 of byte 1. Going bit by bit handles every width alike.
                const std::int64_t bit = i * bits + b;
                const auto byte = static_cast<unsigned>(data[bit / 8]);
                value |= ((byte >> (bit % 8)) & 1u) << b;
            }
            if (isSigned) {
                // Sign extension from 4 bits: 7 stays 7, 8 becomes -8 and 15 becomes -1.
                flat.data_ptr<std::int8_t>()[i] =
                    static_cast<std::int8_t>(value >= 8 ? static_cast<int>(value) - 16 : static_cast<int>(value));
            } else {
                flat.data_ptr<std::uint8_t>()[i] = static_cast<std::uint8_t>(value);
            }
        }
        break;
    }
    default:
        throw ProgramError("a weight blob cannot hold " + describeType(declared));
    }
    return flat.reshape(declared.shape);
}

// Types without an exact counterpart, such as int8 or boolean, give nothing instead of a wider
// substitute.
std::optional<MLMultiArrayDataType> multiArrayTypeFor(MilDataType programType) {
    switch (programType) {
    case MilDataType::fp16:
        return MLMultiArrayDataType::float16;
    case MilDataType::fp32:
        return MLMultiArrayDataType::float32;
    case MilDataType::fp64:
        return MLMultiArrayDataType::float64;
    case MilDataType::int32:
        return MLMultiArrayDataType::int32;
    default:
        return std::nullopt;
    }
}

// Reads through one of three types, double, int32 or float, according to the kind of the target,
// and converts afterwards if the target is another type. A boolean target, for instance, is read
// as int32 and then turned into bools.
at::Tensor multiArrayToTensor(const MLMultiArray& array, MilDataType programType) {
    const at::ScalarType target = computeType(programType);
    MLMultiArrayDataType readAs = MLMultiArrayDataType::float32;
    at::ScalarType readType = at::kFloat;
    if (target == at::kDouble) {
        readAs = MLMultiArrayDataType::float64;
        readType = at::kDouble;
    } else if (!at::isFloatingType(target)) {
        readAs = MLMultiArrayDataType::int32;
        readType = at::kInt;
    }
    at::Tensor tensor = at::empty(array.shape(), at::TensorOptions().dtype(readType));
    readDense(array, tensor.data_ptr(), readAs);
    return readType == target ? tensor : tensor.to(target);
}

// Brings the values to double, int32 or float and leaves any further narrowing, as for a float16
// array, to writeDense. `contiguous` is needed because writeDense receives a bare pointer, without
// the tensor's strides.
void writeTensor(const at::Tensor& tensor, MLMultiArray& array) {
    at::Tensor source;
    MLMultiArrayDataType sourceType;
    switch (array.dataType()) {
    case MLMultiArrayDataType::float64:
        source = tensor.to(at::kDouble).contiguous();
        sourceType = MLMultiArrayDataType::float64;
        break;
    case MLMultiArrayDataType::int32:
        source = tensor.to(at::kInt).contiguous();
        sourceType = MLMultiArrayDataType::int32;
        break;
    default:
        source = tensor.to(at::kFloat).contiguous();
        sourceType = MLMultiArrayDataType::float32;
        break;
    }
    // Counts are compared, not shapes, so a [2, 3] tensor may fill a [6] array. writeDense is not
    // told the source's length, so a mismatch has to be caught here.
    if (source.numel() != array.count())
        throw ProgramError("cannot write " + std::to_string(source.numel()) + " values into an array of " +
                           std::to_string(array.count()));
    writeDense(source.data_ptr(), sourceType, array);
}

std::shared_ptr<MLMultiArray> adoptTensor(at::Tensor&& tensor, MLMultiArrayDataType type) {
    const bool sameElements = (type == MLMultiArrayDataType::float32 && tensor.scalar_type() == at::kFloat) ||
                              (type == MLMultiArrayDataType::int32 && tensor.scalar_type() == at::kInt);
    // Both use counts matter: a second handle to the same tensor raises the first, while a view is
    // a tensor of its own that shares the storage and raises the second. has_storage comes before
    // the call to storage, and nothing has been moved yet when this returns.
    if (!sameElements || !tensor.is_contiguous() || tensor.numel() == 0 || !tensor.has_storage() ||
        tensor.use_count() != 1 || tensor.storage().use_count() != 1)
        return nullptr;
    std::vector<std::int64_t> shape(tensor.sizes().begin(), tensor.sizes().end());
    void* data = tensor.data_ptr();
    // The pointer, the shape and the strides are all taken before the call below, which moves the
    // shape and the tensor away.
    auto strides = MLMultiArray::contiguousStrides(shape);
    return std::make_shared<MLMultiArray>(data, std::move(shape), type, std::move(strides),
                                          [kept = std::move(tensor)](void*) mutable { kept.reset(); });
}

} // namespace platform::coreml::program
