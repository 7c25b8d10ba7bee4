/*
 * Decodes the bytes of a Core ML model file into feature descriptions and a MIL program, refusing
 * content that cannot be represented. ModelFileContents::decode scans the top level, keeps views
 * of the description and program bytes, and decodes them once it knows the model is an ML program.
 * The description is read by description() and feature(), the program by Decoder, which recurses
 * through functions, blocks, operations, values and types. Nested messages are passed as views, so
 * the caller's bytes must stay alive during the call. Errors raised here are ModelPackageErrors,
 * and a failed decode returns no partial model.
 */
#include "platform/coreml/package/ModelFileContents.h"

#include "platform/coreml/Float16.h"
#include "platform/coreml/package/ModelPackageError.h"
#include "platform/coreml/package/ProtobufReader.h"
#include "platform/coreml/program/MilParser.h"

#include <bit>
#include <cstring>
#include <limits>
#include <optional>

namespace platform::coreml::package {
namespace {

using namespace program;
using Wire = ProtobufReader::WireType;

// Values in lists, tuples and dicts, types inside types and blocks inside
// operations nest no deeper than the program text may.
constexpr int maximumDepth = 64;

// Takes a clause without a final stop and makes it a sentence. It must not return: opsetTag, the
// default case of valueType and several switch cases rely on that and have no return or break
// after the call.
[[noreturn]] void refuseMalformed(const std::string& what) {
    throw ModelPackageError("The model file is malformed: " + what + ".");
}

// Accepts ASCII letters and underscore first, then also digits and '@'. "conv_1" passes, while
// "1conv" and "a.b" fail. The ranges are spelled out so that the locale has no influence.
bool isIdentifier(std::string_view name) {
    // Must come before the access to name[0].
    if (name.empty()) return false;
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    if (!letter(name[0])) return false;
    for (const char c : name)
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '@') return false;
    return true;
}

// A name that reaches the program text: anything else would change what
// the text says.
std::string identifier(std::string_view name, std::string_view what) {
    if (!isIdentifier(name)) refuseMalformed(std::string(what) + " \"" + std::string(name) + "\" is not a valid name");
    // Some callers, such as namedValue, drop this copy and use the call purely as a check.
    return std::string(name);
}

// Copies the bytes, so the result does not depend on the input's lifetime. Use message() where a
// view is enough.
std::string string(ProtobufReader& reader, const ProtobufReader::Key& key) {
    reader.expect(key, Wire::lengthDelimited);
    return std::string(reader.lengthDelimited());
}

std::uint64_t varint(ProtobufReader& reader, const ProtobufReader::Key& key) {
    reader.expect(key, Wire::varint);
    return reader.varint();
}

// Hands out a view, not a copy. Callers store such views and decode them later, which works as
// long as the file's bytes are alive.
std::string_view message(ProtobufReader& reader, const ProtobufReader::Key& key) {
    reader.expect(key, Wire::lengthDelimited);
    return reader.lengthDelimited();
}

// Calls `visit(value)` with each element of a repeated varint field, packed
// or not.
template <typename Visit>
void varints(ProtobufReader& reader, const ProtobufReader::Key& key, std::string_view name, Visit visit) {
    // A packed field holds many values in one length-delimited block, an unpacked one holds a
    // single value per occurrence. The callers append in `visit`, so a field that occurs several
    // times, in either form, adds up in file order.
    if (key.wireType == Wire::lengthDelimited) {
        ProtobufReader packed(reader.lengthDelimited(), name);
        while (!packed.atEnd()) visit(packed.varint());
    } else {
        reader.expect(key, Wire::varint);
        visit(reader.varint());
    }
}

// The fixed-width counterpart of varints. `visit` receives the raw bits widened to 64; the caller
// turns them into a number, as in 0x3F800000 to 1.0 for a float. `width` has to be fixed32 or
// fixed64, because anything but fixed32 is read as 64 bits.
template <typename Visit>
void fixed(ProtobufReader& reader, const ProtobufReader::Key& key, std::string_view name, Wire width, Visit visit) {
    if (key.wireType == Wire::lengthDelimited) {
        ProtobufReader packed(reader.lengthDelimited(), name);
        while (!packed.atEnd()) visit(width == Wire::fixed32 ? packed.fixed32() : packed.fixed64());
    } else {
        reader.expect(key, width);
        visit(width == Wire::fixed32 ? reader.fixed32() : reader.fixed64());
    }
}

// Calls `visit(key, value)` for a map entry: key = 1, value = 2.
template <typename Visit>
void mapEntry(std::string_view bytes, std::string_view name, Visit visit) {
    ProtobufReader reader(bytes, name);
    // A part absent from the entry stays empty and is still passed on. Attribute, argument and
    // function names are checked with identifier() afterwards, which refuses an empty key.
    std::string key;
    std::string_view value;
    while (!reader.atEnd()) {
        const auto field = reader.key();
        if (field.field == 1)
            key = string(reader, field);
        else if (field.field == 2)
            value = message(reader, field);
        else
            reader.skip(field.wireType);
    }
    // Called once, after the whole entry is read, because the value may precede the key and a
    // later part replaces an earlier one.
    visit(key, value);
}

// An unlisted code gives nullopt, not an error, and tensorType turns that into a message. Code 0,
// which tensorType holds when the field is absent, is unlisted and so refused as well.
std::optional<MilDataType> dataTypeOf(std::uint64_t code) {
    switch (code) {
    case 1:
        return MilDataType::boolean;
    case 2:
        return MilDataType::string;
    case 10:
        return MilDataType::fp16;
    case 11:
        return MilDataType::fp32;
    case 12:
        return MilDataType::fp64;
    case 13:
        return MilDataType::bf16;
    case 21:
        return MilDataType::int8;
    case 22:
        return MilDataType::int16;
    case 23:
        return MilDataType::int32;
    case 24:
        return MilDataType::int64;
    case 25:
        return MilDataType::int4;
    case 31:
        return MilDataType::uint8;
    case 32:
        return MilDataType::uint16;
    case 33:
        return MilDataType::uint32;
    case 34:
        return MilDataType::uint64;
    case 35:
        return MilDataType::uint4;
    case 36:
        return MilDataType::uint2;
    case 37:
        return MilDataType::uint1;
    case 38:
        return MilDataType::uint6;
    case 39:
        return MilDataType::uint3;
    case 40:
        return MilDataType::fp8e4m3fn;
    case 41:
        return MilDataType::fp8e5m2;
    default:
        return std::nullopt;
    }
}

// The members of the model's type oneof, each as a message names it. Only
// these decide what a model is; any other field number a reader does not
// know is skipped, as the protobuf rules ask.
struct ModelTypeMember {
    std::uint32_t field;
    // Includes the article, since decode places it after "The model is ".
    const char* name;
};

// A type missing from this table would be skipped like an unknown field, and its file would be
// reported as holding no model instead of by its kind. decode goes on to decode just field 502.
constexpr ModelTypeMember modelTypeMembers[] = {
    {200, "a pipeline classifier"},
    {201, "a pipeline regressor"},
    {202, "a pipeline"},
    {300, "a GLM regressor"},
    {301, "a support vector regressor"},
    {302, "a tree ensemble regressor"},
    {303, "a neural network regressor"},
    {304, "a Bayesian probit regressor"},
    {400, "a GLM classifier"},
    {401, "a support vector classifier"},
    {402, "a tree ensemble classifier"},
    {403, "a neural network classifier"},
    {404, "a k-nearest neighbors classifier"},
    {500, "a neural network"},
    {501, "an item similarity recommender"},
    {502, "an ML program"},
    {555, "a custom model"},
    {556, "a linked model"},
    {560, "a class confidence thresholding model"},
    {600, "a one-hot encoder"},
    {601, "an imputer"},
    {602, "a feature vectorizer"},
    {603, "a dictionary vectorizer"},
    {604, "a scaler"},
    {606, "a categorical mapping"},
    {607, "a normalizer"},
    {609, "an array feature extractor"},
    {610, "a non-maximum suppression model"},
    {900, "an identity model"},
    {2000, "a text classifier"},
    {2001, "a word tagger"},
    {2002, "a vision feature print"},
    {2003, "a sound analysis preprocessing model"},
    {2004, "a gazetteer"},
    {2005, "a word embedding"},
    {2006, "an audio feature print"},
    {3000, "a serialized model"},
};

// Returns a pointer into the constant table, valid for the whole run, or null if the field does
// not choose a model type.
const ModelTypeMember* modelTypeMember(std::uint32_t field) {
    for (const ModelTypeMember& member : modelTypeMembers)
        if (member.field == field) return &member;
    return nullptr;
}

// The tag ends up in MilFunction::opset, and program() compares it to choose the program version.
// A new opset therefore needs a look at that test too.
std::string opsetTag(const std::string& opset) {
    if (opset == "CoreML5") return "ios15";
    if (opset == "CoreML6") return "ios16";
    if (opset == "CoreML7") return "ios17";
    if (opset == "CoreML8") return "ios18";
    if (opset == "CoreML9") return "ios26";
    refuseMalformed("the opset \"" + opset + "\" is not one this runtime knows (CoreML5 to CoreML9)");
}

// Elements of a tensor value before they take their type.
struct Elements {
    // Says which container below is in use. `none` means the message had no value member at all,
    // which differs from a member that is present but has no elements.
    enum class Kind { none, integers, reals, strings, bytes } kind = Kind::none;
    // Shared by the ints, bools and longInts members. A large unsigned 64-bit number appears
    // negative here until tensorScalars restores it.
    std::vector<std::int64_t> integers;
    // Floats are widened to double, which holds each of them exactly.
    std::vector<double> reals;
    std::vector<std::string> strings;
    // Raw element bytes, viewed in the model file. How many elements they make depends on the
    // element type, which is not known at this point.
    std::string_view bytes;

