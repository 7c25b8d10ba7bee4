/*
 * Turns a word into phonemes by running a Core ML encoder once over the word's byte ids, then a
 * decoder step by step, each step fed everything produced so far. A process-wide registry hands
 * out one model per folder key; the model loads its two halves on demand, and both loading and
 * decoding run under its own mutex. The registry has a separate lock, held only while an entry is
 * found or made. Missing files and failed predictions throw MultilingualG2PError, while bytes that
 * can't be read as text give an empty optional.
 */
#include "Korvane/TTS/G2P/MultilingualG2PModel.h"

#include "Korvane/ModelHub/SynthesisModelNames.h"
#include "Korvane/TTS/G2P/G2PLogits.h"
#include "Korvane/TTS/G2P/G2PRegistryKey.h"
#include "Korvane/TTS/Shared/TtsCacheDirectory.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelConfiguration.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/unicode/UnicodeText.h"

#include <cstdlib>
#include <limits>
#include <map>

namespace korvane {

namespace {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
namespace Names = ModelNames::MultilingualG2P;

std::string describeMultilingualFailure(MultilingualG2PError::Kind kind, const std::string& detail) {
    switch (kind) {
    case MultilingualG2PError::Kind::modelLoadFailed:
        return "Failed to load multilingual G2P CoreML model: " + detail;
    case MultilingualG2PError::Kind::encoderPredictionFailed:
        return "Multilingual G2P encoder prediction failed.";
    case MultilingualG2PError::Kind::decoderPredictionFailed:
        return "Multilingual G2P decoder prediction failed.";
    }
    return detail;
}

// Holds weak pointers, so an entry never keeps a model alive: it expires when the last holder lets
// go. The lock guards the map, not the models.
struct MultilingualRegistry {
    std::mutex lock;
    std::map<std::string, std::weak_ptr<MultilingualG2PModel>> models;
};

MultilingualRegistry& multilingualRegistry() {
    static MultilingualRegistry instance;
    return instance;
}

std::shared_ptr<MLMultiArray> multilingualIntArray(const std::vector<std::int32_t>& values) {
    auto array = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, std::int64_t(values.size())},
                                                MLMultiArrayDataType::int32);
    for (std::size_t i = 0; i < values.size(); ++i) array->setValue(std::int64_t(i), values[i]);
    return array;
}

// A model answering fewer positions than it was given has failed rather
// than offered an id.
std::int64_t greedyChoice(const MLMultiArray& logits, std::int64_t length) {
    const std::optional<std::int64_t> chosen = G2PLogits::lastPositionChoice(logits, length);
    if (!chosen) throw MultilingualG2PError::decoderPredictionFailed();
    return *chosen;
}

} // namespace

// The base class is initialised first, so the message is built while detail still holds its text;
// only then is the string moved into the member.
MultilingualG2PError::MultilingualG2PError(Kind kind, std::string detail)
    : korvane::Error(describeMultilingualFailure(kind, detail)), kind_(kind), detail_(std::move(detail)) {}

std::shared_ptr<MultilingualG2PModel> MultilingualG2PModel::shared(std::optional<std::filesystem::path> directory) {
    const std::string key = g2pRegistryKey(directory);
    MultilingualRegistry& models = multilingualRegistry();
    // Held from the search to the insertion, so two threads asking for one folder can't each
    // register a model.
    std::lock_guard lock(models.lock);
    if (const auto found = models.models.find(key); found != models.models.end())
        if (std::shared_ptr<MultilingualG2PModel> model = found->second.lock()) return model;
    // Reached when the folder has no live model. Sweeping out expired entries here keeps the map
    // from growing with folders no longer in use.
    std::erase_if(models.models, [](const auto& entry) { return entry.second.expired(); });
    auto model = std::make_shared<MultilingualG2PModel>(std::move(directory));
    models.models[key] = model;
    return model;
}

MultilingualG2PModel::MultilingualG2PModel(std::optional<std::filesystem::path> directory)
    : logger_("com.korvane.tts", "MultilingualG2PModel"), modelsDirectory_(std::move(directory)) {}

// Defined here because destroying the unique_ptr members needs the complete MLModel, which the
// header only declares.
MultilingualG2PModel::~MultilingualG2PModel() = default;

std::filesystem::path MultilingualG2PModel::kokoroDirectory() const {
    if (modelsDirectory_) return *modelsDirectory_ / "kokoro";
    return TtsCacheDirectory::ensure() / "Models" / "kokoro";
}

// Loads ahead of the first word. Unlike phonemize, it lets a load failure out even when CI is set.
void MultilingualG2PModel::ensureModelsAvailable() {
    std::lock_guard lock(mutex_);
    loadIfNeeded();
}

