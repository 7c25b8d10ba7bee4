#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::coreml::testing {

// Builds protobuf wire data field by field, for tests that write model files.
class ProtobufWriter {
public:
    ProtobufWriter& varint(std::uint32_t field, std::uint64_t value);
    ProtobufWriter& fixed32(std::uint32_t field, std::uint32_t value);
    ProtobufWriter& fixed64(std::uint32_t field, std::uint64_t value);
    // A string, bytes or an embedded message (present even when empty).
    ProtobufWriter& bytes(std::uint32_t field, std::string_view value);
    ProtobufWriter& message(std::uint32_t field, const ProtobufWriter& value) { return bytes(field, value.data()); }
    // Raw wire data appended as it is.
    ProtobufWriter& raw(std::string_view value);

    const std::string& data() const { return data_; }

    static std::string encodeVarint(std::uint64_t value);

private:
    std::string data_;
};

} // namespace platform::coreml::testing
