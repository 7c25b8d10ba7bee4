/*
 * Builds an ONNX model by encoding protobuf fields straight into byte buffers, with no ONNX
 * library in between. Nodes, inputs, outputs and initializers gather in separate buffers as the
 * calls come in, while large tensors go to the data file at once. The calls share one counter for
 * made-up names, and nodes refer to values by the names these calls return. write() joins the
 * buffers into the model and must be the last call, made once: it closes the data file and appends
 * to the node buffer.
 */
#include "OnnxGraph.h"

#include <cstring>
#include <stdexcept>

namespace bench {

using platform::coreml::testing::ProtobufWriter;

namespace {

// Tensors from this size on go to the data file, each at a multiple of it,
// which a runtime that maps the file can map in place.
constexpr std::uint64_t externalBytes = 64 * 1024;

// Values of the attribute's type field, which tells a reader which value field to look at. Each
// must match the field that the encoder below fills.
enum AttributeType { floatAttribute = 1, intAttribute = 2, stringAttribute = 3, intsAttribute = 7 };

// Nests name, tensor type and shape as ONNX describes a graph input or output. Every dimension is
// written as a fixed number, so the graph has no symbolic sizes.
ProtobufWriter valueInfo(const std::string& name, OnnxType type, const std::vector<std::int64_t>& dims) {
    ProtobufWriter shape;
    for (const std::int64_t d : dims) shape.message(1, ProtobufWriter().varint(1, static_cast<std::uint64_t>(d)));
    ProtobufWriter tensorType;
    tensorType.varint(1, static_cast<std::uint64_t>(type)).message(2, shape);
    ProtobufWriter info;
    info.bytes(1, name).message(2, ProtobufWriter().message(1, tensorType));
    return info;
}

} // namespace

OnnxAttribute OnnxAttribute::integer(const std::string& name, std::int64_t value) {
    // A negative value goes through its two's complement: -1 becomes 2^64 - 1, which is how
    // protobuf encodes a negative int64.
    return {
        ProtobufWriter().bytes(1, name).varint(3, static_cast<std::uint64_t>(value)).varint(20, intAttribute).data()};
}

OnnxAttribute OnnxAttribute::integers(const std::string& name, const std::vector<std::int64_t>& values) {
    ProtobufWriter attribute;
    attribute.bytes(1, name);
    // Each value gets its own field tag; a reader gathers the repeated fields in the order
    // written, so order matters for shapes and permutations.
    for (const std::int64_t v : values) attribute.varint(8, static_cast<std::uint64_t>(v));
    return {attribute.varint(20, intsAttribute).data()};
}

OnnxAttribute OnnxAttribute::real(const std::string& name, float value) {
    std::uint32_t bits = 0;
    // Copies the bit pattern instead of converting the number: 1.0f must be stored as 0x3F800000,
    // not as the integer 1.
    std::memcpy(&bits, &value, sizeof bits);
    return {ProtobufWriter().bytes(1, name).fixed32(2, bits).varint(20, floatAttribute).data()};
}

OnnxAttribute OnnxAttribute::text(const std::string& name, const std::string& value) {
    return {ProtobufWriter().bytes(1, name).bytes(4, value).varint(20, stringAttribute).data()};
}

OnnxGraph::OnnxGraph(std::filesystem::path model) : model_(std::move(model)) {
    data_ = model_;
    data_ += ".data";
    // Opened here even if no tensor turns out large, so that the file exists when write() asks for
    // its size.
    dataStream_.open(data_, std::ios::binary | std::ios::trunc);
    if (!dataStream_) throw std::runtime_error("cannot write " + data_.string());
}

void OnnxGraph::input(const std::string& name, OnnxType type, const std::vector<std::int64_t>& dims) {
    inputs_.message(11, valueInfo(name, type, dims));
}

void OnnxGraph::output(const std::string& name, OnnxType type, const std::vector<std::int64_t>& dims) {
    outputs_.message(12, valueInfo(name, type, dims));
}

std::string OnnxGraph::initializer(const std::string& name, OnnxType type, const std::vector<std::int64_t>& dims,
                                   const void* data, std::size_t bytes) {
    ProtobufWriter tensor;
    for (const std::int64_t d : dims) tensor.varint(1, static_cast<std::uint64_t>(d));
    tensor.varint(2, static_cast<std::uint64_t>(type)).bytes(8, name);
    // Small tensors stay inside the model as raw bytes, which must already be in the layout of
    // `type`, since nothing here converts them.
    if (bytes < externalBytes) {
        tensor.bytes(9, std::string_view(static_cast<const char*>(data), bytes));
    } else {
        // Rounds the end of the data up to the next multiple: after 70000 bytes the next tensor
        // starts at 131072, and the first one starts at 0. The gap that the seek leaves reads as
        // zeros.
        const std::uint64_t offset = (dataEnd_ + externalBytes - 1) / externalBytes * externalBytes;
        dataStream_.seekp(static_cast<std::streamoff>(offset));
        dataStream_.write(static_cast<const char*>(data), static_cast<std::streamsize>(bytes));
        if (!dataStream_) throw std::runtime_error("cannot write " + data_.string());
        dataEnd_ = offset + bytes;
        const auto entry = [](const std::string& key, const std::string& value) {
            return ProtobufWriter().bytes(1, key).bytes(2, value);
        };
        // The location is the bare file name, which ONNX resolves against the model's directory,
        // so the two files must stay together. Offset and length are decimal text, and the last
        // field marks the data as external.
        tensor.message(13, entry("location", data_.filename().string()))
            .message(13, entry("offset", std::to_string(offset)))
            .message(13, entry("length", std::to_string(bytes)))
            .varint(14, 1);
    }
    initializers_.message(5, tensor);
    return name;
}

std::string OnnxGraph::floats(const std::string& name, const std::vector<std::int64_t>& dims, const float* values) {
    // Starts at 1 so that empty dimensions, a scalar, count as one value.
    std::size_t count = 1;
    for (const std::int64_t d : dims) count *= static_cast<std::size_t>(d);
    return initializer(name, OnnxType::float32, dims, values, count * sizeof(float));
}

std::string OnnxGraph::int64s(const std::vector<std::int64_t>& values) {
    return initializer("const_" + std::to_string(counter_++), OnnxType::int64,
                       {static_cast<std::int64_t>(values.size())}, values.data(), values.size() * sizeof(std::int64_t));
}

std::string OnnxGraph::scalar(float value) {
    return initializer("const_" + std::to_string(counter_++), OnnxType::float32, {}, &value, sizeof value);
}

std::string OnnxGraph::symmetricZeroPoints(OnnxType type, const std::vector<std::int64_t>& dims) {
    if (type != OnnxType::int8 && type != OnnxType::uint8) throw std::invalid_argument("zero points are 8-bit");
    std::size_t count = 1;
    for (const std::int64_t d : dims) count *= static_cast<std::size_t>(d);
    // 128 is to uint8 what 0 is to int8: a weight stored as v + 128 with this zero point means the
    // same as v with 0.
    const std::vector<std::uint8_t> values(count, type == OnnxType::uint8 ? 128 : 0);
    return initializer("const_" + std::to_string(counter_++), type, dims, values.data(), count);
}

std::vector<std::string> OnnxGraph::node(const std::string& op, const std::vector<std::string>& inputs,
                                         std::vector<std::string> outputs, const std::vector<OnnxAttribute>& attributes,
                                         const std::string& domain) {
    // The counter also numbers the constants, so no two made-up names share a number. The fourth
    // call could give MatMul_3, with outputs MatMul_3_0, MatMul_3_1 and so on.
    const std::string name = op + "_" + std::to_string(counter_++);
    ProtobufWriter node;
    for (const std::string& input : inputs) node.bytes(1, input);
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        if (outputs[i].empty()) outputs[i] = name + "_" + std::to_string(i);
        node.bytes(2, outputs[i]);
    }
    node.bytes(3, name).bytes(4, op);
    for (const OnnxAttribute& attribute : attributes) node.bytes(5, attribute.encoded);
    if (!domain.empty()) {
        node.bytes(7, domain);
        usesMicrosoftDomain_ = usesMicrosoftDomain_ || domain == "com.microsoft";
    }
    graph_.message(1, node);
    return outputs;
}

