/*
 * Decodes protobuf wire data one value at a time by moving a single cursor, position_, forward
 * through the view. A caller alternates key() with a read of the payload, or with skip(), until
 * atEnd(). The reader keeps no record of which comes next, so a payload left unread would be
 * decoded as the next key. Violations end in fail(), whose message gives the cursor's place at
 * that moment.
 */
#include "platform/coreml/package/ProtobufReader.h"

#include "platform/coreml/package/ModelPackageError.h"

#include <cstring>
#include <string>

namespace platform::coreml::package {

void ProtobufReader::fail(const std::string& what) const {
    throw ModelPackageError("The model file is malformed: " + std::string(message_) + " " + what + " (at byte " +
                            std::to_string(position_) + " of " + std::to_string(bytes_.size()) + ").");
}

ProtobufReader::Key ProtobufReader::key() {
    // The low three bits hold the wire type and the rest the field number: byte 0x12 is 18, so 18
    // >> 3 gives field 2 and 18 & 7 gives lengthDelimited. The checks below leave just 0, 1, 2 and
    // 5, so the cast yields a declared WireType.
    const std::uint64_t raw = varint();
    const std::uint64_t field = raw >> 3;
    const auto wireType = static_cast<std::uint8_t>(raw & 7);
    if (field == 0 || field > 0x1FFFFFFF) fail("has a field number out of range");
    if (wireType == 3 || wireType == 4) fail("has a field of the deprecated group wire type");
    if (wireType > 5) fail("has a field of the unknown wire type " + std::to_string(wireType));
    return {static_cast<std::uint32_t>(field), static_cast<WireType>(wireType)};
}

std::uint64_t ProtobufReader::varint() {
    std::uint64_t value = 0;
    for (int i = 0; i < 10; ++i) {
        if (position_ >= bytes_.size()) fail("ends inside a varint");
        const auto byte = static_cast<std::uint8_t>(bytes_[position_++]);
        // Nine bytes carry 63 bits, so the tenth may add bit 63 alone; higher bits would be
        // shifted out unnoticed.
        if (i == 9 && byte > 1) fail("has a varint beyond 64 bits");
        // The lowest group comes first: 0xAC 0x02 gives 44 + (2 << 7) = 300.
        value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
        if ((byte & 0x80) == 0) return value;
    }
    fail("has a varint longer than ten bytes");
}

std::uint32_t ProtobufReader::fixed32() {
    if (bytes_.size() - position_ < 4) fail("ends inside a 32-bit value");
    std::uint32_t value = 0;
    // The wire order is little-endian, so the last byte is taken first, whatever the host's byte
    // order.
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<std::uint8_t>(bytes_[position_ + i]);
    position_ += 4;
    return value;
}

std::uint64_t ProtobufReader::fixed64() {
    if (bytes_.size() - position_ < 8) fail("ends inside a 64-bit value");
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<std::uint8_t>(bytes_[position_ + i]);
    position_ += 8;
    return value;
}

std::string_view ProtobufReader::lengthDelimited() {
    const std::uint64_t length = varint();
    // Compared with the bytes left, because position_ + length could wrap round for a huge length
    // and pass the test.
    if (length > bytes_.size() - position_) fail("has a length of " + std::to_string(length) + " bytes past the end");
    const std::string_view view = bytes_.substr(position_, static_cast<std::size_t>(length));
    position_ += static_cast<std::size_t>(length);
    return view;
}

void ProtobufReader::skip(WireType wireType) {
    switch (wireType) {
    case WireType::varint:
        varint();
        return;
    case WireType::fixed64:
        fixed64();
        return;
    case WireType::lengthDelimited:
        lengthDelimited();
        return;
    case WireType::fixed32:
        fixed32();
        return;
    }
    fail("has a field of an unknown wire type");
}

void ProtobufReader::expect(const Key& key, WireType expected) const {
    if (key.wireType != expected)
        fail("has field " + std::to_string(key.field) + " with wire type " +
             std::to_string(static_cast<int>(key.wireType)) + " where " + std::to_string(static_cast<int>(expected)) +
             " belongs");
}

} // namespace platform::coreml::package
