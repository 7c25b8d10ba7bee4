/*
 * Appends protobuf fields to one string in call order, each as a varint key (field number shifted
 * left by 3, combined with the wire type) followed by its value.
 */
#include "platform/coreml/testing/ProtobufWriter.h"

namespace platform::coreml::testing {

std::string ProtobufWriter::encodeVarint(std::uint64_t value) {
    std::string out;
    // The body runs at least once, so 0 still yields a byte. 300 becomes AC 02: its low seven bits
    // 2C with the continuation bit set, then the remaining 2.
    do {
        const auto low = static_cast<char>(value & 0x7F);
        value >>= 7;
        out += static_cast<char>(low | (value != 0 ? 0x80 : 0));
    } while (value != 0);
    return out;
}

ProtobufWriter& ProtobufWriter::varint(std::uint32_t field, std::uint64_t value) {
    data_ += encodeVarint(std::uint64_t{field} << 3) + encodeVarint(value);
    return *this;
}

ProtobufWriter& ProtobufWriter::fixed32(std::uint32_t field, std::uint32_t value) {
    data_ += encodeVarint((std::uint64_t{field} << 3) | 5);
    // Shifting the bytes out gives little-endian order on any host.
    for (int i = 0; i < 4; ++i) data_ += static_cast<char>((value >> (8 * i)) & 0xFF);
    return *this;
}

ProtobufWriter& ProtobufWriter::fixed64(std::uint32_t field, std::uint64_t value) {
    data_ += encodeVarint((std::uint64_t{field} << 3) | 1);
    for (int i = 0; i < 8; ++i) data_ += static_cast<char>((value >> (8 * i)) & 0xFF);
    return *this;
}

ProtobufWriter& ProtobufWriter::bytes(std::uint32_t field, std::string_view value) {
    data_ += encodeVarint((std::uint64_t{field} << 3) | 2) + encodeVarint(value.size());
    data_ += value;
    return *this;
}

ProtobufWriter& ProtobufWriter::raw(std::string_view value) {
    data_ += value;
    return *this;
}

} // namespace platform::coreml::testing
