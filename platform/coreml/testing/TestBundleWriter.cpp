/*
 * Writes a small compiled model bundle for tests from a program text and a list of weights. Adding
 * a weight encodes its values and fixes the offset of its record at once, so `programText` can
 * replace each `{{name}}` placeholder with a reference to that offset before the weight file
 * exists. `write` then derives the metadata by parsing the finished text, unless metadata was set
 * by hand, and stores everything under one folder. `writeWeightFile` has to reproduce exactly the
 * offsets that `store` handed out.
 */
#include "platform/coreml/testing/TestBundleWriter.h"

#include "platform/coreml/Float16.h"
#include "platform/coreml/program/MilParser.h"
#include "platform/foundation/JsonValue.h"
#include "platform/foundation/JsonWriter.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace platform::coreml::testing {
namespace {

using namespace program;
using platform::foundation::JsonValue;

// A negative (flexible) dimension is written as 1, so {-1, 3} gives "[1, 3]"; the metadata reports
// the flexibility separately.
std::string shapeText(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(shape[i] < 0 ? 1 : shape[i]);
    }
    return text + "]";
}

template <typename T>
void append(std::vector<std::byte>& bytes, T value) {
    const auto* raw = reinterpret_cast<const std::byte*>(&value);
    bytes.insert(bytes.end(), raw, raw + sizeof value);
}

// The checks come before the cast because converting an out-of-range double to an integer is
// undefined. NaN is rejected too, as it never equals its own truncation, and an infinity fails the
// range test.
std::int64_t integerValue(double value, double low, double high) {
    if (std::trunc(value) != value || value < low || value > high)
        throw std::invalid_argument("weight value " + std::to_string(value) + " does not fit its type");
    return static_cast<std::int64_t>(value);
}

