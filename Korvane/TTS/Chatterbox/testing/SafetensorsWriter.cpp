/*
 * Builds safetensors files for tests. The typed add methods turn their values into raw bytes and
 * go through addBytes, which queues an item with a half-built JSON entry; raw entries are queued
 * with finished JSON and no data. Offsets are settled when bytes() walks the queue in insertion
 * order and hands header and data to file() for the length prefix; write() saves that result.
 */
#include "Korvane/TTS/Chatterbox/testing/SafetensorsWriter.h"

#include "platform/coreml/Float16.h"

#include <cstring>
#include <fstream>

namespace korvane::testing {

namespace {

std::string shapeText(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? "," : "") + std::to_string(shape[i]);
    return text + "]";
}

// Copies the values in the host's byte order. The emptiness check matters because data() of an
// empty vector may be null, which memcpy must not get.
template <class T>
std::string raw(const std::vector<T>& values) {
    std::string bytes(values.size() * sizeof(T), '\0');
    if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

} // namespace

SafetensorsWriter& SafetensorsWriter::addFloat32(const std::string& name, std::vector<std::int64_t> shape,
                                                 const std::vector<float>& values) {
    return addBytes(name, "F32", std::move(shape), raw(values));
}

SafetensorsWriter& SafetensorsWriter::addFloat16(const std::string& name, std::vector<std::int64_t> shape,
                                                 const std::vector<float>& values) {
    std::vector<std::uint16_t> halves(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) halves[i] = platform::coreml::floatToHalfBits(values[i]);
    return addBytes(name, "F16", std::move(shape), raw(halves));
}

SafetensorsWriter& SafetensorsWriter::addInt32(const std::string& name, std::vector<std::int64_t> shape,
                                               const std::vector<std::int32_t>& values) {
    return addBytes(name, "I32", std::move(shape), raw(values));
}

SafetensorsWriter& SafetensorsWriter::addBytes(const std::string& name, const std::string& dtype,
                                               std::vector<std::int64_t> shape, std::string bytes) {
    // The JSON object stays open: bytes() appends the offsets and the closing brace. The shape is
    // not compared with the number of bytes.
    items_.push_back({name, "{\"dtype\":\"" + dtype + "\",\"shape\":" + shapeText(shape), std::move(bytes), false});
    return *this;
}

SafetensorsWriter& SafetensorsWriter::addZeroFloat16(const std::string& name, std::int64_t rows, std::int64_t cols) {
    return addBytes(name, "F16", {rows, cols}, std::string(static_cast<std::size_t>(rows * cols * 2), '\0'));
}

SafetensorsWriter& SafetensorsWriter::addRawEntry(const std::string& name, const std::string& json) {
    items_.push_back({name, json, {}, true});
    return *this;
}

std::string SafetensorsWriter::bytes() const {
    std::string header = "{";
    std::string data;
    for (const auto& item : items_) {
        if (header.size() > 1) header += ",";
        header += "\"" + item.name + "\":";
        if (item.raw) {
            header += item.json;
            continue;
        }
        // Offsets count from the start of the data section, with the end exclusive: after a first
        // tensor of 16 bytes, one of 8 gets [16,24]. Raw entries never reach this step, so they
        // shift nothing.
        header += item.json + ",\"data_offsets\":[" + std::to_string(data.size()) + "," +
                  std::to_string(data.size() + item.data.size()) + "]}";
        data += item.data;
    }
    return file(header + "}", data);
}

void SafetensorsWriter::write(const std::filesystem::path& path) const {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes();
}

std::string SafetensorsWriter::file(const std::string& header, const std::string& data) {
    std::string bytes(8, '\0');
    std::uint64_t length = header.size();
    // Least significant byte first, whatever the host's order: a header of 300 bytes gives 0x2C,
    // 0x01 and six zero bytes.
    for (int i = 0; i < 8; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>((length >> (8 * i)) & 0xFF);
    return bytes + header + data;
}

} // namespace korvane::testing
