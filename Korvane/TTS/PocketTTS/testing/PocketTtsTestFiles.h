#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Files of PocketTTS language packs as tests write them: raw float tables,
// safetensors files and voice snapshots, and the tiny SentencePiece model
// trained at build time.
namespace korvane::pockettts::testing {

// Little-endian bytes of the values.
std::string floatBytes(const std::vector<float>& values);
std::string int64Bytes(std::int64_t value);
// Creates missing parent folders.
void writeBytes(const std::filesystem::path& path, std::string_view bytes);
void writeFloats(const std::filesystem::path& path, const std::vector<float>& values);
// `count` values start, start + step, ...
std::vector<float> ramp(std::size_t count, float start = 0, float step = 1);

struct SafetensorsEntry {
    std::string name;
    std::string dtype;
    std::vector<std::int64_t> shape;
    std::string data;
};
// A safetensors file of the entries, laid out one after another, with an
// optional "__metadata__" object.
std::string safetensorsFile(const std::vector<SafetensorsEntry>& entries, bool withMetadata = true);
// A file whose header is `headerJson` as given and whose data is `data`.
std::string safetensorsWithHeader(std::string_view headerJson, std::string_view data = {});

// A voice snapshot of `layers` layers with `seqLen` positions: layer l's
// cache holds the values l * 1000 + i, its offset is offsets[l] (or seqLen).
std::string voiceSnapshotFile(int layers, std::int64_t seqLen, const std::vector<std::int64_t>& offsets = {});

// The tiny unigram SentencePiece model (byte fallback on) trained when the
// tests are built.
std::filesystem::path sentencePieceModel();

// Writes "constants_bin" of a pack folder: a 32-value begin-of-sequence
// frame, an embedding table of `tableRows` rows whose row r holds r in every
// value, the tokenizer, and a begin-of-voice vector of `bosBeforeVoice`
// values unless absent.
void writeConstants(const std::filesystem::path& packRoot, std::int64_t tableRows = 400,
                    std::optional<std::size_t> bosBeforeVoice = 1024);

} // namespace korvane::pockettts::testing

#include "platform/log/testing/JournalCapture.h"

namespace korvane::pockettts::testing {

// The messages a capture holds for one logger category, in order.
std::vector<std::string> journalMessages(const platform::log::testing::JournalCapture& capture,
                                         std::string_view category);

} // namespace korvane::pockettts::testing