    std::size_t count() const {
        switch (kind) {
        case Kind::integers:
            return integers.size();
        case Kind::reals:
            return reals.size();
        case Kind::strings:
            return strings.size();
        default:
            return 0;
        }
    }
};

// Collects the elements as the file stores them, without knowing the tensor's type. tensorScalars
// later compares the kind with the type and the number of elements with the shape.
Elements tensorElements(std::string_view bytes) {
    ProtobufReader reader(bytes, "a TensorValue");
    Elements elements;
    while (!reader.atEnd()) {
        const auto key = reader.key();
        // Skipped before the reset below, so an unknown field after the value does not erase it.
        if (key.field < 1 || key.field > 7) {
            reader.skip(key.wireType);
            continue;
        }
        // A oneof: the last member seen holds the value.
        elements = Elements{};
        ProtobufReader member(message(reader, key), "a TensorValue member");
        // The kind is set before any element is read, so an empty member still records it. An
        // int32 tensor with an empty strings member is then refused for its kind even if its shape
        // has no elements.
        switch (key.field) {
        case 1:
            elements.kind = Elements::Kind::reals;
            break;
        case 2:
        case 3:
        case 5:
            elements.kind = Elements::Kind::integers;
            break;
        case 4:
            elements.kind = Elements::Kind::strings;
            break;
        case 6:
            elements.kind = Elements::Kind::reals;
            break;
        case 7:
            elements.kind = Elements::Kind::bytes;
            break;
        }
        while (!member.atEnd()) {
            const auto field = member.key();
            if (field.field != 1) {
                member.skip(field.wireType);
                continue;
            }
            switch (key.field) {
            case 1:
                fixed(member, field, "packed floats", Wire::fixed32, [&](std::uint64_t bits) {
                    elements.reals.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
                });
                break;
            case 2:
                varints(member, field, "packed ints", [&](std::uint64_t value) {
                    // A negative int32 arrives as a varint extended to 64 bits. Keeping the low 32
                    // bits and reading them as signed restores it: 0xFFFFFFFFFFFFFFFF becomes
                    // 0xFFFFFFFF and then -1.
                    elements.integers.push_back(static_cast<std::int32_t>(static_cast<std::uint32_t>(value)));
                });
                break;
            case 3:
                varints(member, field, "packed bools", [&](std::uint64_t value) {
                    if (value > 1) refuseMalformed("a bool holds " + std::to_string(value));
                    elements.integers.push_back(static_cast<std::int64_t>(value));
                });
                break;
            case 4:
                elements.strings.push_back(string(member, field));
                break;
            case 5:
                // The 64 bits are kept as they are and read as signed, so no value is lost,
                // whether the tensor turns out to be int64 or uint64.
                varints(member, field, "packed longInts",
                        [&](std::uint64_t value) { elements.integers.push_back(static_cast<std::int64_t>(value)); });
                break;
            case 6:
                fixed(member, field, "packed doubles", Wire::fixed64,
                      [&](std::uint64_t bits) { elements.reals.push_back(std::bit_cast<double>(bits)); });
                break;
            case 7:
                elements.bytes = message(member, field);
                break;
            }
        }
    }
    return elements;
}

// Requires at + width <= bytes.size() and a width of at most 8. It starts with the highest byte:
// the bytes 34 12 (hex) give 0x12 and then 0x1234. The cast to uint8_t keeps a char above 0x7F
// from being sign-extended into the upper bits.
std::uint64_t littleEndian(std::string_view bytes, std::size_t at, int width) {
    std::uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
}

// These types share bytes between elements when stored raw, so tensorScalars reads them bit by bit
// instead of by a byte width.
bool isSubByte(MilDataType type) {
    switch (type) {
    case MilDataType::int4:
    case MilDataType::uint1:
    case MilDataType::uint2:
    case MilDataType::uint3:
    case MilDataType::uint4:
    case MilDataType::uint6:
        return true;
    default:
        return false;
    }
}

// The scalars of a tensor of `type` with `count` elements, each checked
// against the type's range.
std::vector<MilScalar> tensorScalars(const Elements& elements, MilDataType type, std::uint64_t count) {
    const std::string typeName(milDataTypeName(type));
    std::vector<MilScalar> scalars;
    // Called before the elements are converted, so a tensor whose data does not fit its shape is
    // refused before the scalars are built. Having exactly `count` scalars is also what nest()
    // relies on when it indexes them.
    auto needCount = [&](std::size_t have) {
        if (have != count)
            refuseMalformed("a " + typeName + " tensor of " + std::to_string(count) + " elements holds " + std::to_string(have));
    };
    // Applies the range of the 8, 16 and 32-bit types; int64 and uint64 keep the full range. Both
    // stored forms end here for these types: elements from the integer members and elements
    // assembled from bytes.
    auto integer = [&](std::int64_t value) -> MilScalar {
        std::int64_t low = std::numeric_limits<std::int64_t>::min(), high = std::numeric_limits<std::int64_t>::max();
        switch (type) {
        case MilDataType::int8:
            low = -128, high = 127;
            break;
        case MilDataType::uint8:
            low = 0, high = 255;
            break;
        case MilDataType::int16:
            low = -32768, high = 32767;
            break;
        case MilDataType::uint16:
            low = 0, high = 65535;
            break;
        case MilDataType::int32:
            low = std::numeric_limits<std::int32_t>::min(), high = std::numeric_limits<std::int32_t>::max();
            break;
        case MilDataType::uint32:
            low = 0, high = 4294967295LL;
            break;
        default:
            break;
        }
        // A uint64 from 2^63 up was stored as a negative number. Converting back restores it: -1
        // becomes 18446744073709551615.
        if (type == MilDataType::uint64 && value < 0) return static_cast<std::uint64_t>(value);
        if (value < low || value > high) refuseMalformed("a " + typeName + " tensor holds " + std::to_string(value));
        return value;
    };
    // A value without any member is accepted just for a tensor with no elements, whatever its
    // type.
    if (elements.kind == Elements::Kind::none) {
        needCount(0);
        return scalars;
    }
    if (type == MilDataType::string) {
        if (elements.kind != Elements::Kind::strings) refuseMalformed("a string tensor holds no strings");
        needCount(elements.strings.size());
        for (const auto& text : elements.strings) {
            for (const char c : text)
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                    refuseMalformed("a string value holds a line break or another control character");
            scalars.emplace_back(text);
        }
        return scalars;
    }
    if (type == MilDataType::boolean) {
        if (elements.kind != Elements::Kind::integers) refuseMalformed("a bool tensor holds no bools");
        needCount(elements.integers.size());
        for (const auto value : elements.integers) {
            // Needed although tensorElements checks its bools member: the elements may have come
            // from the ints or longInts member, which allows other numbers.
            if (value != 0 && value != 1) refuseMalformed("a bool tensor holds " + std::to_string(value));
            scalars.emplace_back(value == 1);
        }
        return scalars;
    }
    if (type == MilDataType::fp8e4m3fn || type == MilDataType::fp8e5m2)
        refuseMalformed("an immediate " + typeName + " value cannot be printed; store it in a weight file");
    if (isFloatingPoint(type)) {
        if (elements.kind == Elements::Kind::reals) {
            needCount(elements.reals.size());
            for (const double value : elements.reals) scalars.emplace_back(value);
        } else if (elements.kind == Elements::Kind::bytes && (type == MilDataType::fp16 || type == MilDataType::bf16)) {
            // Two bytes per element. The division rounds down, so 7 bytes pass as 3 elements here
            // and are refused by the odd-size test that follows.
            needCount(elements.bytes.size() / 2);
            if (elements.bytes.size() % 2 != 0) refuseMalformed("a " + typeName + " tensor holds an odd number of bytes");
            for (std::size_t i = 0; i < elements.bytes.size(); i += 2) {
                const auto bits = static_cast<std::uint16_t>(littleEndian(elements.bytes, i, 2));
                // An fp16 pattern needs a real conversion. A bf16 pattern is the upper half of an
                // fp32 one, so a shift is enough: 0x3F80 becomes 0x3F800000, which is 1.0.
                scalars.emplace_back(type == MilDataType::fp16 ? static_cast<double>(halfBitsToFloat(bits))
                                                               : static_cast<double>(std::bit_cast<float>(
                                                                     static_cast<std::uint32_t>(bits) << 16)));
            }
        } else {
            refuseMalformed("a " + typeName + " tensor holds no floating-point values");
        }
        return scalars;
    }
    // Integers.
    if (elements.kind == Elements::Kind::integers) {
        needCount(elements.integers.size());
        for (const auto value : elements.integers) scalars.push_back(integer(value));
        return scalars;
    }
    if (elements.kind != Elements::Kind::bytes) refuseMalformed("a " + typeName + " tensor holds no integers");
    const std::string_view bytes = elements.bytes;
    if (isSubByte(type)) {
        const int bits = storageBits(type);
        // The first comparison bounds `count` so that the multiplication in the second cannot
        // overflow for a huge shape. The second asks for exactly the bits rounded up to whole
        // bytes: 5 elements of 3 bits take 15 bits, so 2 bytes.
        if (count > bytes.size() * 8 / static_cast<std::uint64_t>(bits) + 1 ||
            (count * static_cast<std::uint64_t>(bits) + 7) / 8 != bytes.size())
            refuseMalformed("a " + typeName + " tensor of " + std::to_string(count) + " elements holds " +
                   std::to_string(bytes.size()) + " bytes");
        for (std::uint64_t i = 0; i < count; ++i) {
            std::uint64_t value = 0;
            // Elements lie back to back, lowest bit first, and may cross a byte boundary. With 3
            // bits each, element 2 takes bits 6, 7 and 8: the top two bits of byte 0 and the
            // lowest bit of byte 1.
            for (int b = 0; b < bits; ++b) {
                const std::uint64_t bit = i * static_cast<std::uint64_t>(bits) + static_cast<std::uint64_t>(b);
                value |= static_cast<std::uint64_t>((static_cast<std::uint8_t>(bytes[bit / 8]) >> (bit % 8)) & 1) << b;
            }
            std::int64_t signedValue = static_cast<std::int64_t>(value);
            // Values 8 to 15 stand for -8 to -1 in four-bit two's complement, so 15 becomes 15 -
            // 16 = -1.
            if (type == MilDataType::int4 && value >= 8) signedValue -= 16;
            scalars.emplace_back(signedValue);
        }
        return scalars;
    }
    int width = 0;
    switch (type) {
    case MilDataType::int8:
    case MilDataType::uint8:
        width = 1;
        break;
    case MilDataType::int16:
    case MilDataType::uint16:
        width = 2;
        break;
    case MilDataType::int32:
    case MilDataType::uint32:
        width = 4;
        break;
    default:
        width = 8;
        break;
    }
    // Has to precede needCount, whose division would drop the leftover bytes and could accept 9
    // bytes as two int32 elements.
    if (bytes.size() % static_cast<std::size_t>(width) != 0)
        refuseMalformed("a " + typeName + " tensor holds a partial element");
    needCount(bytes.size() / static_cast<std::size_t>(width));
    for (std::size_t i = 0; i < bytes.size(); i += static_cast<std::size_t>(width)) {
        const std::uint64_t raw = littleEndian(bytes, i, width);
        std::int64_t value = static_cast<std::int64_t>(raw);
        // littleEndian fills the upper bits with zeros, so signed types narrower than 64 bits need
        // their sign restored. The byte 0xFF is -1 as int8; left at 255 it would fail the range
        // check. Unsigned types keep the zero-extended number.
        if (type == MilDataType::int8) value = static_cast<std::int8_t>(raw);
        if (type == MilDataType::int16) value = static_cast<std::int16_t>(raw);
        if (type == MilDataType::int32) value = static_cast<std::int32_t>(raw);
        scalars.push_back(integer(value));
    }
    return scalars;
}

// Nests row-major scalars by the shape, as the text writes a tensor.
MilValue nest(const std::vector<MilScalar>& scalars, const std::vector<std::int64_t>& shape, std::size_t dimension,
              std::size_t& next) {
    MilValue value;
    // Past the last dimension one scalar is consumed. A rank-0 shape gets here at once and gives a
    // bare scalar instead of a list.
    if (dimension == shape.size()) {
        value.scalar = scalars[next++];
        return value;
    }
    // `next` is shared by the whole recursion and moves on by one per scalar, so the last
    // dimension varies fastest. A shape of (2, 3) gives two lists, holding scalars 0 to 2 and 3 to
    // 5. The caller handles shapes without elements itself.
    value.kind = MilValue::Kind::list;
    for (std::int64_t i = 0; i < shape[dimension]; ++i)
        value.elements.push_back(nest(scalars, shape, dimension + 1, next));
    return value;
}

// Holds no data: the methods pass the nesting depth along as an argument. Protobuf fields may come
// in any order, so methods whose parts depend on each other scan the message first, keep views,
// and decode when the scan is done.
class Decoder {
public:
    // Finds the type's member first and decodes its body after the loop, so the last member wins.
    // List, tuple, dictionary and state types come back here for their contents with depth + 1,
    // which enter() limits.
    MilType valueType(std::string_view bytes, int depth) {
        enter(depth);
        ProtobufReader reader(bytes, "a ValueType");
        // Field numbers start at 1, so 0 means that no member was seen and leads to the default
        // case below.
        std::uint32_t member = 0;
        std::string_view body;
        while (!reader.atEnd()) {
            const auto key = reader.key();
            if (key.field >= 1 && key.field <= 5) {
                member = key.field;
                body = message(reader, key);
            } else {
                reader.skip(key.wireType);
            }
        }
        MilType type;
        switch (member) {
        case 1:
            return tensorType(body);
        case 2: {
            type.kind = MilType::Kind::list;
            ProtobufReader list(body, "a ListType");
            bool hasElement = false;
            while (!list.atEnd()) {
                const auto key = list.key();
                if (key.field == 1) {
                    // Assigned, not appended: if the field is repeated, the last element type
                    // replaces the others and the list keeps exactly one.
                    type.elements = {valueType(message(list, key), depth + 1)};
                    hasElement = true;
                } else if (key.field == 2) {
                    // An unknown length is stored as unknownDimension. Without this field, the
                    // default of MilType stays in place.
                    type.listLength = dimension(message(list, key));
                } else {
                    list.skip(key.wireType);
                }
            }
            if (!hasElement) refuseMalformed("a list type has no element type");
            return type;
        }
        case 3: {
            type.kind = MilType::Kind::tuple;
            ProtobufReader tuple(body, "a TupleType");
            while (!tuple.atEnd()) {
                const auto key = tuple.key();
                if (key.field == 1)
                    type.elements.push_back(valueType(message(tuple, key), depth + 1));
                else
                    tuple.skip(key.wireType);
            }
            if (type.elements.empty()) refuseMalformed("a tuple type has no element types");
            return type;
        }
        case 4: {
            type.kind = MilType::Kind::dict;
            ProtobufReader dict(body, "a DictionaryType");
            // The trailing underscore keeps this variable from hiding the valueType method called
            // in the loop.
            std::optional<MilType> keyType, valueType_;
            while (!dict.atEnd()) {
                const auto key = dict.key();
                if (key.field == 1)
                    keyType = valueType(message(dict, key), depth + 1);
                else if (key.field == 2)
                    valueType_ = valueType(message(dict, key), depth + 1);
                else
                    dict.skip(key.wireType);
            }
            if (!keyType || !valueType_) refuseMalformed("a dictionary type lacks its key or value type");
            // The key type is first and the value type second, whatever their order in the file.
            type.elements = {*keyType, *valueType_};
            return type;
        }
        case 5: {
            type.kind = MilType::Kind::state;
            ProtobufReader state(body, "a StateType");
            while (!state.atEnd()) {
                const auto key = state.key();
                if (key.field == 1)
                    type.elements = {valueType(message(state, key), depth + 1)};
                else
                    state.skip(key.wireType);
            }
            // One tensor element is also what stateContents in StateOperations.cpp demands before
            // a state operation is prepared.
            if (type.elements.size() != 1 || !type.elements[0].isTensor()) refuseMalformed("a state type wraps no tensor");
            return type;
        }
        default:
            refuseMalformed("a value has no type");
        }
    }