// Types without a counterpart in this list give no value, for which `metadataJson` substitutes
// float32.
std::optional<MLMultiArrayDataType> describedType(MilDataType type) {
    switch (type) {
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

// Looks through the inputs first, then the outputs of the operations directly in the function's
// body. The pointer refers into `function` and is good only while that lives; null means the name
// was not found.
const MilType* variableType(const MilFunction& function, const std::string& name) {
    for (const auto& input : function.inputs)
        if (input.name == name) return &input.type;
    for (const auto& operation : function.body.operations)
        for (const auto& output : operation.outputs)
            if (output.name == name) return &output.type;
    return nullptr;
}

} // namespace

TestBundleWriter::TestBundleWriter(std::string programText) : programText_(std::move(programText)) {}

// Builds a program whose outputs are all constants read from weights, so its results do not depend
// on the inputs. Each output's name serves as variable, placeholder and weight name, which is what
// lets `programText` connect the constant to the values added below.
TestBundleWriter TestBundleWriter::canned(std::string_view inputs, const std::vector<CannedOutput>& outputs,
                                          std::string_view opset) {
    std::string body, names;
    for (const auto& output : outputs) {
        std::string shape;
        for (std::size_t i = 0; i < output.shape.size(); ++i)
            shape += (i > 0 ? ", " : "") + std::to_string(output.shape[i]);
        body += "            tensor<" + std::string(milDataTypeName(output.dataType)) + ", [" + shape + "]> " +
                output.name + " = const()[name = string(\"" + output.name + "\"), val = {{" + output.name + "}}];\n";
        names += (names.empty() ? "" : ", ") + output.name;
    }
    TestBundleWriter writer("program(1.3)\n{\n    func main<" + std::string(opset) + ">(" + std::string(inputs) +
                            ") {\n" + body + "        } -> (" + names + ");\n}\n");
    for (const auto& output : outputs) writer.addWeight(output.name, output.dataType, output.shape, output.values);
    return writer;
}

TestBundleWriter& TestBundleWriter::setProgramText(std::string programText) {
    programText_ = std::move(programText);
    return *this;
}

TestBundleWriter& TestBundleWriter::addWeight(std::string name, WeightDataType dataType,
                                              std::vector<std::int64_t> shape, std::vector<double> values) {
    // The number of values must match the shape's element count, and a shape without a count is
    // refused. This has to happen before `shape` and `name` are moved into the weight, as the
    // message uses both.
    const auto count = elementCount(shape);
    if (!count || static_cast<std::size_t>(*count) != values.size())
        throw std::invalid_argument("weight \"" + name + "\" has " + std::to_string(values.size()) +
                                    " values for shape " + shapeText(shape));
    Weight weight{std::move(name), dataType, std::move(shape), {}, 0, 0};
    const int bits = storageBits(dataType);
    if (bits < 8) {
        // Of the types narrower than a byte, only int4 is signed, with a range of -8 to 7; the
        // others run from 0 to 2^bits - 1, such as 0 to 7 for three bits.
        const bool isSigned = dataType == MilDataType::int4;
        const double low = isSigned ? -8 : 0;
        const double high = isSigned ? 7 : std::pow(2.0, bits) - 1;
        const std::size_t totalBits = values.size() * static_cast<std::size_t>(bits);
        weight.bytes.assign((totalBits + 7) / 8, std::byte{0});
        for (std::size_t i = 0; i < values.size(); ++i) {
            // The mask keeps the two's complement bits of a negative value: -3 as int4 becomes
            // 0xD.
            const auto value = static_cast<unsigned>(integerValue(values[i], low, high)) & ((1u << bits) - 1);
            // Values are packed back to back from the lowest bit up, so one may straddle two
            // bytes: with three bits each, the third value takes bits 6 to 8. The 4-bit values 1,
            // 2, 3 become the bytes 21 03. Bytes start as zero because bits are only ever set
            // here.
            for (int b = 0; b < bits; ++b) {
                const std::size_t bit = i * static_cast<std::size_t>(bits) + static_cast<std::size_t>(b);
                if ((value >> b) & 1u) weight.bytes[bit / 8] |= std::byte{static_cast<unsigned char>(1u << (bit % 8))};
            }
        }
        // Three 4-bit values fill 12 of 16 bits, leaving 4 bits of padding.
        weight.paddingBits = weight.bytes.size() * 8 - totalBits;
    } else {
        for (const double value : values) {
            switch (dataType) {
            case MilDataType::fp16:
                // Floating-point values are narrowed without a range or exactness check, unlike
                // the integer types; a half goes through single precision first.
                append(weight.bytes, floatToHalfBits(static_cast<float>(value)));
                break;
            case MilDataType::fp32:
                append(weight.bytes, static_cast<float>(value));
                break;
            case MilDataType::int8:
                append(weight.bytes, static_cast<std::int8_t>(integerValue(value, -128, 127)));
                break;
            case MilDataType::uint8:
                append(weight.bytes, static_cast<std::uint8_t>(integerValue(value, 0, 255)));
                break;
            case MilDataType::int16:
                append(weight.bytes, static_cast<std::int16_t>(integerValue(value, -32768, 32767)));
                break;
            case MilDataType::uint16:
                append(weight.bytes, static_cast<std::uint16_t>(integerValue(value, 0, 65535)));
                break;
            case MilDataType::int32:
                append(weight.bytes, static_cast<std::int32_t>(integerValue(value, -2147483648.0, 2147483647.0)));
                break;
            case MilDataType::uint32:
                append(weight.bytes, static_cast<std::uint32_t>(integerValue(value, 0, 4294967295.0)));
                break;
            default:
                throw std::invalid_argument("weights of type " + std::string(milDataTypeName(dataType)) +
                                            " are not supported");
            }
        }
    }
    return store(std::move(weight));
}

TestBundleWriter& TestBundleWriter::addEncodedWeight(std::string name, WeightDataType dataType,
                                                     std::vector<std::int64_t> shape, std::vector<std::byte> bytes) {
    // The bytes are stored as given and only their number is checked, rounded up to whole bytes:
    // three 4-bit elements need (12 + 7) / 8 = 2. This also admits types that `addWeight` cannot
    // encode from doubles.
    const auto count = elementCount(shape);
    const auto bits = static_cast<std::uint64_t>(storageBits(dataType));
    if (!count || bytes.size() != (static_cast<std::uint64_t>(*count) * bits + 7) / 8)
        throw std::invalid_argument("weight \"" + name + "\" has " + std::to_string(bytes.size()) +
                                    " bytes for shape " + shapeText(shape));
    Weight weight{std::move(name), dataType, std::move(shape), std::move(bytes), 0, 0};
    weight.paddingBits = weight.bytes.size() * 8 - static_cast<std::uint64_t>(*count) * bits;
    return store(std::move(weight));
}

TestBundleWriter& TestBundleWriter::store(Weight weight) {
    weight.recordOffset = nextRecordOffset_;
    // The next record starts at the next multiple of 64 after this data.
    nextRecordOffset_ = (weight.recordOffset + 64 + weight.bytes.size() + 63) / 64 * 64;
    weights_.push_back(std::move(weight));
    return *this;
}

TestBundleWriter& TestBundleWriter::setDefaultFunctionName(std::string name) {
    defaultFunctionName_ = std::move(name);
    return *this;
}

TestBundleWriter& TestBundleWriter::setFeatureDataType(std::string featureName, MLMultiArrayDataType dataType) {
    featureTypes_.emplace_back(std::move(featureName), dataType);
    return *this;
}

TestBundleWriter& TestBundleWriter::setMetadataJson(std::string json) {
    metadataJson_ = std::move(json);
    return *this;
}

std::string TestBundleWriter::programText() const {
    std::string text = programText_;
    // A weight whose placeholder does not occur in the text is still written to the weight file,
    // and a placeholder without a weight stays in the text as it is.
    for (const auto& weight : weights_) {
        const std::string placeholder = "{{" + weight.name + "}}";
        std::string shape;
        for (std::size_t i = 0; i < weight.shape.size(); ++i)
            shape += (i > 0 ? ", " : "") + std::to_string(weight.shape[i]);
        const std::string literal = "tensor<" + std::string(milDataTypeName(weight.dataType)) + ", [" + shape +
                                    "]>(BLOBFILE(path = string(\"@model_path/weights/weight.bin\"), offset = uint64(" +
                                    std::to_string(weight.recordOffset) + ")))";
        // The search resumes at the start of the inserted literal, which contains no placeholder,
        // so the loop moves on to the next occurrence.
        for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at))
            text.replace(at, placeholder.size(), literal);
    }
    return text;
}

