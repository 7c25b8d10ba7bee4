/*
 * Builds the geometry and language prompts of a multilingual streaming model from a JSON document
 * and turns a language code into a prompt id. The file constructor parses the document, then reads
 * each member by key with a fallback of its own, refusing by exception the values that later
 * arithmetic or narrowing could not hold. promptId then works on the prompt table and default id
 * it stored, and chunkSamples relies on the overflow check made during that read.
 */
#include "Korvane/Streaming/NemotronMultilingualStreamingConfig.h"

#include "Korvane/ASR/ASRError.h"
#include "Korvane/Shared/ModelFileContents.h"
#include "Korvane/Streaming/MetadataIntegers.h"
#include "platform/foundation/JsonReader.h"
#include "platform/unicode/UnicodeText.h"

#include <cmath>
#include <limits>
#include <utility>

namespace korvane {

namespace {

using platform::foundation::JsonValue;

// Samples per mel frame: at 16000 Hz, 160 samples last 10 ms, which matches the factor 10 in the
// chunk_ms fallback.
constexpr std::int64_t hopSamples = 160;

using metadata_integers::integral;
using metadata_integers::integralArray;

// All or nothing: one member that is not an integer rejects the whole object, so {"de": 9, "fr":
// "x"} gives nullopt and not a table with only "de". An empty object is a valid result and differs
// from nullopt.
std::optional<std::map<std::string, std::int64_t, std::less<>>> integralObject(const JsonValue* value) {
    const auto* members = value ? value->asObject() : nullptr;
    if (members == nullptr) return std::nullopt;
    std::map<std::string, std::int64_t, std::less<>> numbers;
    for (const auto& [name, member] : *members) {
        const auto number = integral(&member);
        if (!number) return std::nullopt;
        numbers.emplace(name, *number);
    }
    return numbers;
}

bool fits32Bits(std::int64_t value) {
    return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

// The recognizer narrows these to 32 bits; a value that would wrap is a
// broken file, not a different token or prompt.
void require32Bits(std::int64_t value, const char* member) {
    if (!fits32Bits(value))
        throw ASRError::processingFailed(std::string("Multilingual metadata.json ") + member +
                                         " is outside the 32-bit range");
}

} // namespace

// Stores the values as given. The overflow and 32-bit checks belong to the file constructor, so a
// caller of this one must itself pass a chunkMelFrames whose product with 160 fits in 64 bits.
NemotronMultilingualStreamingConfig::NemotronMultilingualStreamingConfig(
    std::int64_t sampleRate, std::int64_t melFeatures, std::int64_t chunkMelFrames, std::int64_t chunkMs,
    std::int64_t preEncodeCache, std::int64_t totalMelFrames, std::int64_t vocabSize, std::int64_t blankIdx,
    std::int64_t encoderDim, std::int64_t decoderHidden, std::int64_t decoderLayers,
    std::vector<std::int64_t> cacheChannelShape, std::vector<std::int64_t> cacheTimeShape, std::int64_t numPrompts,
    std::int64_t defaultPromptId, std::map<std::string, std::int64_t, std::less<>> promptDictionary,
    std::set<std::int64_t> langTagTokenIds)
    : sampleRate(sampleRate), melFeatures(melFeatures), chunkMelFrames(chunkMelFrames), chunkMs(chunkMs),
      preEncodeCache(preEncodeCache), totalMelFrames(totalMelFrames), vocabSize(vocabSize), blankIdx(blankIdx),
      encoderDim(encoderDim), decoderHidden(decoderHidden), decoderLayers(decoderLayers),
      cacheChannelShape(std::move(cacheChannelShape)), cacheTimeShape(std::move(cacheTimeShape)),
      numPrompts(numPrompts), defaultPromptId(defaultPromptId), promptDictionary(std::move(promptDictionary)),
      langTagTokenIds(std::move(langTagTokenIds)) {}

NemotronMultilingualStreamingConfig::NemotronMultilingualStreamingConfig(const std::filesystem::path& url) {
    const JsonValue document = platform::foundation::parseJson(readModelFile(url, ModelFileLimits::configurationBytes));
    if (document.asObject() == nullptr) throw ASRError::processingFailed("Invalid multilingual metadata.json format");
    auto number = [&](const char* key, std::int64_t fallback) {
        return integral(document.find(key)).value_or(fallback);
    };
    // Read before the other members because the fallbacks of chunk_ms and total_mel_frames are
    // computed from it.
    chunkMelFrames = number("chunk_mel_frames", 112);
    // Bounds chunkMs and totalMelFrames below as well: they stay far
    // smaller than the sample count.
    std::int64_t samples = 0;
    // The product is thrown away; only the overflow report matters. The limit lies near 5.76e16
    // frames.
    if (__builtin_mul_overflow(chunkMelFrames, hopSamples, &samples))
        throw ASRError::processingFailed("Multilingual metadata.json chunk_mel_frames is too large");
    sampleRate = number("sample_rate", 16000);
    melFeatures = number("mel_features", 128);
    // With chunk_mel_frames 56 and neither chunk_ms nor total_mel_frames given, this yields 560 ms
    // and a total of 65 frames.
    chunkMs = number("chunk_ms", chunkMelFrames * 10);
    preEncodeCache = number("pre_encode_cache", 9);
    totalMelFrames = number("total_mel_frames", chunkMelFrames + 9);
    // Kept as an optional because blank_idx falls back on it: a vocab_size of 5000 without a
    // blank_idx makes 5000 the blank.
    const std::optional<std::int64_t> vocabSizeRead = integral(document.find("vocab_size"));
    vocabSize = vocabSizeRead.value_or(13087);
    blankIdx = number("blank_idx", vocabSizeRead.value_or(13087));
    // Checks the value after the fallback, so an oversized vocab_size without a blank_idx is
    // refused here too, under the name blank_idx.
    require32Bits(blankIdx, "blank_idx");
    encoderDim = number("encoder_dim", 1024);
    decoderHidden = number("decoder_hidden", 640);
    decoderLayers = number("decoder_layers", 2);
    // A missing or malformed shape leaves the default from the member initializer in place.
    if (auto shape = integralArray(document.find("cache_channel_shape"))) cacheChannelShape = std::move(*shape);
    if (auto shape = integralArray(document.find("cache_time_shape"))) cacheTimeShape = std::move(*shape);
    numPrompts = number("num_prompts", 128);
    defaultPromptId = number("default_prompt_id", 101);
    require32Bits(defaultPromptId, "default_prompt_id");
    // The table read replaces the default one and is not merged with it, so "auto" is known
    // afterwards only if the file lists it.
    if (auto prompts = integralObject(document.find("prompt_dictionary"))) {
        for (const auto& [code, prompt] : *prompts) require32Bits(prompt, "prompt_dictionary");
        promptDictionary = std::move(*prompts);
    }
    if (auto ids = integralArray(document.find("lang_tag_token_ids"))) {
        // A tag is fed back to the decoder as a token, in 32 bits.
        for (const std::int64_t id : *ids) require32Bits(id, "lang_tag_token_ids");
        langTagTokenIds = std::set<std::int64_t>(ids->begin(), ids->end());
    }
}

// Goes from the most exact spelling to the loosest and stops at the first hit. "DE_at" is tried as
// "DE_at", "DE-at", "de-AT" and finally "de".
std::int64_t NemotronMultilingualStreamingConfig::promptId(std::optional<std::string_view> language) const {
    if (!language || language->empty()) return defaultPromptId;
    auto lookUp = [&](std::string_view code) -> std::optional<std::int64_t> {
        const auto found = promptDictionary.find(code);
        if (found == promptDictionary.end()) return std::nullopt;
        return found->second;
    };
    if (auto prompt = lookUp(*language)) return *prompt;
    std::string hyphenated(*language);
    for (char& c : hyphenated)
        if (c == '_') c = '-';
    if (auto prompt = lookUp(hyphenated)) return *prompt;

    // One split at the first "-"; an empty side is dropped.
    std::vector<std::string_view> pieces;
    // The pieces are views into hyphenated, which must stay alive and unchanged until the last
    // lookup.
    const std::string_view whole = hyphenated;
    const std::size_t hyphen = whole.find('-');
    for (std::string_view piece :
         hyphen == std::string_view::npos
             ? std::vector<std::string_view>{whole}
             : std::vector<std::string_view>{whole.substr(0, hyphen), whole.substr(hyphen + 1)})
        if (!piece.empty()) pieces.push_back(piece);
    // "zh-hant-tw" splits into "zh" and "hant-tw" and is looked up as "zh-HANT-TW". "en-" leaves
    // one piece, so it skips this step and goes on to the bare "en".
    if (pieces.size() == 2) {
        if (auto prompt =
                lookUp(platform::unicode::lowercased(pieces[0]) + "-" + platform::unicode::uppercased(pieces[1])))
            return *prompt;
    }
    if (!pieces.empty()) {
        if (auto prompt = lookUp(platform::unicode::lowercased(pieces[0]))) return *prompt;
    }
    return defaultPromptId;
}

// The default 112 frames give 17920 samples.
std::int64_t NemotronMultilingualStreamingConfig::chunkSamples() const {
    return chunkMelFrames * hopSamples;
}

} // namespace korvane