    // Reads element type, rank and dimensions, and accepts the type if the three agree. Unknown
    // sizes are allowed; value() and immediate() refuse them where actual data is attached.
    MilType tensorType(std::string_view bytes) {
        ProtobufReader reader(bytes, "a TensorType");
        MilType type;
        std::uint64_t code = 0;
        std::int64_t rank = 0;
        while (!reader.atEnd()) {
            const auto key = reader.key();
            switch (key.field) {
            case 1:
                code = varint(reader, key);
                break;
            case 2:
                // A rank of -1 is stored as a varint with all 64 bits set. The cast brings back
                // the negative number, which the check after the loop refuses.
                rank = static_cast<std::int64_t>(varint(reader, key));
                break;
            case 3:
                type.shape.push_back(dimension(message(reader, key)));
                break;
            case 4:
                refuseMalformed("a tensor type carries attributes, which have no text form");
            default:
                reader.skip(key.wireType);
            }
        }
        const auto dataType = dataTypeOf(code);
        if (!dataType) refuseMalformed("a tensor type has the unknown data type " + std::to_string(code));
        type.dataType = *dataType;
        if (rank < 0) refuseMalformed("a tensor type has an unknown rank");
        // Values are nested by dimension, so the rank bounds recursion.
        if (rank > maximumDepth) refuseMalformed("a tensor type has the rank " + std::to_string(rank));
        // Rank and dimensions are separate fields and can disagree. Later code uses the shape
        // alone, so a mismatch has to end here. The sign was checked above, which makes the cast
        // to unsigned valid.
        if (static_cast<std::uint64_t>(rank) != type.shape.size())
            refuseMalformed("a tensor type of rank " + std::to_string(rank) + " lists " + std::to_string(type.shape.size()) +
                   " dimensions");
        return type;
    }

