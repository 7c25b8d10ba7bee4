/*
 * Loads the fixed tables of a small PocketTTS pack into memory and reads its voices on demand.
 * `load` runs first: it takes the architecture record, checks each table's length against the
 * sizes in it, and keeps the two folders that the voice methods look in later. A voice comes
 * either as a ready key/value cache from the constants folder (`loadVoice`) or as conditioning
 * rows from the voices folder (`loadVoiceConditioning`). Both go through the safetensors parser
 * and are checked against the same architecture record. `embed` turns token ids into rows of the
 * loaded text table.
 */
#include "Korvane/TTS/PocketTTSSmall/PocketTtsSmallConstants.h"

#include "Korvane/Shared/ModelFileContents.h"
#include "Korvane/TTS/PocketTTS/PocketTtsConstantsLoader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <set>

namespace korvane {

namespace fs = std::filesystem;
using LoadError = PocketTtsConstantsLoader::LoadError;
using Tensor = PocketTtsConstantsLoader::SafetensorsTensor;

static_assert(std::endian::native == std::endian::little, "pack tables hold little-endian values copied as they lie");

namespace {

bool existsAt(const fs::path& path) {
    std::error_code error;
    // The overload with an error code reports a failed lookup as false instead of throwing.
    return fs::exists(path, error);
}

// A voice name as a file name: no "/" can lead out of the voice folders.
std::string cleanedVoiceName(std::string_view voice) {
    std::string name;
    // "a/b" becomes "ab", and "../alba" becomes "..alba", a plain file name.
    for (char c : voice)
        if (c != '/') name += c;
    return name;
}

// Copies `count` floats starting at a byte offset; the caller must pass a range that lies within
// `bytes`. Copying bytes also works where the offset is not aligned for a float, and a count of
// zero skips the copy, since an empty vector's data pointer may be null.
std::vector<float> floatsAt(const std::string& bytes, std::int64_t byteOffset, std::int64_t count) {
    std::vector<float> values(static_cast<std::size_t>(count));
    if (count > 0) std::memcpy(values.data(), bytes.data() + byteOffset, static_cast<std::size_t>(count) * 4);
    return values;
}

std::span<const std::byte> bytesOf(const std::string& bytes) {
    return std::as_bytes(std::span(bytes.data(), bytes.size()));
}

// Renders a shape for error messages: {2, 1, 3} gives "[2, 1, 3]", no dimensions give "[]".
std::string shapeText(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i > 0 ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

// The product of the sizes, or nothing past 64 bits.
std::optional<std::int64_t> product(std::initializer_list<std::int64_t> sizes) {
    std::int64_t result = 1;
    for (std::int64_t size : sizes)
        if (__builtin_mul_overflow(result, size, &result)) return std::nullopt;
    return result;
}

} // namespace

// Accepts only a file of exactly `expected` floats, so code that indexes the table by the
// architecture's sizes stays inside it.
std::vector<float> PocketTtsSmallConstants::loadFloats(const fs::path& url, std::int64_t expected) {
    const std::string name = url.filename().string();
    if (!existsAt(url)) throw LoadError::fileNotFound(name);
    const std::string bytes = readModelFile(url, ModelFileLimits::tensorBytes);
    const auto count = static_cast<std::int64_t>(bytes.size() / 4);
    if (count != expected) throw LoadError::invalidSize(name, expected, count);
    return floatsAt(bytes, 0, count);
}

std::vector<float> PocketTtsSmallConstants::loadFloatsMultipleOf(const fs::path& url, std::int64_t multipleOf) {
    const std::string bytes = readModelFile(url, ModelFileLimits::tensorBytes);
    const auto count = static_cast<std::int64_t>(bytes.size() / 4);
    // The test for a multiple below 1 must come before the remainder, which would otherwise divide
    // by zero. With a multiple of 1024, 32768 values pass and 1000 do not.
    if (count == 0 || multipleOf < 1 || count % multipleOf != 0)
        throw LoadError::invalidSize(url.filename().string(), multipleOf, count);
    return floatsAt(bytes, 0, count);
}

PocketTtsSmallConstants PocketTtsSmallConstants::load(const fs::path& packDirectory) {
    PocketTtsSmallConstants constants;
    // The architecture comes first because the table lengths below are computed from it.
    constants.arch = PocketTtsSmallArch::load(packDirectory);
    constants.state = PocketTtsSmallStateInfo::load(packDirectory);
    const fs::path folder = packDirectory / "constants_bin";
    const PocketTtsSmallArch& arch = constants.arch;
    constants.bosEmbedding = loadFloats(folder / "bos_emb.bin", arch.ldim);
    // The product fits: the architecture file refuses tables beyond 64 bits.
    constants.textEmbedTable = loadFloats(folder / "text_embed_table.bin", arch.dModel * arch.textVocab);
    // This table and the speaker projection are optional: without its file, the member keeps its
    // initial value. A file that is present must still have a fitting length.
    if (existsAt(folder / "bos_before_voice.bin"))
        constants.bosBeforeVoice = loadFloats(folder / "bos_before_voice.bin", arch.dModel);
    if (existsAt(folder / "speaker_proj_weight.bin"))
        constants.speakerProjWeight = loadFloatsMultipleOf(folder / "speaker_proj_weight.bin", arch.dModel);
    if (!existsAt(folder / "tokenizer.model")) throw LoadError::fileNotFound("tokenizer.model");
    const std::string model = readModelFile(folder / "tokenizer.model", ModelFileLimits::vocabularyBytes);
    // Copies of the constants share this one immutable tokenizer.
    constants.tokenizer = std::make_shared<const SentencePieceTokenizer>(
        std::span(reinterpret_cast<const std::uint8_t*>(model.data()), model.size()));
    // Voices are not read here, so the pack folder must stay in place for as long as voices are
    // requested.
    constants.constantsBinDirectory = folder;
    constants.voicesDirectory = packDirectory / "voices";
    return constants;
}

// Lists the voices of both folders; the set sorts the names and merges one found in both.
std::vector<std::string> PocketTtsSmallConstants::voiceNames() const {
    std::set<std::string> names;
    for (const fs::path& folder : {constantsBinDirectory, voicesDirectory}) {
        std::error_code error;
        fs::directory_iterator entries(folder, error);
        // A folder that is missing or cannot be opened adds no names.
        if (error) continue;
        for (const auto& entry : entries) {
            const std::string name = entry.path().filename().string();
            // The suffix is 12 characters long: "alba.safetensors" has 16, which leaves "alba".
            if (name.ends_with(".safetensors")) names.insert(name.substr(0, name.size() - 12));
        }
    }
    return {names.begin(), names.end()};
}

// Looks only in the constants folder, so a name from `voiceNames` that exists only as conditioning
// gives false.
bool PocketTtsSmallConstants::hasKVSnapshot(std::string_view voice) const {
    return existsAt(constantsBinDirectory / (cleanedVoiceName(voice) + ".safetensors"));
}

// Checks each layer's cache and offset before copying, then splits the cache into keys and values.
// All layers must hold the same number of positions, which becomes the prompt length.
PocketTtsSmallVoice PocketTtsSmallConstants::loadVoice(std::string_view voice) const {
    const std::string name = cleanedVoiceName(voice);
    const std::string file = name + ".safetensors";
    const fs::path url = constantsBinDirectory / file;
    if (!existsAt(url)) throw LoadError::fileNotFound(file);
    const std::string bytes = readModelFile(url, ModelFileLimits::tensorBytes);
    const auto tensors = PocketTtsConstantsLoader::parseSafetensors(bytesOf(bytes), name);

    PocketTtsSmallVoice result;
    result.name = name;
    const std::int64_t heads = arch.numKvHeads;
    const std::int64_t width = arch.headDim;
    std::int64_t length = 0;
    for (std::int64_t i = 0; i < arch.numLayers; ++i) {
        const std::string layer = std::to_string(i);
        const std::string prefix = "transformer.layers." + layer + ".self_attn";
        const auto cache = tensors.find(prefix + "/cache");
        const auto offset = tensors.find(prefix + "/offset");
        if (cache == tensors.end() || offset == tensors.end())
            throw LoadError::malformed(file + ": missing layer " + layer);
        const Tensor& c = cache->second;
        if (c.dtype != "F32" || c.shape.size() != 5 || c.shape[0] != 2 || c.shape[1] != 1 || c.shape[2] < 0 ||
            c.shape[3] != heads || c.shape[4] != width)
            throw LoadError::malformed(file + ": layer " + layer + " cache shape " + shapeText(c.shape) +
                                       " does not match [2,1,n," + std::to_string(heads) + "," + std::to_string(width) +
                                       "] F32");
        const std::int64_t n = c.shape[2];
        // The 8 is two halves (keys, values) times four bytes per float. With 3 positions, 16
        // heads and a width of 64, that is 24576 bytes.
        const auto expected = product({8, n, heads, width});
        // An expected size of -1 in the error means that the product went beyond 64 bits.
        if (!expected || c.byteCount != *expected)
            throw LoadError::invalidSize(file + " layer " + layer + " cache", expected.value_or(-1), c.byteCount);
        const Tensor& o = offset->second;
        // The length test ensures that the 8 bytes copied below belong to this tensor.
        if (o.dtype != "I64" || o.byteCount < 8)
            throw LoadError::malformed(file + ": layer " + layer + " offset is not an I64 scalar");
        std::int64_t value = 0;
        std::memcpy(&value, bytes.data() + o.byteOffset, 8);
        // The stored offset must equal the number of cached positions, so a cache with unused or
        // missing positions is refused.
        if (value != n)
            throw LoadError::malformed(file + ": layer " + layer + " offset " + std::to_string(value) +
                                       " != cache length " + std::to_string(n));
        if (i > 0 && n != length) throw LoadError::malformed(file + ": layers differ in length");
        length = n;
        // Floats per half: 24576 bytes give 3072 keys followed by 3072 values.
        const std::int64_t half = c.byteCount / 8;
        std::vector<float> both = floatsAt(bytes, c.byteOffset, 2 * half);
        result.kLayers.emplace_back(both.begin(), both.begin() + half);
        result.vLayers.emplace_back(both.begin() + half, both.end());
    }
    result.promptLength = length;
    return result;
}

PocketTtsSmallConstants::Conditioning PocketTtsSmallConstants::loadVoiceConditioning(std::string_view voice) const {
    const std::string name = cleanedVoiceName(voice);
    const std::string file = "voices/" + name + ".safetensors";
    const fs::path url = voicesDirectory / (name + ".safetensors");
    if (!existsAt(url)) throw LoadError::fileNotFound(file);
    const std::string bytes = readModelFile(url, ModelFileLimits::tensorBytes);
    const auto tensors = PocketTtsConstantsLoader::parseSafetensors(bytesOf(bytes), name);
    auto found = tensors.find("emb");
    // A file with a single tensor is accepted whatever that tensor is called.
    if (found == tensors.end() && tensors.size() == 1) found = tensors.begin();
    if (found == tensors.end()) throw LoadError::malformed(file + ": no emb tensor");
    const Tensor& tensor = found->second;
    // Only the last dimension is fixed; the leading ones are flattened into rows. At a width of
    // 1024, a [1, 125, 1024] tensor gives 125 rows.
    if (tensor.dtype != "F32" || tensor.shape.empty() || tensor.shape.back() != arch.dModel)
        throw LoadError::malformed(file + ": emb " + shapeText(tensor.shape) + " " + tensor.dtype + ", expected [..., " +
                                   std::to_string(arch.dModel) + "] F32");
    Conditioning conditioning;
    conditioning.rows = floatsAt(bytes, tensor.byteOffset, tensor.byteCount / 4);
    conditioning.count = static_cast<std::int64_t>(conditioning.rows.size()) / arch.dModel;
    return conditioning;
}

// Joins one table row of `dModel` floats per id, in input order; no ids give an empty result.
std::vector<float> PocketTtsSmallConstants::embed(std::span<const std::int32_t> ids) const {
    std::vector<float> rows;
    const auto width = static_cast<std::size_t>(arch.dModel);
    rows.reserve(ids.size() * width);
    for (std::int32_t id : ids) {
        // Ids outside the vocabulary use the nearest end row: with 4000 entries, -5 reads row 0
        // and 5000 reads row 3999. The clamp needs a vocabulary of at least 1, which loading the
        // architecture enforces.
        const std::int64_t row = std::clamp<std::int64_t>(id, 0, arch.textVocab - 1);
        const auto start = textEmbedTable.begin() + static_cast<std::ptrdiff_t>(row * arch.dModel);
        rows.insert(rows.end(), start, start + static_cast<std::ptrdiff_t>(width));
    }
    return rows;
}

} // namespace korvane