std::string OnnxGraph::apply(const std::string& op, const std::vector<std::string>& inputs,
                             const std::vector<OnnxAttribute>& attributes, const std::string& domain) {
    return node(op, inputs, {""}, attributes, domain).front();
}

std::uintmax_t OnnxGraph::write() {
    // Closing flushes the buffered bytes; the size read at the end would otherwise miss them.
    dataStream_.close();
    // Protobuf accepts the fields of a message in any order, so buffers that were encoded apart
    // can simply be joined.
    graph_.bytes(2, model_.stem().string()).raw(initializers_.data()).raw(inputs_.data()).raw(outputs_.data());
    ProtobufWriter model;
    model.varint(1, 8).bytes(2, "velmora-bench").message(7, graph_);
    model.message(8, ProtobufWriter().bytes(1, "").varint(2, 17));
    // A runtime looks up an operator by domain and version, so the contributed domain has to be
    // declared once any node uses it.
    if (usesMicrosoftDomain_) model.message(8, ProtobufWriter().bytes(1, "com.microsoft").varint(2, 1));
    std::ofstream file(model_, std::ios::binary | std::ios::trunc);
    file.write(model.data().data(), static_cast<std::streamsize>(model.data().size()));
    if (!file) throw std::runtime_error("cannot write " + model_.string());
    file.close();
    return std::filesystem::file_size(model_) + std::filesystem::file_size(data_);
}

} // namespace bench