    // Returns a size from 0 to 2147483647 or unknownDimension. Callers can therefore find an
    // unknown size by testing for a negative number.
    std::int64_t dimension(std::string_view bytes) {
        ProtobufReader reader(bytes, "a Dimension");
        std::optional<std::int64_t> result;
        while (!reader.atEnd()) {
            const auto key = reader.key();
            if (key.field == 1) {
                ProtobufReader constant(message(reader, key), "a ConstantDimension");
                // Protobuf may leave out a field that holds its default, so a constant dimension
                // without a size is 0, not an error.
                std::uint64_t size = 0;
                while (!constant.atEnd()) {
                    const auto field = constant.key();
                    if (field.field == 1)
                        size = varint(constant, field);
                    else
                        constant.skip(field.wireType);
                }
                // Compared as unsigned, so a negative size, which is stored as a number near 2^64,
                // is refused by the same test.
                if (size > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
                    refuseMalformed("a dimension of " + std::to_string(size) + " is too large");
                result = static_cast<std::int64_t>(size);
            } else if (key.field == 2) {
                ProtobufReader unknown(message(reader, key), "an UnknownDimension");
                bool variadic = false;
                while (!unknown.atEnd()) {
                    const auto field = unknown.key();
                    if (field.field == 1)
                        variadic = varint(unknown, field) != 0;
                    else
                        unknown.skip(field.wireType);
                }
                // A variadic dimension stands for any number of dimensions, which a shape with one
                // entry per dimension cannot express.
                if (variadic) refuseMalformed("a tensor type has a variadic dimension");
                result = unknownDimension;
            } else {
                reader.skip(key.wireType);
            }
        }
        if (!result) refuseMalformed("a dimension is neither known nor unknown");
        return *result;
    }

    // Gives a literal with its type and either immediate data or a reference into a weight file.
    // The body is kept as a view until the loop ends, because the type needed to read it may come
    // later in the message.
    MilLiteral value(std::string_view bytes, int depth) {
        enter(depth);
        ProtobufReader reader(bytes, "a Value");
        std::optional<MilType> type;
        std::uint32_t member = 0;
        std::string_view body;
        while (!reader.atEnd()) {
            const auto key = reader.key();
            if (key.field == 2) {
                type = valueType(message(reader, key), depth + 1);
            } else if (key.field == 3 || key.field == 5) {
                member = key.field;
                body = message(reader, key);
            } else {
                reader.skip(key.wireType);
            }
        }
        if (!type) refuseMalformed("a value has no type");
        MilLiteral literal;
        literal.type = *type;
        if (member == 5) {
            if (!type->isTensor()) refuseMalformed("a weight-file value is not a tensor");
            // The reference holds a path and an offset but no length, so the amount of data can
            // follow just from a fully known shape.
            for (const auto dim : type->shape)
                if (dim < 0) refuseMalformed("a weight-file value has an unknown dimension");
            literal.value.kind = MilValue::Kind::blob;
            ProtobufReader blob(body, "a BlobFileValue");
            while (!blob.atEnd()) {
                const auto key = blob.key();
                if (key.field == 1)
                    literal.value.blob.path = string(blob, key);
                else if (key.field == 2)
                    literal.value.blob.offset = varint(blob, key);
                else
                    blob.skip(key.wireType);
            }
            // Runs after the loop, so a reference without any path is refused too.
            checkWeightPath(literal.value.blob.path);
            return literal;
        }
        if (member != 3) refuseMalformed("a value has neither an immediate value nor a weight-file reference");
        literal.value = immediate(body, *type, depth + 1);
        return literal;
    }

    // `type` is the type declared by the enclosing value and decides how the body is read. Tensors
    // are converted in one go; tuples, lists and dictionaries return to value() for each element,
    // so both methods raise the depth.
    MilValue immediate(std::string_view bytes, const MilType& type, int depth) {
        enter(depth);
        ProtobufReader reader(bytes, "an ImmediateValue");
        std::uint32_t member = 0;
        std::string_view body;
        while (!reader.atEnd()) {
            const auto key = reader.key();
            if (key.field >= 1 && key.field <= 4) {
                member = key.field;
                body = message(reader, key);
            } else {
                reader.skip(key.wireType);
            }
        }
        MilValue result;
        if (member == 1) {
            if (!type.isTensor()) refuseMalformed("a tensor value has the type " + describeType(type));
            for (const auto dim : type.shape)
                if (dim < 0) refuseMalformed("an immediate value has an unknown dimension");
            // The count is missing if the product of the sizes is too large. It has to be known
            // before tensorScalars, which compares it with the stored elements.
            const auto count = elementCount(type.shape);
            if (!count) refuseMalformed("an immediate value has too many elements");
            const std::vector<MilScalar> scalars =
                tensorScalars(tensorElements(body), type.dataType, static_cast<std::uint64_t>(*count));
            // Gives one empty list for any shape without elements. Nesting would build an empty
            // list for each outer index instead, up to 2147483647 of them for a shape such as
            // (2147483647, 0).
            if (*count == 0) {
                result.kind = MilValue::Kind::list;
                return result;
            }
            std::size_t next = 0;
            return nest(scalars, type.shape, 0, next);
        }
        if (member == 0) refuseMalformed("an immediate value holds nothing");
        // Member 1 returned above and member 0 was refused, so 2, 3 and 4 are left and the last
        // branch means a dictionary.
        const auto expected = member == 2   ? MilType::Kind::tuple
                              : member == 3 ? MilType::Kind::list
                                            : MilType::Kind::dict;
        if (type.kind != expected) refuseMalformed("an immediate value does not match its type " + describeType(type));
        result.kind = member == 2 ? MilValue::Kind::tuple : member == 3 ? MilValue::Kind::list : MilValue::Kind::dict;
        ProtobufReader values(body, "a collection value");
        while (!values.atEnd()) {
            const auto key = values.key();
            if (key.field != 1) {
                values.skip(key.wireType);
                continue;
            }
            if (member != 4) {
                // Keeps the element's value and drops its own type; the literal that value()
                // returns already carries the type of the collection.
                result.elements.push_back(value(message(values, key), depth + 1).value);
                continue;
            }
            ProtobufReader pair(message(values, key), "a KeyValuePair");
            std::optional<MilValue> first, second;
            while (!pair.atEnd()) {
                const auto field = pair.key();
                if (field.field == 1)
                    first = value(message(pair, field), depth + 1).value;
                else if (field.field == 2)
                    second = value(message(pair, field), depth + 1).value;
                else
                    pair.skip(field.wireType);
            }
            if (!first || !second) refuseMalformed("a dictionary entry lacks its key or value");
            // Dictionaries are stored flat, as key, value, key, value, so two entries make four
            // elements. The check above refuses half an entry, which keeps keys at even positions.
            result.elements.push_back(std::move(*first));
            result.elements.push_back(std::move(*second));
        }
        if (member == 2 && result.elements.size() != type.elements.size())
            refuseMalformed("a tuple value does not match its type " + describeType(type));
        return result;
    }

    // `what` names the role in error messages, such as "a block input". The name is checked after
    // the loop, so an absent, and therefore empty, name is refused like an invalid one.
    MilNamedValue namedValue(std::string_view bytes, std::string_view what, int depth) {
        ProtobufReader reader(bytes, "a NamedValueType");
        MilNamedValue named;
        bool typed = false;
        while (!reader.atEnd()) {
            const auto key = reader.key();
            if (key.field == 1)
                named.name = string(reader, key);
            else if (key.field == 2)
                named.type = valueType(message(reader, key), depth + 1), typed = true;
            else
                reader.skip(key.wireType);
        }
        identifier(named.name, what);
        if (!typed) refuseMalformed(std::string(what) + " \"" + named.name + "\" has no type");
        return named;
    }

    // The map orders attributes by name, so the result does not depend on their order in the file.
    // A repeated name keeps its last value. `owner` is used in messages, and depth + 1 counts the
    // values as nested in that owner.
    std::vector<MilAttribute> attributes(std::vector<std::string_view> entries, std::string_view owner, int depth) {
        std::map<std::string, MilLiteral> sorted;
        for (const auto entry : entries)
            mapEntry(entry, "an attribute entry", [&](const std::string& key, std::string_view bytes) {
                identifier(key, std::string("an attribute name of ") + std::string(owner));
                sorted[key] = value(bytes, depth + 1);
            });
        std::vector<MilAttribute> result;
        for (auto& [name, literal] : sorted) result.push_back({name, std::move(literal)});
        return result;
    }

    // Inputs, outputs and operations keep the order of the file. Operations may hold blocks again;
    // each step between the two adds 1 to the depth, so enter() stops a long chain before it can
    // exhaust the stack.
    MilBlock block(std::string_view bytes, int depth) {
        enter(depth);
        ProtobufReader reader(bytes, "a Block");
        MilBlock result;
        while (!reader.atEnd()) {
            const auto key = reader.key();
            switch (key.field) {
            case 1:
                result.inputs.push_back(namedValue(message(reader, key), "a block input", depth));
                break;
            case 2:
                result.outputs.push_back(identifier(string(reader, key), "a block output"));
                break;
            case 3:
                result.operations.push_back(operation(message(reader, key), depth + 1));
                break;
            case 4:
                refuseMalformed("a block carries attributes, which have no text form");
            default:
                reader.skip(key.wireType);
            }
        }
        return result;
    }

    // Outputs and nested blocks are decoded while scanning. Arguments and attributes wait until
    // the end, because their error messages name the operation's type, which may be the last field
    // of the message.
    MilOperation operation(std::string_view bytes, int depth) {
        enter(depth);
        ProtobufReader reader(bytes, "an Operation");
        MilOperation result;
        // Views by argument name. A repeated name keeps its last entry, and the arguments come out
        // in order of name, not in file order.
        std::map<std::string, std::string_view> inputs;
        std::vector<std::string_view> attributeEntries;
        while (!reader.atEnd()) {
            const auto key = reader.key();
            switch (key.field) {
            case 1:
                result.type = string(reader, key);
                break;
            case 2:
                mapEntry(message(reader, key), "an argument entry",
                         [&](const std::string& name, std::string_view argument) { inputs[name] = argument; });
                break;
            case 3:
                result.outputs.push_back(namedValue(message(reader, key), "an operation output", depth));
                break;
            case 4:
                result.blocks.push_back(block(message(reader, key), depth + 1));
                break;
            case 5:
                attributeEntries.push_back(message(reader, key));
                break;
            default:
                reader.skip(key.wireType);
            }
        }
        identifier(result.type, "an operation type");
        const std::string owner = "the operation " + result.type;
        for (const auto& [name, bytes_] : inputs) {
            MilArgument argument;
            argument.name = identifier(name, "an argument name of " + owner);
            ProtobufReader bindings(bytes_, "an Argument");
            while (!bindings.atEnd()) {
                const auto key = bindings.key();
                if (key.field != 1) {
                    bindings.skip(key.wireType);
                    continue;
                }
                ProtobufReader binding(message(bindings, key), "a Binding");
                // A binding is either the name of a value or a literal. The last one read is used,
                // and an empty optional means that the binding had neither.
                std::optional<MilArgumentItem> item;
                while (!binding.atEnd()) {
                    const auto field = binding.key();
                    if (field.field == 1)
                        item = identifier(string(binding, field), "an argument of " + owner);
                    else if (field.field == 2)
                        item = value(message(binding, field), depth + 1);
                    else
                        binding.skip(field.wireType);
                }
                if (!item) refuseMalformed("the argument " + name + " of " + owner + " has an empty binding");
                argument.items.push_back(std::move(*item));
            }
            if (argument.items.empty()) refuseMalformed("the argument " + name + " of " + owner + " has no binding");
            // One binding is a plain argument; two or more are written as a tuple. None at all was
            // refused just above.
            argument.isTuple = argument.items.size() > 1;
            result.arguments.push_back(std::move(argument));
        }
        result.attributes = attributes(attributeEntries, owner, depth);
        return result;
    }

    // A function can carry one body per opset. The opset and the bodies are collected first, since
    // either may come first in the file, and then the body for the function's own opset is
    // decoded. The other bodies are left undecoded.
    MilFunction function(const std::string& name, std::string_view bytes) {
        ProtobufReader reader(bytes, "a Function");
        MilFunction result;
        result.name = identifier(name, "a function name");
        std::map<std::string, std::string_view> specializations;
        std::vector<std::string_view> attributeEntries;
        std::string opset;
        while (!reader.atEnd()) {
            const auto key = reader.key();
            switch (key.field) {
            case 1:
                result.inputs.push_back(namedValue(message(reader, key), "a function input", 0));
                break;
            case 2:
                opset = string(reader, key);
                break;
            case 3:
                mapEntry(message(reader, key), "a block specialization",
                         [&](const std::string& tag, std::string_view block) { specializations[tag] = block; });
                break;
            case 4:
                attributeEntries.push_back(message(reader, key));
                break;
            default:
                reader.skip(key.wireType);
            }
        }
        // Called before the lookup, so an unknown opset is reported as such and not as a missing
        // body.
        result.opset = opsetTag(opset);
        // Looks up the name as the file spells it, such as "CoreML7", not the translated tag
        // "ios17".
        const auto body = specializations.find(opset);
        if (body == specializations.end()) refuseMalformed("the function " + name + " has no body for its opset " + opset);
        result.body = block(body->second, 1);
        result.attributes = attributes(attributeEntries, "the function " + name, 0);
        return result;
    }

    // Collects the functions by name before decoding any, so the version is checked first, a
    // repeated name keeps its last entry, and the functions come out in order of name.
    MilProgram program(std::string_view bytes) {
        ProtobufReader reader(bytes, "the Program");
        MilProgram result;
        std::map<std::string, std::string_view> functions;
        std::vector<std::string_view> attributeEntries;
        std::uint64_t version = 0;
        while (!reader.atEnd()) {
            const auto key = reader.key();
            switch (key.field) {
            case 1:
                version = varint(reader, key);
                break;
            case 2:
                mapEntry(message(reader, key), "a function entry",
                         [&](const std::string& name, std::string_view function) { functions[name] = function; });
                break;
            case 4:
                attributeEntries.push_back(message(reader, key));
                break;
            default:
                reader.skip(key.wireType);
            }
        }
        // The version starts at 0, so a program without the field is refused as well.
        if (version != 1) refuseMalformed("the program has version " + std::to_string(version) + "; only version 1 exists");
        if (functions.empty()) refuseMalformed("the program has no functions");
        // A single function with the opset ios18 or ios26 raises the whole program to "1.3": ios16
        // together with ios18 gives "1.3", ios15 with ios17 gives "1.0".
        bool newer = false;
        for (const auto& [name, bytes_] : functions) {
            result.functions.push_back(function(name, bytes_));
            newer = newer || result.functions.back().opset == "ios18" || result.functions.back().opset == "ios26";
        }
        result.version = newer ? "1.3" : "1.0";
        result.attributes = attributes(attributeEntries, "the program", 0);
        return result;
    }

private:
    // Called at the start of each recursive method, before its message is read. Depth 64 is still
    // accepted and 65 is refused.
    static void enter(int depth) {
        if (depth > maximumDepth) refuseMalformed("values, types or blocks nest deeper than " + std::to_string(maximumDepth));
    }

    // Requires "@model_path/" followed by components that are not empty, "." or "..".
    // "@model_path/weights/weight.bin" passes; "@model_path/../x" fails at its first component.
    // The test looks at the text alone and does not touch the file system.
    static void checkWeightPath(const std::string& path) {
        const std::string prefix = "@model_path/";
        bool safe = path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
        std::size_t start = prefix.size();
        // The <= makes a trailing slash count: for "@model_path/a/" the last round starts at the
        // end of the path, finds an empty component and refuses it.
        while (safe && start <= path.size()) {
            // find returns npos for the last component, and min turns that into the end of the
            // path.
            const std::size_t end = std::min(path.find('/', start), path.size());
            const std::string_view component(path.data() + start, end - start);
            safe = !component.empty() && component != "." && component != "..";
            start = end + 1;
        }
        // A quote or backslash could not stand unescaped in a quoted string, so these are refused
        // along with control characters, wherever they occur in the path.
        for (const char c : path)
            safe = safe && static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\' && c != 0x7F;
        if (!safe) refuseMalformed("the weight reference \"" + path + "\" leaves the model's folder");
    }
};

// Decodes one input, output or state. `state` selects the expected kind: a multi-array directly,
// or a multi-array wrapped in a state type. The shape may be fixed, one of a list, or given by
// ranges; whichever it is, `shape` receives a default where the file offers one.
PackageFeature feature(std::string_view bytes, bool state) {
    ProtobufReader reader(bytes, "a FeatureDescription");
    PackageFeature result;
    result.isState = state;
    std::string_view type;
    while (!reader.atEnd()) {
        const auto key = reader.key();
        if (key.field == 1)
            result.name = string(reader, key);
        else if (key.field == 2)
            result.shortDescription = string(reader, key);
        else if (key.field == 3)
            type = message(reader, key);
        else
            reader.skip(key.wireType);
    }
    identifier(result.name, "a described feature");
    ProtobufReader typeReader(type, "a FeatureType");
    std::uint32_t member = 0;
    std::string_view array;
    while (!typeReader.atEnd()) {
        const auto key = typeReader.key();
        if (key.field >= 1 && key.field <= 8) {
            member = key.field;
            // Holds the body of whichever member came last. It is known to be an array, or a
            // state, after the check of `member` below.
            array = message(typeReader, key);
        } else if (key.field == 1000) {
            result.isOptional = varint(typeReader, key) != 0;
        } else {
            typeReader.skip(key.wireType);
        }
    }
    static const char* const names[] = {
        "no", "an int64", "a double", "a string", "an image", "a multi-array", "a dictionary", "a sequence", "a state"};
    // `member` is 0 to 8 by the condition in the loop, which keeps the index into names in range;
    // 0 reads as "no type".
    if (member != (state ? 8u : 5u))
        refuseMalformed("the feature \"" + result.name + "\" has " + names[member] + " type; only multi-arrays" +
               (state ? " in states" : "") + " compile");
    if (state) {
        ProtobufReader wrapper(array, "a StateFeatureType");
        std::string_view inner;
        while (!wrapper.atEnd()) {
            const auto key = wrapper.key();
            if (key.field == 1)
                inner = message(wrapper, key);
            else
                wrapper.skip(key.wireType);
        }
        // Unwraps the state, so one loop below serves both kinds. A state without an inner array
        // leaves an empty view and so an empty shape.
        array = inner;
    }
    ProtobufReader arrayReader(array, "an ArrayFeatureType");
    while (!arrayReader.atEnd()) {
        const auto key = arrayReader.key();
        switch (key.field) {
        case 1:
            varints(arrayReader, key, "a packed shape",
                    [&](std::uint64_t dim) { result.shape.push_back(static_cast<std::int64_t>(dim)); });
            break;
        case 2:
            result.dataType = static_cast<std::int32_t>(varint(arrayReader, key));
            break;
        case 21: {
            // Enumerated shapes and size ranges exclude each other, so each of the two cases
            // clears both lists and the last one in the file counts.
            result.shapeRange.clear();
            result.enumeratedShapes.clear();
            ProtobufReader shapes(message(arrayReader, key), "an EnumeratedShapes");
            while (!shapes.atEnd()) {
                const auto field = shapes.key();
                if (field.field != 1) {
                    shapes.skip(field.wireType);
                    continue;
                }
                ProtobufReader shape(message(shapes, field), "a Shape");
                std::vector<std::int64_t> dims;
                while (!shape.atEnd()) {
                    const auto dim = shape.key();
                    if (dim.field == 1)
                        varints(shape, dim, "a packed shape",
                                [&](std::uint64_t value) { dims.push_back(static_cast<std::int64_t>(value)); });
                    else
                        shape.skip(dim.wireType);
                }
                result.enumeratedShapes.push_back(std::move(dims));
            }
            break;
        }
        case 31: {
            result.shapeRange.clear();
            result.enumeratedShapes.clear();
            ProtobufReader ranges(message(arrayReader, key), "a ShapeRange");
            while (!ranges.atEnd()) {
                const auto field = ranges.key();
                if (field.field != 1) {
                    ranges.skip(field.wireType);
                    continue;
                }
                ProtobufReader range(message(ranges, field), "a SizeRange");
                std::uint64_t lower = 0;
                // Signed, because a negative upper bound means no limit.
                std::int64_t upper = 0;
                while (!range.atEnd()) {
                    const auto bound = range.key();
                    if (bound.field == 1)
                        lower = varint(range, bound);
                    else if (bound.field == 2)
                        upper = static_cast<std::int64_t>(varint(range, bound));
                    else
                        range.skip(bound.wireType);
                }
                // The lower bound is compared as unsigned, so a stored negative number counts as
                // too large. An upper bound of 0 or more must not lie below the lower one: 5 to 3
                // is refused. A missing upper bound is 0, which passes just with a lower bound of
                // 0.
                if (lower > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) ||
                    (upper >= 0 && static_cast<std::uint64_t>(upper) < lower))
                    refuseMalformed("the feature \"" + result.name + "\" has the size range [" + std::to_string(lower) + ", " +
                           std::to_string(upper) + "]");
                // Every negative upper bound becomes -1, so later code has one value to test for
                // no limit.
                result.shapeRange.emplace_back(static_cast<std::int64_t>(lower), upper < 0 ? -1 : upper);
            }
            break;
        }
        default:
            arrayReader.skip(key.wireType);
        }
    }
    for (const auto dim : result.shape)
        if (dim < 0) refuseMalformed("the feature \"" + result.name + "\" has a negative dimension");
    for (const auto& shape : result.enumeratedShapes)
        for (const auto dim : shape)
            if (dim < 0) refuseMalformed("the feature \"" + result.name + "\" has a negative enumerated dimension");
    // Has to run before the defaults below fill in the shape, as an empty shape here still means
    // that the file gave none.
    if (!result.shapeRange.empty() && !result.shape.empty() && result.shapeRange.size() != result.shape.size())
        refuseMalformed("the feature \"" + result.name + "\" has " + std::to_string(result.shapeRange.size()) +
               " size ranges for " + std::to_string(result.shape.size()) + " dimensions");
    // Without a default shape a flexible input takes its first enumerated
    // shape or its lower bounds.
    if (result.shape.empty() && !result.enumeratedShapes.empty()) result.shape = result.enumeratedShapes.front();
    if (result.shape.empty() && !result.shapeRange.empty())
        for (const auto& [lower, upper] : result.shapeRange) result.shape.push_back(lower);
    return result;
}

// Adds to `model` what the description holds; empty bytes leave it unchanged. Features listed at
// the top level go to the model itself, while those of a described function stay with that
// function's entry.
void description(std::string_view bytes, ModelFileContents& model) {
    ProtobufReader reader(bytes, "the ModelDescription");
    while (!reader.atEnd()) {
        const auto key = reader.key();
        switch (key.field) {
        case 1:
            model.inputs.push_back(feature(message(reader, key), false));
            break;
        case 10:
            model.outputs.push_back(feature(message(reader, key), false));
            break;
        case 13:
            model.states.push_back(feature(message(reader, key), true));
            break;
        case 20: {
            ProtobufReader function(message(reader, key), "a FunctionDescription");
            PackageFunctionDescription entry;
            while (!function.atEnd()) {
                const auto field = function.key();
                switch (field.field) {
                case 1:
                    entry.name = string(function, field);
                    break;
                case 2:
                    entry.inputs.push_back(feature(message(function, field), false));
                    break;
                case 3:
                    entry.outputs.push_back(feature(message(function, field), false));
                    break;
                case 6:
                    entry.states.push_back(feature(message(function, field), true));
                    break;
                default:
                    function.skip(field.wireType);
                }
            }
            // Checked after the loop, so an entry without a name is refused too.
            identifier(entry.name, "a described function");
            model.functions.push_back(std::move(entry));
            break;
        }
        case 21:
            model.defaultFunctionName = string(reader, key);
            break;
        case 100: {
            ProtobufReader metadata(message(reader, key), "the Metadata");
            while (!metadata.atEnd()) {
                const auto field = metadata.key();
                switch (field.field) {
                case 1:
                    model.shortDescription = string(metadata, field);
                    break;
                case 2:
                    model.versionString = string(metadata, field);
                    break;
                case 3:
                    model.author = string(metadata, field);
                    break;
                case 4:
                    model.license = string(metadata, field);
                    break;
                case 100: {
                    ProtobufReader entry(message(metadata, field), "a metadata entry");
                    std::string name, text;
                    while (!entry.atEnd()) {
                        const auto part = entry.key();
                        if (part.field == 1)
                            name = string(entry, part);
                        else if (part.field == 2)
                            text = string(entry, part);
                        else
                            entry.skip(part.wireType);
                    }
                    // A repeated name keeps its last text. An entry without a text is stored as an
                    // empty string.
                    model.userDefined[name] = text;
                    break;
                }
                default:
                    metadata.skip(field.wireType);
                }
            }
            break;
        }
        default:
            reader.skip(key.wireType);
        }
    }
}

} // namespace

