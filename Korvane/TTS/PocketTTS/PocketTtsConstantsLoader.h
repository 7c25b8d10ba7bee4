#pragma once

#include "Korvane/Error.h"
#include "Korvane/Shared/AppLogger.h"
#include "Korvane/TTS/PocketTTS/PocketTtsConstantsBundle.h"
#include "Korvane/TTS/PocketTTS/PocketTtsVoiceData.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// Reads a PocketTTS language pack's "constants_bin" folder, its voice
// snapshots, and indexes safetensors files without copying tensor data.
// Stateless; every failure is thrown, and nothing is cached or written.
struct PocketTtsConstantsLoader {
    PocketTtsConstantsLoader() = delete;

    // A failure of a pack file. The text names the file or the fault and is
    // the whole description.
    class LoadError : public Error {
    public:
        enum class Kind { fileNotFound, invalidSize, malformed, tokenizerLoadFailed };

        static LoadError fileNotFound(std::string text) { return LoadError(Kind::fileNotFound, std::move(text)); }
        static LoadError invalidSize(std::string text, std::int64_t expected, std::int64_t actual) {
            return LoadError(Kind::invalidSize, std::move(text), expected, actual);
        }
        static LoadError malformed(std::string text) { return LoadError(Kind::malformed, std::move(text)); }
        static LoadError tokenizerLoadFailed(std::string text) {
            return LoadError(Kind::tokenizerLoadFailed, std::move(text));
        }

        Kind kind() const { return kind_; }
        const std::string& text() const { return text_; }
        // Only meaningful for `invalidSize`.
        std::int64_t expected() const { return expected_; }
        std::int64_t actual() const { return actual_; }
        std::string_view typeName() const noexcept override { return "PocketTtsConstantsLoader.LoadError"; }

    private:
        LoadError(Kind kind, std::string text, std::int64_t expected = 0, std::int64_t actual = 0)
            : Error(text), kind_(kind), text_(std::move(text)), expected_(expected), actual_(actual) {}
        Kind kind_;
        std::string text_;
        std::int64_t expected_;
        std::int64_t actual_;
    };

    // One header entry of a safetensors file.
    struct SafetensorsTensor {
        // As written ("F32", "I64", ...), not interpreted.
        std::string dtype;
        std::vector<std::int64_t> shape;
        // From the start of the file: 8 + header length + first data offset.
        std::int64_t byteOffset = 0;
        std::int64_t byteCount = 0;

        bool operator==(const SafetensorsTensor&) const = default;
    };

    // Category "PocketTtsConstantsLoader".
    static const AppLogger& logger();

    // The constants of the pack folder `directory` (the one that holds
    // "constants_bin"): "bos_emb.bin" (32 floats), "text_embed_table.bin"
    // (whole 1024-value rows), "tokenizer.model" and the optional
    // "bos_before_voice.bin" (1024 floats). Throws LoadError, or the file
    // system's error when a file cannot be read.
    static PocketTtsConstantsBundle load(const std::filesystem::path& directory);
    // "bos_before_voice.bin" of a "constants_bin" folder, or nothing (with a
    // debug line) when the pack lacks it; a file of another size fails.
    static std::optional<std::vector<float>> loadBosBeforeVoiceIfPresent(const std::filesystem::path& constantsDir);

    // Indexes a whole safetensors file held in memory; every error text
    // starts with `fileLabel` + ".safetensors: ". Entries whose offsets would
    // point before the data section or past what 64 bits hold are refused,
    // so every returned span lies inside `data`.
    static std::map<std::string, SafetensorsTensor> parseSafetensors(std::span<const std::byte> data,
                                                                     std::string_view fileLabel);

    // The shipped voice `voice` of the pack folder `directory`, read from
    // "constants_bin/<name>.safetensors" where the name keeps only the
    // letters, numbers and "_" of `voice`. The result carries a snapshot and
    // no prompt.
    static PocketTtsVoiceData loadVoice(std::string_view voice, const std::filesystem::path& directory);

    // Letters, numbers and "_" of a voice name, in order: what may form a
    // voice file name.
    static std::string sanitizedVoiceName(std::string_view voice);

private:
    static std::vector<float> loadFloatArray(const std::filesystem::path& url, std::int64_t expectedCount,
                                             const std::string& name);
    static std::vector<float> loadFloatArrayMultipleOf(const std::filesystem::path& url, std::int64_t rowSize,
                                                       const std::string& name);
    static PocketTtsVoiceCacheSnapshot loadVoiceSnapshot(const std::filesystem::path& url,
                                                         const std::string& voiceName);
};

} // namespace korvane
