#pragma once

#include <cstdint>
#include <string_view>

namespace platform::coreml::package {

// A bounds-checked cursor over protobuf wire data. Every length is checked
// against the bytes left before it is used, varints are at most ten bytes,
// and the deprecated group wire types are refused; each violation throws
// ModelPackageError naming the message being read. Views point into the
// caller's buffer, so nothing is copied.
class ProtobufReader {
public:
    enum class WireType : std::uint8_t { varint = 0, fixed64 = 1, lengthDelimited = 2, fixed32 = 5 };

    struct Key {
        std::uint32_t field = 0;
        WireType wireType = WireType::varint;
    };

    ProtobufReader(std::string_view bytes, std::string_view messageName) : bytes_(bytes), message_(messageName) {}

    bool atEnd() const { return position_ == bytes_.size(); }
    // The next field's key.
    Key key();
    std::uint64_t varint();
    std::uint32_t fixed32();
    std::uint64_t fixed64();
    std::string_view lengthDelimited();
    // Skips the payload of a field of the given wire type.
    void skip(WireType wireType);
    // Throws unless the field has `expected` wire type.
    void expect(const Key& key, WireType expected) const;
    [[noreturn]] void fail(const std::string& what) const;

private:
    std::string_view bytes_;
    std::string_view message_;
    std::size_t position_ = 0;
};

} // namespace platform::coreml::package