// Works in two steps, a scan of the top level and then the decoding of the parts. Both parts are
// found by the scan, so their order in the file does not matter.
ModelFileContents ModelFileContents::decode(std::string_view bytes) {
    ProtobufReader reader(bytes, "the Model");
    ModelFileContents model;
    const ModelTypeMember* modelType = nullptr;
    std::string_view program;
    // Stays empty if the file has no description; the model then lists no features and decoding
    // goes on.
    std::string_view descriptionBytes;
    while (!reader.atEnd()) {
        const auto key = reader.key();
        const ModelTypeMember* member = modelTypeMember(key.field);
        if (key.field == 1) {
            // Narrowing through uint32 keeps the low 32 bits, so a negative number that was
            // extended to 64 bits comes back as it was.
            model.specificationVersion = static_cast<std::int32_t>(static_cast<std::uint32_t>(varint(reader, key)));
        } else if (key.field == 2) {
            descriptionBytes = message(reader, key);
        } else if (key.field == 10) {
            model.isUpdatable = varint(reader, key) != 0;
        } else if (member != nullptr) {
            // A oneof: the last member seen is the model.
            modelType = member;
            // The body is kept for an ML program and skipped for the other types. If another type
            // follows it in the file, modelType no longer says 502 and the model is refused below.
            if (key.field == 502)
                program = message(reader, key);
            else
                reader.skip(key.wireType);
        } else {
            reader.skip(key.wireType);
        }
    }
    if (modelType == nullptr) throw ModelPackageError("The model file holds no model.");
    // Checked before the description is decoded, so that other models are refused by their kind.
    // An image classifier would otherwise fail first in feature(), with a message about its image
    // input.
    if (modelType->field != 502)
        throw ModelPackageError("The model is " + std::string(modelType->name) + " (type field " +
                                std::to_string(modelType->field) + "), not an ML program; only ML programs compile.");
    description(descriptionBytes, model);
    Decoder decoder;
    // Uses the view kept by the scan. The field for type 502 was present at this point, but its
    // body may be empty; program() then refuses it for its version.
    model.program = decoder.program(program);
    return model;
}

} // namespace platform::coreml::package