// The caller must hold mutex_, which is not recursive. The check wants both halves, so if building
// the decoder throws after the encoder is in place, the next call builds both again.
void MultilingualG2PModel::loadIfNeeded() {
    if (encoder_ && decoder_) return;
    const std::filesystem::path folder = kokoroDirectory();
    const std::filesystem::path encoderPath = folder / Names::encoderFile;
    const std::filesystem::path decoderPath = folder / Names::decoderFile;
    // With an error code, exists() reports a file system error as false instead of throwing, so
    // such a path also ends as "not found".
    std::error_code error;
    if (!std::filesystem::exists(encoderPath, error))
        throw MultilingualG2PError::modelLoadFailed(std::string(Names::encoderFile) + " not found at " +
                                                    encoderPath.string());
    if (!std::filesystem::exists(decoderPath, error))
        throw MultilingualG2PError::modelLoadFailed(std::string(Names::decoderFile) + " not found at " +
                                                    decoderPath.string());
    platform::coreml::MLModelConfiguration configuration;
    configuration.computeUnits = platform::coreml::MLComputeUnits::cpuOnly;
    encoder_ = std::make_unique<MLModel>(encoderPath, configuration);
    decoder_ = std::make_unique<MLModel>(decoderPath, configuration);
    logger_.info("Loaded multilingual G2P CoreML models from " + folder.string());
}

std::vector<std::int32_t> MultilingualG2PModel::inputIds(std::string_view word, MultilingualG2PLanguage language) {
    const std::string text = MultilingualG2PLanguages::prefix(language) + std::string(word);
    std::vector<std::int32_t> ids;
    ids.reserve(text.size());
    // The unsigned step matters where char is signed: byte 0xC3 must give 195 + 3 = 198, not -61 +
    // 3 = -58.
    for (const char byte : text) ids.push_back(std::int32_t(static_cast<unsigned char>(byte)) + byteOffset);
    return ids;
}

std::optional<std::vector<std::string>> MultilingualG2PModel::phonemize(std::string_view word,
                                                                        MultilingualG2PLanguage language) {
    std::lock_guard lock(mutex_);
    try {
        loadIfNeeded();
    } catch (...) {
        if (std::getenv("CI") != nullptr) {
            logger_.warning("Multilingual G2P unavailable in CI, returning nil for word: " + std::string(word));
            return std::nullopt;
        }
        throw;
    }
    if (!encoder_ || !decoder_) return std::nullopt;

    const std::vector<std::int32_t> ids = inputIds(word, language);
    const auto inputIds = multilingualIntArray(ids);
    // All ones, as the single sequence has no padding. The decoder gets the same mask for the
    // encoder's states.
    const auto attentionMask = multilingualIntArray(std::vector<std::int32_t>(ids.size(), 1));
    std::shared_ptr<MLMultiArray> hiddenStates;
    // Building inputs may fail on its own terms; only the prediction's
    // failure is the encoder's.
    const MLDictionaryFeatureProvider encoderInputs({{"input_ids", inputIds}, {"attention_mask", attentionMask}});
    try {
        const auto output = encoder_->prediction(encoderInputs);
        if (const auto value = output->featureValue("last_hidden_state")) hiddenStates = value->multiArrayValue();
    } catch (...) {
        throw MultilingualG2PError::encoderPredictionFailed();
    }
    if (!hiddenStates) throw MultilingualG2PError::encoderPredictionFailed();

    std::vector<std::int32_t> generated;
    for (int step = 0; step < maxDecodeSteps; ++step) {
        // The prefix is rebuilt and sent whole at each step: first {0}, then {0, 100} once id 100
        // was chosen. Reaching the step limit is no error; decoding just stops with what it has.
        std::vector<std::int32_t> decoderIds{padTokenId};
        decoderIds.insert(decoderIds.end(), generated.begin(), generated.end());
        const MLDictionaryFeatureProvider decoderInputs({
            {"decoder_input_ids", multilingualIntArray(decoderIds)},
            {"encoder_hidden_states", hiddenStates},
            {"encoder_attention_mask", attentionMask},
        });
        std::shared_ptr<MLMultiArray> logits;
        try {
            const auto output = decoder_->prediction(decoderInputs);
            if (const auto value = output->featureValue("logits")) logits = value->multiArrayValue();
        } catch (...) {
            throw MultilingualG2PError::decoderPredictionFailed();
        }
        if (!logits) throw MultilingualG2PError::decoderPredictionFailed();
        const std::int64_t chosen = greedyChoice(*logits, std::int64_t(decoderIds.size()));
        if (chosen == eosTokenId) break;
        // Ids are chosen as 64-bit values but kept as 32-bit ones, so a larger one is refused
        // rather than cut.
        if (chosen > std::numeric_limits<std::int32_t>::max()) throw MultilingualG2PError::decoderPredictionFailed();
        generated.push_back(std::int32_t(chosen));
    }

    std::string bytes;
    // Undoes the shift of inputIds: id 100 becomes byte 97, "a". Ids outside 3 to 258 stand for no
    // byte and are dropped.
    for (const std::int32_t id : generated)
        if (id >= byteOffset && id <= byteOffset + 255) bytes.push_back(static_cast<char>(id - byteOffset));
    // A character cut in half by the step limit makes the whole answer
    // unusable rather than partly repaired.
    if (bytes.empty() || !platform::unicode::scalars(bytes)) return std::nullopt;

    // Split by grapheme cluster, so a letter and its combining mark stay one phoneme. A reply of
    // whitespace alone gives an empty list, not an empty optional.
    std::vector<std::string> phonemes;
    for (std::string& character : platform::unicode::graphemeClusters(bytes))
        if (!platform::unicode::trimmingWhitespaces(character).empty()) phonemes.push_back(std::move(character));
    return phonemes;
}

} // namespace korvane
