/*
 * Turns the files of a pack folder into objects in memory: float arrays, a tokenizer and the
 * per-layer caches of a voice. The constants go through load, while loadVoice cleans the name it
 * is given and builds a snapshot from the matching safetensors file. A file is read whole, then
 * its size or structure is checked, and only then are numbers copied out, so a bad pack ends in an
 * exception and no half-filled result reaches the caller. parseSafetensors yields positions, not
 * values, and loadVoiceSnapshot uses them to copy from the same buffer.
 */
#include "Korvane/TTS/PocketTTS/PocketTtsConstantsLoader.h"

#include "Korvane/Shared/ModelFileContents.h"
#include "Korvane/TTS/PocketTTS/Tokenizer/SentencePieceProto.h"
#include "platform/unicode/UnicodeText.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>

namespace korvane {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Floats, the safetensors header length and the layer offsets are all taken over with memcpy and
// no byte swap, so a big-endian build would read wrong numbers without any error.
static_assert(std::endian::native == std::endian::little, "pack files hold little-endian values copied as they lie");

namespace {

// The error_code overload does not throw, so a path that cannot be examined counts as missing and
// the callers report it as such.
bool fileExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

// The caller must keep count within bytes.size() / 4, as nothing is checked here. Copying also
// avoids reading floats through a pointer into a character buffer, and the zero test keeps a
// possibly null data() away from memcpy.
std::vector<float> floatsOf(const std::string& bytes, std::size_t count) {
    std::vector<float> values(count);
    if (count > 0) std::memcpy(values.data(), bytes.data(), count * sizeof(float));
    return values;
}

std::string listText(const std::vector<std::int64_t>& values) {
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(values[i]);
    }
    return text + "]";
}

// A JSON number as an integer: whole numbers as they are, fractions
// truncated; nothing for non-numbers and values outside 64 bits.
std::optional<std::int64_t> integerOf(const Json& value) {
    // The library's is_number_integer is also true for unsigned values, so these are left to the
    // next branch, which can range-check them before the cast.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        auto unsignedValue = value.get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(unsignedValue);
    }
    if (value.is_number_float()) {
        double number = value.get<double>();
        // The bound is 2^63. The largest 64-bit integer has no exact double and would round up to
        // 2^63, hence >= above, while -2^63 is exact and still allowed, hence < below. Casting a
        // double outside this range is undefined.
        if (!std::isfinite(number) || number >= 9223372036854775808.0 || number < -9223372036854775808.0)
            return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

// A tensor name is cut into three parts: "transformer.layers.3.self_attn/cache" gives this prefix,
// the number "3" and the role ".self_attn/cache". The roles keep their leading dot because the cut
// is made just before it.
constexpr std::string_view layerPrefix = "transformer.layers.";
constexpr std::string_view cacheRole = ".self_attn/cache";
constexpr std::string_view offsetRole = ".self_attn/offset";

} // namespace

const AppLogger& PocketTtsConstantsLoader::logger() {
    static const AppLogger instance("PocketTtsConstantsLoader");
    return instance;
}

// The required files come first and the optional one last, so a pack without its embeddings or
// tokenizer fails before the optional file is looked at. The sizes 32 and 1024 equal latentDim and
// embeddingDim in PocketTtsConstants.
PocketTtsConstantsBundle PocketTtsConstantsLoader::load(const fs::path& directory) {
    fs::path constants = directory / "constants_bin";
    PocketTtsConstantsBundle bundle;
    bundle.bosEmbedding = loadFloatArray(constants / "bos_emb.bin", 32, "bos_emb");
    bundle.textEmbedTable = loadFloatArrayMultipleOf(constants / "text_embed_table.bin", 1024, "text_embed_table");

    fs::path tokenizerFile = constants / "tokenizer.model";
    if (!fileExists(tokenizerFile)) throw LoadError::fileNotFound("tokenizer.model");
    std::string modelData = readModelFile(tokenizerFile, ModelFileLimits::vocabularyBytes);
    // Only the construction is inside the try, so a failure to read the file keeps its own error
    // type and just a tokenizer that rejects the bytes becomes tokenizerLoadFailed.
    try {
        bundle.tokenizer = std::make_shared<const SentencePieceTokenizer>(
            std::span(reinterpret_cast<const std::uint8_t*>(modelData.data()), modelData.size()));
    } catch (const std::exception& error) {
        throw LoadError::tokenizerLoadFailed(error.what());
    }

    bundle.bosBeforeVoice = loadBosBeforeVoiceIfPresent(constants);
    logger().info("Loaded PocketTTS constants from " + directory.filename().string());
    return bundle;
}

// Sizes are compared, and reported in the error, as counts of floats rather than bytes: 32 values
// take a file of 128 bytes.
std::vector<float> PocketTtsConstantsLoader::loadFloatArray(const fs::path& url, std::int64_t expectedCount,
                                                            const std::string& name) {
    if (!fileExists(url)) throw LoadError::fileNotFound(name);
    std::string bytes = readModelFile(url, ModelFileLimits::tensorBytes);
    auto count = static_cast<std::int64_t>(bytes.size() / 4);
    if (count != expectedCount) throw LoadError::invalidSize(name, expectedCount, count);
    return floatsOf(bytes, static_cast<std::size_t>(count));
}

std::vector<float> PocketTtsConstantsLoader::loadFloatArrayMultipleOf(const fs::path& url, std::int64_t rowSize,
                                                                      const std::string& name) {
    if (!fileExists(url)) throw LoadError::fileNotFound(name);
    std::string bytes = readModelFile(url, ModelFileLimits::tensorBytes);
    // An empty file needs its own test, because zero values would pass the remainder check below
    // as zero whole rows.
    if (bytes.size() < 4) throw LoadError::invalidSize(name, rowSize, 0);
    auto count = static_cast<std::int64_t>(bytes.size() / 4);
    // The number of rows is left open. A table of 4001 rows holds 4001 * 1024 = 4097024 values and
    // leaves no remainder. On failure the expected number in the error is the row size, not a
    // total.
    if (count % rowSize != 0) throw LoadError::invalidSize(name, rowSize, count);
    return floatsOf(bytes, static_cast<std::size_t>(count));
}

// Absence is a normal result here, but a file that exists must pass the same exact size check as
// the required ones, so a damaged one throws rather than counting as absent.
std::optional<std::vector<float>> PocketTtsConstantsLoader::loadBosBeforeVoiceIfPresent(const fs::path& constantsDir) {
    fs::path file = constantsDir / "bos_before_voice.bin";
    if (fileExists(file)) return loadFloatArray(file, 1024, "bos_before_voice");
    logger().debug("PocketTTS constants_bin/bos_before_voice.bin not present; cloned-voice v1 prefill will fail "
                   "until the language pack is updated");
    return std::nullopt;
}

// The layout is an 8-byte header length, a JSON header of that many bytes, then the tensor data.
// Offsets in the header count from the start of the data, so 8 + n is added to each. With a
// 200-byte header, data_offsets [0, 4096] become byteOffset 208 and byteCount 4096, and the file
// must have at least 4304 bytes.
std::map<std::string, PocketTtsConstantsLoader::SafetensorsTensor>
PocketTtsConstantsLoader::parseSafetensors(std::span<const std::byte> data, std::string_view fileLabel) {
    const std::string label = std::string(fileLabel) + ".safetensors: ";
    const auto size = static_cast<std::int64_t>(data.size());
    if (data.size() < 8) throw LoadError::invalidSize(label + "too small", 8, size);

    std::uint64_t headerLength = 0;
    std::memcpy(&headerLength, data.data(), 8);
    constexpr auto intMax = std::numeric_limits<std::int64_t>::max();
    // Must come before the cast, which would turn so large a length into a negative n and let it
    // slip past the next check.
    if (headerLength > static_cast<std::uint64_t>(intMax))
        throw LoadError::invalidSize(label + "header length " + std::to_string(headerLength) + " exceeds Int.max",
                                     intMax, size);
    const auto n = static_cast<std::int64_t>(headerLength);
    // Written as a subtraction because n + 8 could overflow for a huge n; size is at least 8 by
    // now. Passing it also proves that 8 + n fits in the file, so the sums below start from a
    // valid number.
    if (size - 8 < n) throw LoadError::invalidSize(label + "header overflow", size, n);

    Json header;
    try {
        const auto* text = reinterpret_cast<const char*>(data.data()) + 8;
        header = Json::parse(text, text + n);
    } catch (const Json::exception& error) {
        throw LoadError::malformed(label + "header JSON parse failed: " + error.what());
    }
    // A bare number or string is no header at all, as for a strict reader.
    if (!header.is_object() && !header.is_array())
        throw LoadError::malformed(label + "header JSON parse failed: top level is neither an object nor an array");
    if (!header.is_object()) throw LoadError::malformed(label + "header is not a JSON object");

    std::map<std::string, SafetensorsTensor> tensors;
    for (const auto& [key, value] : header.items()) {
        // The format reserves "__metadata__" for free text, so it describes no tensor. Other
        // values that are not objects are passed over too, whereas an object lacking a required
        // field is an error.
        if (key == "__metadata__" || !value.is_object()) continue;
        auto dtype = value.find("dtype");
        auto shape = value.find("shape");
        auto offsets = value.find("data_offsets");
        if (dtype == value.end() || !dtype->is_string() || shape == value.end() || !shape->is_array() ||
            offsets == value.end() || !offsets->is_array() || offsets->size() != 2)
            throw LoadError::malformed(label + "malformed entry '" + key + "'");

        SafetensorsTensor tensor;
        tensor.dtype = dtype->get<std::string>();
        for (const auto& dimension : *shape) {
            auto integer = integerOf(dimension);
            if (!integer) throw LoadError::malformed(label + "bad shape for '" + key + "'");
            tensor.shape.push_back(*integer);
        }
        auto begin = integerOf((*offsets)[0]);
        auto end = integerOf((*offsets)[1]);
        if (!begin || !end) throw LoadError::malformed(label + "bad offsets for '" + key + "'");
        // A negative start would place the tensor inside the header or before
        // the file; refuse it before any offset is computed from it.
        if (*begin < 0) throw LoadError::malformed(label + "negative data offset for '" + key + "'");
        // Equal offsets are accepted and give an empty tensor with byteCount 0.
        if (*end < *begin) throw LoadError::invalidSize(label + "negative span for '" + key + "'", *begin, *end);
        std::int64_t byteOffset = 0;
        std::int64_t tensorEnd = 0;
        // The end offset comes from the file and may be close to the 64-bit limit, where a plain
        // signed addition would be undefined and could defeat the size check that follows.
        if (__builtin_add_overflow(8 + n, *begin, &byteOffset) || __builtin_add_overflow(8 + n, *end, &tensorEnd))
            throw LoadError::malformed(label + "data offsets for '" + key + "' overflow");
        if (tensorEnd > size) throw LoadError::invalidSize(label + "tensor '" + key + "' overflows file", size, tensorEnd);
        tensor.byteOffset = byteOffset;
        tensor.byteCount = *end - *begin;
        tensors[key] = std::move(tensor);
    }
    return tensors;
}

// Works on whole user-visible characters, so a base letter and its marks are kept or dropped
// together. For example, "../my voice_1" becomes "myvoice_1". The result is empty when nothing
// qualifies, which loadVoice treats as an error.
std::string PocketTtsConstantsLoader::sanitizedVoiceName(std::string_view voice) {
    using platform::unicode::GeneralCategory;
    std::string kept;
    for (const std::string& character : platform::unicode::graphemeClusters(voice)) {
        // The underscore is punctuation by category and would be dropped by the test below, so it
        // is let through first.
        if (character == "_") {
            kept += character;
            continue;
        }
        std::u32string scalars = platform::unicode::unicodeScalars(character);
        if (scalars.empty()) continue;
        // A character counts as a letter or number by its first scalar, so an
        // accented letter keeps its combining marks.
        auto category = platform::unicode::generalCategory(scalars.front());
        bool letter = category == GeneralCategory::uppercaseLetter || category == GeneralCategory::lowercaseLetter ||
                      category == GeneralCategory::titlecaseLetter || category == GeneralCategory::modifierLetter ||
                      category == GeneralCategory::otherLetter;
        bool number = category == GeneralCategory::decimalNumber || category == GeneralCategory::letterNumber ||
                      category == GeneralCategory::otherNumber;
        if (letter || number) kept += character;
    }
    return kept;
}

PocketTtsVoiceData PocketTtsConstantsLoader::loadVoice(std::string_view voice, const fs::path& directory) {
    std::string sanitized = sanitizedVoiceName(voice);
    // Without this test an empty name would go on to look for a file called just ".safetensors".
    // The error shows the name as the caller gave it.
    if (sanitized.empty()) throw LoadError::fileNotFound("invalid voice name: " + std::string(voice));
    fs::path file = directory / "constants_bin" / (sanitized + ".safetensors");
    if (!fileExists(file)) throw LoadError::fileNotFound(sanitized + ".safetensors");
    auto snapshot = std::make_shared<PocketTtsVoiceCacheSnapshot>(loadVoiceSnapshot(file, sanitized));
    // The log line reads the snapshot, so it has to stay ahead of the move into voiceData, which
    // leaves this pointer null.
    logger().info("Loaded PocketTTS voice '" + sanitized + "' from safetensors (" +
                  std::to_string(snapshot->layers.size()) + " layers, seq=" + std::to_string(snapshot->cacheSeqLen) +
                  ")");
    PocketTtsVoiceData voiceData;
    voiceData.cacheSnapshot = std::move(snapshot);
    return voiceData;
}

// Works in three passes: sort the cache and offset entries by layer number, check that the two
// sets match and run from 0 without gaps, then copy each layer. The order of snapshot.layers is
// therefore the layer number.
PocketTtsVoiceCacheSnapshot PocketTtsConstantsLoader::loadVoiceSnapshot(const fs::path& url,
                                                                        const std::string& voiceName) {
    const std::string label = voiceName + ".safetensors: ";
    std::string bytes = readModelFile(url, ModelFileLimits::tensorBytes);
    auto data = std::as_bytes(std::span(bytes.data(), bytes.size()));
    auto tensors = parseSafetensors(data, voiceName);

    // These point into tensors, which must stay alive and unchanged until the copying is done.
    std::map<std::int64_t, const SafetensorsTensor*> caches;
    std::map<std::int64_t, const SafetensorsTensor*> offsets;
    for (const auto& [name, tensor] : tensors) {
        std::string_view rest(name);
        if (!rest.starts_with(layerPrefix)) continue;
        rest.remove_prefix(layerPrefix.size());
        auto dot = rest.find('.');
        if (dot == std::string_view::npos) continue;
        std::string_view number = rest.substr(0, dot);
        std::int64_t layer = 0;
        auto parsed = std::from_chars(number.data(), number.data() + number.size(), layer);
        // The whole part between the dots must be a number, so "3x" is skipped as an unrelated
        // tensor instead of being read as layer 3.
        if (number.empty() || parsed.ec != std::errc() || parsed.ptr != number.data() + number.size()) continue;
        std::string_view role = rest.substr(dot);
        // emplace keeps the first entry when two names give the same number, such as "01" and "1".
        if (role == cacheRole) caches.emplace(layer, &tensor);
        else if (role == offsetRole) offsets.emplace(layer, &tensor);
    }

    if (caches.empty())
        throw LoadError::invalidSize(label + "no transformer.layers.*.self_attn/cache entries", 1, 0);
    std::vector<std::int64_t> cacheLayers;
    std::vector<std::int64_t> offsetLayers;
    for (const auto& entry : caches) cacheLayers.push_back(entry.first);
    for (const auto& entry : offsets) offsetLayers.push_back(entry.first);
    // Map keys come out in ascending order, so comparing the lists compares the sets. This also
    // catches a file with caches but no offsets at all.
    if (cacheLayers != offsetLayers)
        throw LoadError::malformed(label + "cache/offset layer indices differ (caches: " + listText(cacheLayers) +
                                   ", offsets: " + listText(offsetLayers) + ")");
    // The keys are sorted and distinct, so the first mismatch is the gap: layers 0, 1, 3 fail at k
    // = 2 with expected 2 and actual 3. A negative number fails at k = 0. Once this passes, the
    // at() lookups below cannot miss.
    for (std::size_t k = 0; k < cacheLayers.size(); ++k)
        if (cacheLayers[k] != static_cast<std::int64_t>(k))
            throw LoadError::invalidSize(label + "layer indices not contiguous (gap at " + std::to_string(k) + ")",
                                         static_cast<std::int64_t>(k), cacheLayers[k]);

    // Layer 0 sets the shape the others must equal. Just the third dimension may vary between
    // files, and it becomes cacheSeqLen, which is thus valid for every layer.
    const std::vector<std::int64_t>& reference = caches.at(0)->shape;
    if (reference.size() != 5 || reference[0] != 2 || reference[1] != 1 || reference[3] != 16 || reference[4] != 64)
        throw LoadError::malformed(label + "unexpected cache shape " + listText(reference));

    PocketTtsVoiceCacheSnapshot snapshot;
    snapshot.cacheSeqLen = reference[2];
    for (std::size_t k = 0; k < cacheLayers.size(); ++k) {
        const SafetensorsTensor& cache = *caches.at(static_cast<std::int64_t>(k));
        const SafetensorsTensor& offset = *offsets.at(static_cast<std::int64_t>(k));
        std::string layer = std::to_string(k);
        if (cache.shape.size() != 5 || cache.shape != reference)
            throw LoadError::malformed(label + "cache shape mismatch at layer " + layer + " (" + listText(cache.shape) +
                                       " vs " + listText(reference) + ")");
        if (cache.dtype != "F32")
            throw LoadError::malformed(label + "layer " + layer + " cache dtype " + cache.dtype + " (want F32)");
        PocketTtsVoiceCacheSnapshot::LayerCache layerCache;
        // The length comes from the entry's byte span, which parseSafetensors has already confined
        // to the file, so the copy cannot run past bytes. For shape [2, 1, 125, 16, 64] a span of
        // 1024000 bytes gives 256000 floats.
        layerCache.cache.resize(static_cast<std::size_t>(cache.byteCount / 4));
        if (!layerCache.cache.empty())
            std::memcpy(layerCache.cache.data(), bytes.data() + cache.byteOffset, layerCache.cache.size() * 4);
        if (offset.dtype != "I64" || offset.shape != std::vector<std::int64_t>{1})
            throw LoadError::malformed(label + "layer " + layer + " offset shape/dtype unexpected (" +
                                       listText(offset.shape) + ", " + offset.dtype + ")");
        // The eight bytes read must belong to the entry, not to whatever
        // follows it in the file.
        if (offset.byteCount < 8)
            throw LoadError::malformed(label + "layer " + layer + " offset spans " + std::to_string(offset.byteCount) +
                                       " bytes (want 8)");
        // Copied rather than read through an integer pointer, since nothing makes byteOffset a
        // multiple of 8.
        std::memcpy(&layerCache.offset, bytes.data() + offset.byteOffset, 8);
        snapshot.layers.push_back(std::move(layerCache));
    }
    return snapshot;
}

} // namespace korvane