// Written record by record, so a large file never sits in memory twice.
void TestBundleWriter::writeWeightFile(const std::filesystem::path& path) const {
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    // Position in the file so far; the gaps before records are computed from it.
    std::uint64_t written = 0;
    auto put = [&](const std::vector<std::byte>& bytes) {
        stream.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        written += bytes.size();
    };
    std::vector<std::byte> header;
    append(header, static_cast<std::uint32_t>(weights_.size()));
    append(header, std::uint32_t{2});
    header.resize(64, std::byte{0});
    put(header);
    for (const auto& weight : weights_) {
        // Starts with the zeros that fill the gap up to the record's offset. After 10 bytes of
        // data ending at 138, a record at 192 gets 54 of them.
        std::vector<std::byte> record(weight.recordOffset - written, std::byte{0});
        append(record, std::uint32_t{0xDEADBEEF});
        append(record, *blobDataTypeCode(weight.dataType));
        append(record, static_cast<std::uint64_t>(weight.bytes.size()));
        // The data follows its 64-byte record directly, matching the 64 that `store` adds for the
        // record.
        append(record, weight.recordOffset + 64);
        append(record, weight.paddingBits);
        // The buffer also holds the gap, so its target length is measured from `written`, not
        // fixed at 64. `written` must not advance until `put` has run, or this length would be
        // wrong.
        record.resize(weight.recordOffset + 64 - written, std::byte{0});
        put(record);
        put(weight.bytes);
    }
    // A stream's failure state persists, so this one check also reports a failed open or an
    // earlier failed write.
    if (!stream) throw std::runtime_error("cannot write " + path.string());
}

