/*
 * Produces the files of a language pack with values that can be computed by hand, so that a test
 * can recognise what was loaded. The byte helpers turn numbers into strings, the safetensors
 * functions assemble those into a file image, and writeBytes puts a string on disk.
 * voiceSnapshotFile and writeConstants combine them into the contents of a pack. Numbers are
 * copied in the host's byte order, which must be little-endian to match the formats.
 */
#include "Korvane/TTS/PocketTTS/testing/PocketTtsTestFiles.h"

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace korvane::pockettts::testing {

namespace fs = std::filesystem;

std::string floatBytes(const std::vector<float>& values) {
    std::string bytes(values.size() * 4, '\0');
    // An empty vector may have a null data pointer, which memcpy does not accept even for zero
    // bytes.
    if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

std::string int64Bytes(std::int64_t value) {
    std::string bytes(8, '\0');
    std::memcpy(bytes.data(), &value, 8);
    return bytes;
}

void writeBytes(const fs::path& path, std::string_view bytes) {
    // A bare file name has no parent, and there is then no folder to create.
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open is caught here too, since writing to a failed stream leaves it failed.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void writeFloats(const fs::path& path, const std::vector<float>& values) {
    writeBytes(path, floatBytes(values));
}

std::vector<float> ramp(std::size_t count, float start, float step) {
    std::vector<float> values(count);
    // Computed from the index instead of by repeated addition, so rounding errors do not build up.
    for (std::size_t i = 0; i < count; ++i) values[i] = start + step * static_cast<float>(i);
    return values;
}

std::string safetensorsWithHeader(std::string_view headerJson, std::string_view data) {
    std::string file(8, '\0');
    std::uint64_t length = headerJson.size();
    // The format starts with the header's length as 8 bytes, then the JSON, then the data.
    std::memcpy(file.data(), &length, 8);
    file += headerJson;
    file += data;
    return file;
}

std::string safetensorsFile(const std::vector<SafetensorsEntry>& entries, bool withMetadata) {
    std::string header = "{";
    if (withMetadata) header += "\"__metadata__\":{\"format\":\"pt\"}";
    std::string data;
    for (const auto& entry : entries) {
        // More than the opening brace means a member is already there, be it the metadata or an
        // earlier entry.
        if (header.size() > 1) header += ",";
        header += "\"" + entry.name + "\":{\"dtype\":\"" + entry.dtype + "\",\"shape\":[";
        for (std::size_t i = 0; i < entry.shape.size(); ++i)
            header += (i > 0 ? "," : "") + std::to_string(entry.shape[i]);
        // Offsets count from the start of the data section, not of the file: entries of 8 and 4
        // bytes get [0,8] and [8,12].
        header += "],\"data_offsets\":[" + std::to_string(data.size()) + "," +
                  std::to_string(data.size() + entry.data.size()) + "]}";
        data += entry.data;
    }
    header += "}";
    return safetensorsWithHeader(header, data);
}

std::string voiceSnapshotFile(int layers, std::int64_t seqLen, const std::vector<std::int64_t>& offsets) {
    std::vector<SafetensorsEntry> entries;
    for (int layer = 0; layer < layers; ++layer) {
        std::string prefix = "transformer.layers." + std::to_string(layer) + ".self_attn/";
        // 2 * 1 * 16 * 64 = 2048 values per position, in line with the shape below.
        auto count = static_cast<std::size_t>(seqLen * 2048);
        entries.push_back({prefix + "cache", "F32", {2, 1, seqLen, 16, 64},
                           floatBytes(ramp(count, static_cast<float>(layer * 1000)))});
        // A list that is given needs a value for every layer; at() throws when it is too short.
        std::int64_t offset = offsets.empty() ? seqLen : offsets.at(static_cast<std::size_t>(layer));
        entries.push_back({prefix + "offset", "I64", {1}, int64Bytes(offset)});
    }
    return safetensorsFile(entries);
}

fs::path sentencePieceModel() {
    return fs::path(VELMORA_SENTENCEPIECE_TEST_MODELS) / "bytes.model";
}

void writeConstants(const fs::path& packRoot, std::int64_t tableRows, std::optional<std::size_t> bosBeforeVoice) {
    fs::path constants = packRoot / "constants_bin";
    writeFloats(constants / "bos_emb.bin", ramp(32, 0.5f));
    std::vector<float> table(static_cast<std::size_t>(tableRows * 1024));
    // Row 7 holds 1024 times 7.0, so a looked-up embedding reveals its token id.
    for (std::int64_t row = 0; row < tableRows; ++row)
        std::fill_n(table.begin() + row * 1024, 1024, static_cast<float>(row));
    writeFloats(constants / "text_embed_table.bin", table);
    fs::create_directories(constants);
    fs::copy_file(sentencePieceModel(), constants / "tokenizer.model", fs::copy_options::overwrite_existing);
    if (bosBeforeVoice) writeFloats(constants / "bos_before_voice.bin", ramp(*bosBeforeVoice, -1.0f));
}

} // namespace korvane::pockettts::testing

namespace korvane::pockettts::testing {

std::vector<std::string> journalMessages(const platform::log::testing::JournalCapture& capture,
                                         std::string_view category) {
    std::vector<std::string> found;
    for (const auto& entry : capture.entries) {
        auto entryCategory = entry.find("LOG_CATEGORY");
        auto message = entry.find("MESSAGE");
        // Entries that lack either field are passed over.
        if (entryCategory != entry.end() && entryCategory->second == category && message != entry.end())
            found.push_back(message->second);
    }
    return found;
}

} // namespace korvane::pockettts::testing
