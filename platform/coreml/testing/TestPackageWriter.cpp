/*
 * Turns program text into an uncompiled Core ML model package by parsing it and re-encoding the
 * parsed tree as protobuf messages. The setters only store settings; modelFileBytes does the work
 * on each call, taking the text with its weight placeholders filled in from the bundle writer,
 * then building the feature descriptions and the program message. The free functions mirror the
 * tree: functions hold blocks, blocks hold operations, and operations hold values and types, with
 * blocks and operations calling each other for nesting. The weights stay in the bundle writer,
 * which supplies both the literals in the text and the weight file. The numbers passed to the
 * protobuf writer are wire field numbers, so changing one changes the format.
 */
#include "platform/coreml/testing/TestPackageWriter.h"

#include "platform/coreml/Float16.h"
#include "platform/coreml/program/MilParser.h"
#include "platform/coreml/testing/ProtobufWriter.h"

#include <bit>
#include <fstream>
#include <stdexcept>

namespace platform::coreml::testing {
namespace {

using namespace program;
using Proto = ProtobufWriter;

// These codes go into the model file, so they are spelled out here instead of being cast from the
// enum, whose order may then change freely. They leave gaps between the float, signed and unsigned
// groups.
std::uint64_t dataTypeCode(MilDataType type) {
    switch (type) {
    case MilDataType::boolean:
        return 1;
    case MilDataType::string:
        return 2;
    case MilDataType::fp16:
        return 10;
    case MilDataType::fp32:
        return 11;
    case MilDataType::fp64:
        return 12;
    case MilDataType::bf16:
        return 13;
    case MilDataType::int8:
        return 21;
    case MilDataType::int16:
        return 22;
    case MilDataType::int32:
        return 23;
    case MilDataType::int64:
        return 24;
    case MilDataType::int4:
        return 25;
    case MilDataType::uint8:
        return 31;
    case MilDataType::uint16:
        return 32;
    case MilDataType::uint32:
        return 33;
    case MilDataType::uint64:
        return 34;
    case MilDataType::uint4:
        return 35;
    case MilDataType::uint2:
        return 36;
    case MilDataType::uint1:
        return 37;
    case MilDataType::uint6:
        return 38;
    case MilDataType::uint3:
        return 39;
    case MilDataType::fp8e4m3fn:
        return 40;
    case MilDataType::fp8e5m2:
        return 41;
    }
    // Reached only by a value that matches no case, since the switch has no default.
    return 0;
}

// The result is used both as a function's opset and as the key of its body, so both come from this
// one mapping: "ios18" gives "CoreML8". A tag outside the list throws, which stops the whole model
// from being encoded.
std::string opsetName(const std::string& tag) {
    if (tag == "ios15") return "CoreML5";
    if (tag == "ios16") return "CoreML6";
    if (tag == "ios17") return "CoreML7";
    if (tag == "ios18") return "CoreML8";
    if (tag == "ios26") return "CoreML9";
    throw std::invalid_argument("no package opset for " + tag);
}

// A negative size means unknown and is written as an empty message in field 2; the presence of
// that field is the whole information. A known size such as 4 becomes field 1 holding the varint
// 4, and 0 counts as known.
Proto dimension(std::int64_t size) {
    Proto result;
    if (size < 0)
        result.message(2, Proto());
    else
        result.message(1, Proto().varint(1, static_cast<std::uint64_t>(size)));
    return result;
}

// The field number of the outer message tells a reader which kind of type follows, so each case
// wraps its content differently. Container kinds recurse into their element types, and a missing
// element type throws std::out_of_range from at().
Proto valueType(const MilType& type) {
    Proto inner;
    switch (type.kind) {
    case MilType::Kind::tensor:
        // The rank is written apart from the dimensions: tensor<fp16, [3, 4]> gives data type 10,
        // rank 2 and two dimension messages, while a scalar gives rank 0 and none.
        inner.varint(1, dataTypeCode(type.dataType)).varint(2, type.shape.size());
        for (const auto dim : type.shape) inner.message(3, dimension(dim));
        return Proto().message(1, inner);
    case MilType::Kind::list:
        inner.message(1, valueType(type.elements.at(0))).message(2, dimension(type.listLength));
        return Proto().message(2, inner);
    case MilType::Kind::tuple:
        for (const auto& element : type.elements) inner.message(1, valueType(element));
        return Proto().message(3, inner);
    case MilType::Kind::dict:
        inner.message(1, valueType(type.elements.at(0))).message(2, valueType(type.elements.at(1)));
        return Proto().message(4, inner);
    case MilType::Kind::state:
        inner.message(1, valueType(type.elements.at(0)));
        return Proto().message(5, inner);
    }
    return inner;
}

// Walks nested lists depth first, so [[1, 2], [3, 4]] is appended as 1, 2, 3, 4, which is
// row-major order. It adds to the vector without clearing it, as the recursion relies on that.
void flatten(const MilValue& value, std::vector<MilScalar>& into) {
    if (value.kind == MilValue::Kind::scalar) into.push_back(value.scalar);
    for (const auto& element : value.elements) flatten(element, into);
}

// Integers with a magnitude above 2^53 may be rounded on the way to double, which is why the
// integer element types go through integer() instead.
double real(const MilScalar& scalar) {
    if (const auto* d = std::get_if<double>(&scalar)) return *d;
    if (const auto* i = std::get_if<std::int64_t>(&scalar)) return static_cast<double>(*i);
    if (const auto* u = std::get_if<std::uint64_t>(&scalar)) return static_cast<double>(*u);
    if (const auto* b = std::get_if<bool>(&scalar)) return *b ? 1 : 0;
    throw std::invalid_argument("a number is a string");
}

// A uint64 above the int64 maximum comes back negative but keeps its bits, so casting the result
// to uint64 again restores it. A double is cut toward zero: 2.7 gives 2 and -2.7 gives -2.
std::int64_t integer(const MilScalar& scalar) {
    if (const auto* i = std::get_if<std::int64_t>(&scalar)) return *i;
    if (const auto* u = std::get_if<std::uint64_t>(&scalar)) return static_cast<std::int64_t>(*u);
    if (const auto* b = std::get_if<bool>(&scalar)) return *b ? 1 : 0;
    if (const auto* d = std::get_if<double>(&scalar)) return static_cast<std::int64_t>(*d);
    throw std::invalid_argument("an integer is a string");
}

// TensorValue, each element type in the member the converter puts it in.
Proto tensorValue(const MilValue& value, MilDataType type) {
    std::vector<MilScalar> scalars;
    flatten(value, scalars);
    // Each case picks the field and fills one of three buffers: packed for varints, bytes for raw
    // element data, or member directly for strings. The lines after the switch wrap the first two
    // by field number, so a new case must keep field and buffer in step.
    Proto member, packed;
    std::string bytes;
    std::uint32_t field = 0;
    switch (type) {
    case MilDataType::boolean:
        field = 3;
        for (const auto& s : scalars) packed.raw(Proto::encodeVarint(static_cast<std::uint64_t>(integer(s))));
        break;
    case MilDataType::string:
        field = 4;
        // Strings are length-delimited and cannot be packed, so each becomes its own repeated
        // entry. A scalar that is not a string makes std::get throw.
        for (const auto& s : scalars) member.bytes(1, std::get<std::string>(s));
        break;
    case MilDataType::fp32:
        field = 1;
        for (const auto& s : scalars) {
            // Shifting the bits out writes little-endian order on any host, which is what the
            // protobuf wire format asks of packed floats: 1.0 is 0x3F800000 and becomes 00 00 80
            // 3F.
            const auto bits = std::bit_cast<std::uint32_t>(static_cast<float>(real(s)));
            for (int i = 0; i < 4; ++i) bytes += static_cast<char>((bits >> (8 * i)) & 0xFF);
        }
        break;
    case MilDataType::fp64:
        field = 6;
        for (const auto& s : scalars) {
            const auto bits = std::bit_cast<std::uint64_t>(real(s));
            for (int i = 0; i < 8; ++i) bytes += static_cast<char>((bits >> (8 * i)) & 0xFF);
        }
        break;
    case MilDataType::fp16:
    case MilDataType::bf16:
        field = 7;
        for (const auto& s : scalars) {
            // A bf16 is the upper half of a float's bits, so the lower 16 are dropped without
            // rounding: 1.0 is 0x3F800000 and gives 0x3F80. An fp16 has another exponent width and
            // needs a real conversion.
            const std::uint16_t bits =
                type == MilDataType::fp16
                    ? floatToHalfBits(static_cast<float>(real(s)))
                    : static_cast<std::uint16_t>(std::bit_cast<std::uint32_t>(static_cast<float>(real(s))) >> 16);
            bytes += static_cast<char>(bits & 0xFF);
            bytes += static_cast<char>(bits >> 8);
        }
        break;
    case MilDataType::int8:
    case MilDataType::uint8:
        field = 7;
        // The mask keeps the two's complement low byte, so -1 as int8 and 255 as uint8 both give
        // FF.
        for (const auto& s : scalars) bytes += static_cast<char>(integer(s) & 0xFF);
        break;
    // Unlike int32, this type is stored as four raw little-endian bytes per element, not as
    // varints: 258 gives 02 01 00 00.
    case MilDataType::uint32:
        field = 7;
        for (const auto& s : scalars)
            for (int i = 0; i < 4; ++i) bytes += static_cast<char>((integer(s) >> (8 * i)) & 0xFF);
        break;
    // The narrower integers share the 32-bit member. Negative values are sign-extended to 64 bits
    // before encoding, as protobuf does for int32, so -1 takes ten bytes.
    case MilDataType::int16:
    case MilDataType::uint16:
    case MilDataType::int32:
        field = 2;
        for (const auto& s : scalars)
            packed.raw(Proto::encodeVarint(static_cast<std::uint64_t>(static_cast<std::int64_t>(integer(s)))));
        break;
    // The cast to unsigned undoes the signed detour through integer(), so the full uint64 range
    // keeps its bits.
    case MilDataType::int64:
    case MilDataType::uint64:
        field = 5;
        for (const auto& s : scalars) packed.raw(Proto::encodeVarint(static_cast<std::uint64_t>(integer(s))));
        break;
    case MilDataType::int4:
    case MilDataType::uint1:
    case MilDataType::uint2:
    case MilDataType::uint3:
    case MilDataType::uint4:
    case MilDataType::uint6: {
        field = 7;
        const int bits = storageBits(type);
        // The size is rounded up to whole bytes, and the zero fill matters because the loop below
        // only sets bits. Three 4-bit values need (12 + 7) / 8 = 2 bytes, with the last four bits
        // left zero.
        bytes.assign((scalars.size() * static_cast<std::size_t>(bits) + 7) / 8, '\0');
        for (std::size_t i = 0; i < scalars.size(); ++i) {
            const auto raw = static_cast<std::uint64_t>(integer(scalars[i]));
            // Values are packed from the lowest bit up with no gap between them, so one may
            // straddle two bytes. At four bits each, 1 then 2 gives 0x21. Only the low bits of a
            // value are read, so -1 gives 1111.
            for (int b = 0; b < bits; ++b)
                if ((raw >> b) & 1) {
                    const std::size_t bit = i * static_cast<std::size_t>(bits) + static_cast<std::size_t>(b);
                    bytes[bit / 8] = static_cast<char>(bytes[bit / 8] | (1 << (bit % 8)));
                }
        }
        break;
    }
    default:
        throw std::invalid_argument("no immediate encoding for " + std::string(milDataTypeName(type)));
    }
    // Packed varints and raw bytes are both length-delimited, so either goes in as a single field
    // 1. Field 4 is absent from both lists because its strings are already in member. An empty
    // tensor still gets its member, with no elements in it.
    if (field == 2 || field == 3 || field == 5) member.bytes(1, packed.data());
    if (field == 1 || field == 6 || field == 7) member.bytes(1, bytes);
    return Proto().message(field, member);
}

// Writes the type beside the data, since a bare value does not carry one. Containers call this
// again for each element, handing down the matching part of the declared type.
Proto value(const MilValue& bare, const MilType& type) {
    Proto result;
    result.message(2, valueType(type));
    // This test comes before the switch on the type because a blob reference has no elements to
    // encode. Only the path and offset are written; the data stays in the weight file.
    if (bare.kind == MilValue::Kind::blob) {
        result.message(5, Proto().bytes(1, bare.blob.path).varint(2, bare.blob.offset));
        return result;
    }
    Proto immediate;
    switch (type.kind) {
    case MilType::Kind::tensor:
    case MilType::Kind::state:
        immediate.message(1, tensorValue(bare, type.dataType));
        break;
    case MilType::Kind::tuple: {
        Proto values;
        // Each tuple position has its own type, so value i is paired with type i; more values than
        // types throws std::out_of_range. A list, in contrast, uses element type 0 for all its
        // values.
        for (std::size_t i = 0; i < bare.elements.size(); ++i)
            values.message(1, value(bare.elements[i], type.elements.at(i)));
        immediate.message(2, values);
        break;
    }
    case MilType::Kind::list: {
        Proto values;
        for (const auto& element : bare.elements) values.message(1, value(element, type.elements.at(0)));
        immediate.message(3, values);
        break;
    }
    case MilType::Kind::dict: {
        Proto values;
        // Keys and values alternate in one flat list: elements 0 and 1 form the first entry, 2 and
        // 3 the second. The step of two and the test on i + 1 keep each pair together.
        for (std::size_t i = 0; i + 1 < bare.elements.size(); i += 2)
            values.message(1, Proto()
                                  .message(1, value(bare.elements[i], type.elements.at(0)))
                                  .message(2, value(bare.elements[i + 1], type.elements.at(1))));
        immediate.message(4, values);
        break;
    }
    }
    result.message(3, immediate);
    return result;
}

Proto namedValue(const MilNamedValue& named) {
    return Proto().bytes(1, named.name).message(2, valueType(named.type));
}

Proto attributeEntry(const MilAttribute& attribute) {
    return Proto().bytes(1, attribute.name).message(2, value(attribute.value.value, attribute.value.type));
}

// Declared ahead because operations may contain blocks and blocks contain operations.
Proto block(const MilBlock& block, bool unknownFields);

// The flag is passed down to nested blocks, so unknown fields appear at each depth. One goes in
// before the operation's own fields and one after them, so a reader has to skip both a leading and
// a trailing one.
Proto operation(const MilOperation& operation, bool unknownFields) {
    Proto result;
    if (unknownFields) result.varint(30, 7);
    result.bytes(1, operation.type);
    for (const auto& argument : operation.arguments) {
        // One argument may bind several items, for instance a list of values to join. They share
        // one bindings message in source order, and each is either the name of an earlier value or
        // a literal written in place.
        Proto bindings;
        for (const auto& item : argument.items) {
            if (const auto* name = std::get_if<std::string>(&item))
                bindings.message(1, Proto().bytes(1, *name));
            else {
                const auto& literal = std::get<MilLiteral>(item);
                bindings.message(1, Proto().message(2, value(literal.value, literal.type)));
            }
        }
        result.message(2, Proto().bytes(1, argument.name).message(2, bindings));
    }
    for (const auto& output : operation.outputs) result.message(3, namedValue(output));
    for (const auto& nested : operation.blocks) result.message(4, block(nested, unknownFields));
    for (const auto& attribute : operation.attributes) result.message(5, attributeEntry(attribute));
    if (unknownFields) result.bytes(31, "later");
    return result;
}

// Outputs are bare names here, unlike inputs, which carry types. An output's type is found at the
// operation that produces it.
Proto block(const MilBlock& block, bool unknownFields) {
    Proto result;
    for (const auto& input : block.inputs) result.message(1, namedValue(input));
    for (const auto& output : block.outputs) result.bytes(2, output);
    if (unknownFields) result.fixed64(40, 0x0123456789ABCDEF);
    for (const auto& op : block.operations) result.message(3, operation(op, unknownFields));
    return result;
}

Proto programMessage(const MilProgram& program, bool unknownFields) {
    Proto result;
    if (unknownFields) result.message(9, Proto().varint(1, 1).bytes(2, "x"));
    result.varint(1, 1);
    for (const auto& function : program.functions) {
        const std::string opset = opsetName(function.opset);
        Proto body;
        for (const auto& input : function.inputs) body.message(1, namedValue(input));
        if (unknownFields) body.fixed32(12, 0xFFFFFFFF);
        body.bytes(2, opset);
        // The body is stored as a map entry keyed by opset. The key must equal the opset in field
        // 2, because that name is how a reader selects the body to use.
        body.message(3, Proto().bytes(1, opset).message(2, block(function.body, unknownFields)));
        for (const auto& attribute : function.attributes) body.message(4, attributeEntry(attribute));
        result.message(2, Proto().bytes(1, function.name).message(2, body));
    }
    for (const auto& attribute : program.attributes) result.message(4, attributeEntry(attribute));
    return result;
}

// Looks only at operations directly in this block, not in nested ones, and returns the first
// match. The pointer refers into the block, so it is valid only while the parsed program lives.
// Null means no operation here produces the name, as when a function returns one of its inputs
// unchanged.
const MilType* declaredOutput(const MilBlock& block, const std::string& name) {
    for (const auto& operation : block.operations)
        for (const auto& output : operation.outputs)
            if (output.name == name) return &output.type;
    return nullptr;
}

} // namespace

TestPackageWriter::TestPackageWriter(std::string programText) : bundle_(std::move(programText)) {}

TestPackageWriter& TestPackageWriter::addWeight(std::string name, WeightDataType dataType,
                                                std::vector<std::int64_t> shape, std::vector<double> values) {
    bundle_.addWeight(std::move(name), dataType, std::move(shape), std::move(values));
    return *this;
}

TestPackageWriter& TestPackageWriter::addEncodedWeight(std::string name, WeightDataType dataType,
                                                       std::vector<std::int64_t> shape, std::vector<std::byte> bytes) {
    bundle_.addEncodedWeight(std::move(name), dataType, std::move(shape), std::move(bytes));
    return *this;
}

TestPackageWriter& TestPackageWriter::setDefaultFunctionName(std::string name) {
    defaultFunctionName_ = std::move(name);
    return *this;
}

TestPackageWriter& TestPackageWriter::setFeatureDataType(std::string featureName, MLMultiArrayDataType dataType) {
    // Entries are appended and later searched from the front, so the first type set for a feature
    // is the one used. The map-based setters below behave the other way round: the last call for a
    // name replaces earlier ones.
    featureTypes_.emplace_back(std::move(featureName), dataType);
    return *this;
}

TestPackageWriter& TestPackageWriter::setFeatureShape(std::string featureName, Dims shape) {
    featureShapes_[std::move(featureName)] = std::move(shape);
    return *this;
}

TestPackageWriter& TestPackageWriter::setShapeRange(std::string input,
                                                    std::vector<std::pair<std::int64_t, std::int64_t>> ranges,
                                                    Dims defaultShape) {
    // The braces fill ranges, shapes and default shape in that order. The whole entry is replaced,
    // so an input has either ranges or enumerated shapes, and the later of the two calls decides.
    flexible_[std::move(input)] = {std::move(ranges), {}, std::move(defaultShape)};
    return *this;
}

TestPackageWriter& TestPackageWriter::setEnumeratedShapes(std::string input, std::vector<Dims> shapes,
                                                          Dims defaultShape) {
    flexible_[std::move(input)] = {{}, std::move(shapes), std::move(defaultShape)};
    return *this;
}

TestPackageWriter& TestPackageWriter::setOptional(std::string input) {
    optional_.push_back(std::move(input));
    return *this;
}

TestPackageWriter& TestPackageWriter::setUserDefinedMetadata(std::string key, std::string value) {
    userDefined_[std::move(key)] = std::move(value);
    return *this;
}

TestPackageWriter& TestPackageWriter::setAuthor(std::string author) {
    author_ = std::move(author);
    return *this;
}

TestPackageWriter& TestPackageWriter::addUnknownFields() {
    unknownFields_ = true;
    return *this;
}

std::string TestPackageWriter::modelFileBytes() const {
    // The text is expanded and parsed on every call, so weights and settings added between two
    // calls show up in the second result. Parse errors surface here, not in the constructor.
    const MilProgram program = parseMilProgram(bundle_.programText());
    // An override set for the feature is checked first. Otherwise only fp16, fp64 and int32 keep
    // their own array type; the rest, such as bool or int8, are described as float32.
    auto arrayDataType = [&](const std::string& name, MilDataType type) -> std::uint64_t {
        for (const auto& [feature, dataType] : featureTypes_)
            if (feature == name) return static_cast<std::uint64_t>(dataType);
        switch (type) {
        case MilDataType::fp16:
            return static_cast<std::uint64_t>(MLMultiArrayDataType::float16);
        case MilDataType::fp64:
            return static_cast<std::uint64_t>(MLMultiArrayDataType::float64);
        case MilDataType::int32:
            return static_cast<std::uint64_t>(MLMultiArrayDataType::int32);
        default:
            return static_cast<std::uint64_t>(MLMultiArrayDataType::float32);
        }
    };
    // Encodes one feature's description. A state's tensor type sits one level down, as its first
    // element. Callers pass input as false for states and outputs, which keeps flexible shapes off
    // them even when a name matches.
    auto feature = [&](const std::string& name, const MilType& declared, bool input, bool state) {
        const MilType& tensor = state ? declared.elements.at(0) : declared;
        Proto array;
        Proto shape;
        const auto flexible = flexible_.find(name);
        bool known = true;
        for (const auto dim : tensor.shape) known = known && dim >= 0;
        // The shape comes from the first source that applies: an explicit override, a flexible
        // input's default shape, then the declared shape if no dimension is unknown. A declared
        // [3, 4] gives the packed bytes 03 04, while [3, ?] gives none.
        if (const auto described = featureShapes_.find(name); described != featureShapes_.end()) {
            for (const auto dim : described->second) shape.raw(Proto::encodeVarint(static_cast<std::uint64_t>(dim)));
        } else if (input && flexible != flexible_.end()) {
            for (const auto dim : flexible->second.defaultShape)
                shape.raw(Proto::encodeVarint(static_cast<std::uint64_t>(dim)));
        } else if (known) {
            // A rank-0 value is described as [1].
            if (tensor.shape.empty()) shape.raw(Proto::encodeVarint(1));
            for (const auto dim : tensor.shape) shape.raw(Proto::encodeVarint(static_cast<std::uint64_t>(dim)));
        }
        // An empty override leaves the buffer empty, so the field is omitted altogether instead of
        // being written with no dimensions.
        if (!shape.data().empty()) array.bytes(1, shape.data());
        if (unknownFields_) array.fixed64(77, 1);
        array.varint(2, arrayDataType(name, tensor.dataType));
        // The flexibility is written even when an override replaced the default shape, so a test
        // can make the two disagree.
        if (input && flexible != flexible_.end()) {
            if (!flexible->second.ranges.empty()) {
                Proto ranges;
                // An upper bound of -1 is cast to the all-ones 64-bit value, the usual protobuf
                // varint form of a negative int64, and marks the dimension as unbounded.
                for (const auto& [lower, upper] : flexible->second.ranges)
                    ranges.message(1, Proto()
                                          .varint(1, static_cast<std::uint64_t>(lower))
                                          .varint(2, static_cast<std::uint64_t>(upper)));
                array.message(31, ranges);
            } else {
                Proto shapes;
                for (const auto& dims : flexible->second.shapes) {
                    Proto packed;
                    for (const auto dim : dims) packed.raw(Proto::encodeVarint(static_cast<std::uint64_t>(dim)));
                    shapes.message(1, Proto().bytes(1, packed.data()));
                }
                array.message(21, shapes);
            }
        }
        Proto type;
        if (state)
            type.message(8, Proto().message(1, array));
        else
            type.message(5, array);
        // Matches by name alone and leaves the field out for features that were not marked.
        for (const auto& optional : optional_)
            if (optional == name) type.varint(1000, 1);
        if (unknownFields_) type.varint(900, 1);
        Proto description;
        if (unknownFields_) description.varint(9, 1);
        return description.bytes(1, name).bytes(2, "").message(3, type);
    };
    // Fields of a function's description: input, output, state.
    auto describe = [&](const MilFunction& function, std::uint32_t inputField, std::uint32_t outputField,
                        std::uint32_t stateField, Proto& into) {
        for (const auto& input : function.inputs) {
            const bool state = input.type.kind == MilType::Kind::state;
            into.message(state ? stateField : inputField, feature(input.name, input.type, !state, state));
        }
        for (const auto& output : function.body.outputs) {
            const MilType* type = declaredOutput(function.body, output);
            // An output without a producing operation in the function's body still gets a
            // description, built from a stand-alone type with one unknown dimension.
            MilType unknown;
            unknown.shape = {unknownDimension};
            into.message(outputField, feature(output, type != nullptr ? *type : unknown, false, false));
        }
    };
    Proto description;
    if (unknownFields_) description.fixed32(30, 5);
    // A lone function is described directly at the top level. Several functions, or an explicitly
    // set default name, switch to one entry per function, so setting the name selects that layout
    // even for a single function.
    if (program.functions.size() == 1 && !defaultFunctionName_) {
        describe(program.functions.front(), 1, 10, 13, description);
    } else {
        for (const auto& function : program.functions) {
            Proto entry;
            entry.bytes(1, function.name);
            describe(function, 2, 3, 6, entry);
            description.message(20, entry);
        }
        // Without an explicit choice the first function in the program text becomes the default.
        // The name is not checked against the functions, so a test can name one that does not
        // exist.
        description.bytes(21, defaultFunctionName_.value_or(program.functions.front().name));
    }
    Proto metadata;
    metadata.bytes(1, "Test package");
    if (!author_.empty()) metadata.bytes(3, author_);
    // The map yields entries sorted by key, so the bytes do not depend on the order of the setter
    // calls.
    for (const auto& [key, text] : userDefined_) metadata.message(100, Proto().bytes(1, key).bytes(2, text));
    description.message(100, metadata);

    // One function with a newer opset decides for the whole model: ios17 beside ios18 writes 9,
    // and ios17 alone writes 8.
    bool newer = false;
    for (const auto& function : program.functions)
        newer = newer || function.opset == "ios18" || function.opset == "ios26";
    Proto model;
    if (unknownFields_) model.varint(11, 1);
    model.varint(1, newer ? 9 : 8);
    model.message(2, description);
    model.message(502, programMessage(program, unknownFields_));
    if (unknownFields_) model.message(4001, Proto().bytes(1, "a newer model's field"));
    return model.data();
}

std::filesystem::path TestPackageWriter::write(const std::filesystem::path& folder, std::string_view modelName) const {
    const std::filesystem::path package = folder / (std::string(modelName) + ".mlpackage");
    const std::filesystem::path data = package / "Data" / "com.apple.CoreML";
    // The folders must exist before the files are opened, since std::ofstream does not create
    // them. Creating the innermost one also creates the package and data folders above it.
    std::filesystem::create_directories(data / "weights");
    auto writeFile = [](const std::filesystem::path& path, const std::string& bytes) {
        std::ofstream stream(path, std::ios::binary | std::ios::trunc);
        stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!stream) throw std::runtime_error("cannot write " + path.string());
    };
    writeFile(data / "model.mlmodel", modelFileBytes());
    bundle_.writeWeightFile(data / "weights" / "weight.bin");
    // The manifest is fixed text, so its two paths must match the file names written above, and
    // rootModelIdentifier must repeat the key of the model.mlmodel entry. Renaming a file or
    // changing an identifier means editing both places.
    writeFile(package / "Manifest.json",
              "{\n    \"fileFormatVersion\": \"1.0.0\",\n    \"itemInfoEntries\": {\n"
              "        \"5E0C1F2A-7B3D-4C55-9A61-2F0D8E4B1C77\": {\"author\": \"com.apple.CoreML\", "
              "\"description\": \"CoreML Model Weights\", \"name\": \"weights\", \"path\": "
              "\"com.apple.CoreML/weights\"},\n"
              "        \"A41B9D03-3E6F-4F28-8C0B-6D2E5A9F0B13\": {\"author\": \"com.apple.CoreML\", "
              "\"description\": \"Core ML model\", \"name\": \"model.mlmodel\", \"path\": "
              "\"com.apple.CoreML/model.mlmodel\"}\n    },\n"
              "    \"rootModelIdentifier\": \"A41B9D03-3E6F-4F28-8C0B-6D2E5A9F0B13\"\n}\n");
    return package;
}

// Creates no folders, unlike write, so the target folder must already exist. The bytes are the
// same as in a package, so blob references to weights remain in the program although no weight
// file is written beside it.
std::filesystem::path TestPackageWriter::writeModelFile(const std::filesystem::path& folder,
                                                        std::string_view modelName) const {
    const std::filesystem::path file = folder / (std::string(modelName) + ".mlmodel");
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    const std::string bytes = modelFileBytes();
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!stream) throw std::runtime_error("cannot write " + file.string());
    return file;
}

} // namespace platform::coreml::testing