// Needs the text with its placeholders already replaced, since it is parsed as a complete program
// to find the functions and the types of their inputs and outputs.
std::string TestBundleWriter::metadataJson(const std::string& text) const {
    const MilProgram program = parseMilProgram(text);
    auto dataTypeOf = [&](const std::string& name, const MilType& type) -> std::string {
        // A type set through `setFeatureDataType` takes precedence over the declared one; when a
        // name was set twice, the first entry wins.
        for (const auto& [feature, dataType] : featureTypes_)
            if (feature == name) return std::string(dataTypeName(dataType));
        const auto described = describedType(type.dataType);
        return std::string(dataTypeName(described.value_or(MLMultiArrayDataType::float32)));
    };
    auto feature = [&](const std::string& name, const MilType& declared, bool state) {
        // A state is described by the tensor it holds.
        const MilType& type = state && !declared.elements.empty() ? declared.elements[0] : declared;
        JsonValue::Object object;
        object["name"] = name;
        object["type"] = state ? "State" : "MultiArray";
        object["dataType"] = dataTypeOf(name, type);
        object["shape"] = shapeText(type.shape);
        object["isOptional"] = "0";
        // One negative dimension is enough to mark the whole feature as flexible.
        bool flexible = false;
        for (const auto dim : type.shape) flexible = flexible || dim < 0;
        object["hasShapeFlexibility"] = flexible ? "1" : "0";
        return JsonValue(object);
    };
    auto schemas = [&](const MilFunction& function, JsonValue::Object& into) {
        JsonValue::Array inputs, outputs, states;
        for (const auto& input : function.inputs) {
            // States are declared among a function's inputs but listed only in the state schema.
            const bool state = input.type.kind == MilType::Kind::state;
            (state ? states : inputs).push_back(feature(input.name, input.type, state));
        }
        // An output whose type cannot be found is left out of the schema rather than failing.
        for (const auto& name : function.body.outputs)
            if (const MilType* type = variableType(function, name)) outputs.push_back(feature(name, *type, false));
        into["inputSchema"] = inputs;
        into["outputSchema"] = outputs;
        into["stateSchema"] = states;
    };
    JsonValue::Object top;
    top["metadataOutputVersion"] = "3.0";
    top["specificationVersion"] = 9;
    top["modelType"] = JsonValue::Object{{"name", "MLModelType_mlProgram"}};
    top["shortDescription"] = "Test bundle";
    // Without an explicit choice, "main" is the default if it exists or if there are no functions
    // at all; otherwise the first function is. A program with just "encode" and "decode", in that
    // order, defaults to "encode".
    std::string defaultName = defaultFunctionName_.value_or(
        program.function("main") != nullptr || program.functions.empty() ? "main" : program.functions.front().name);
    // The top-level schemas describe the default function. A chosen name that the program lacks
    // leaves them out, but is still recorded as the default below.
    if (const MilFunction* main = program.function(defaultName)) schemas(*main, top);
    // The list of functions appears only when there are several or when a default was set
    // explicitly, so a plain single-function program has the top-level schemas alone.
    if (program.functions.size() > 1 || defaultFunctionName_) {
        JsonValue::Array functions(program.functions.size());
        for (std::size_t i = 0; i < program.functions.size(); ++i) {
            JsonValue::Object entry;
            entry["name"] = program.functions[i].name;
            schemas(program.functions[i], entry);
            functions[i] = JsonValue(std::move(entry));
        }
        top["functions"] = functions;
        top["defaultFunctionName"] = defaultName;
    }
    // The metadata is an array holding this single object.
    return platform::foundation::writeJson(JsonValue(JsonValue::Array{JsonValue(top)}));
}

std::filesystem::path TestBundleWriter::write(const std::filesystem::path& folder, std::string_view modelName) const {
    const std::filesystem::path bundle = folder / (std::string(modelName) + ".mlmodelc");
    // Creates the bundle folder itself along the way, which the files below need.
    std::filesystem::create_directories(bundle / "analytics");
    const std::string text = programText();
    auto writeFile = [](const std::filesystem::path& path, const void* data, std::size_t size) {
        std::ofstream stream(path, std::ios::binary | std::ios::trunc);
        stream.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!stream) throw std::runtime_error("cannot write " + path.string());
    };
    writeFile(bundle / "model.mil", text.data(), text.size());
    // Metadata set by hand replaces the generated text entirely, and the program is then not
    // parsed, so a bundle can be written around a program text that would not parse.
    const std::string metadata = metadataJson_ ? *metadataJson_ : metadataJson(text);
    writeFile(bundle / "metadata.json", metadata.data(), metadata.size());
    // Without weights the bundle has neither a weight file nor a folder for one.
    if (!weights_.empty()) {
        std::filesystem::create_directories(bundle / "weights");
        writeWeightFile(bundle / "weights" / "weight.bin");
    }
    const std::string placeholder = "placeholder";
    writeFile(bundle / "coremldata.bin", placeholder.data(), placeholder.size());
    writeFile(bundle / "analytics" / "coremldata.bin", placeholder.data(), placeholder.size());
    return bundle;
}

} // namespace platform::coreml::testing
