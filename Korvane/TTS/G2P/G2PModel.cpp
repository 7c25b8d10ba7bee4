/*
 * Turns a word into phoneme strings by running an encoder once and then a decoder step by step,
 * feeding each chosen id back in. Callers get a model from a registry keyed by folder, and the
 * first call that needs the files loads the vocabulary and both networks under the object's mutex.
 * The word becomes ids through the grapheme table, the decoder's ids become text through the
 * phoneme table, and the start, end and unknown ids frame both directions. The private helpers
 * expect the mutex to be held already, so public methods lock once and then call them.
 */
#include "Korvane/TTS/G2P/G2PModel.h"

#include "Korvane/Shared/ModelFileContents.h"
#include "Korvane/TTS/G2P/G2PLogits.h"
#include "Korvane/TTS/G2P/G2PRegistryKey.h"

#include "Korvane/ModelHub/SynthesisModelNames.h"
#include "Korvane/TTS/Shared/TtsCacheDirectory.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelConfiguration.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/foundation/JsonReader.h"
#include "platform/foundation/JsonValue.h"
#include "platform/unicode/UnicodeText.h"

#include <charconv>
#include <cstdlib>
#include <limits>

namespace korvane {

namespace {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::foundation::JsonValue;
namespace G2PNames = ModelNames::G2P;

constexpr int maximumDecodingSteps = 64;

std::string describe(G2PModel::G2PModelError::Kind kind, const std::string& detail) {
    switch (kind) {
    case G2PModel::G2PModelError::Kind::vocabLoadFailed:
        return "Failed to load G2P " + std::string(G2PNames::vocabularyFile) + ": " + detail;
    case G2PModel::G2PModelError::Kind::modelLoadFailed:
        return "Failed to load G2P CoreML model: " + detail;
    case G2PModel::G2PModelError::Kind::encoderPredictionFailed:
        return "G2P encoder prediction failed.";
    case G2PModel::G2PModelError::Kind::decoderPredictionFailed:
        return "G2P decoder prediction failed.";
    }
    // Reached only by a kind outside the enumerators; the switch has no default.
    return detail;
}

// A JSON integer that fits a model's 32-bit token ids. Larger ids are not
// cut down to another id; the caller skips them.
std::optional<std::int32_t> tokenId(const JsonValue& value) {
    // The signed and unsigned forms are read separately because a parsed number may be held as
    // either. 3000000000 is above 2147483647, so it gives nothing in both branches.
    if (const std::int64_t* number = value.asSignedInteger()) {
        if (*number < std::numeric_limits<std::int32_t>::min() || *number > std::numeric_limits<std::int32_t>::max())
            return std::nullopt;
        return static_cast<std::int32_t>(*number);
    }
    if (const std::uint64_t* number = value.asUnsignedInteger()) {
        if (*number > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
        return static_cast<std::int32_t>(*number);
    }
    return std::nullopt;
}

// Tests the kind of number and not its range: 3000000000 passes here, so it does not spoil the
// whole file, and its entry is skipped later by tokenId.
bool isInteger(const JsonValue& value) {
    return value.asSignedInteger() != nullptr || value.asUnsignedInteger() != nullptr;
}

// A decimal key, optionally signed, as a 32-bit id.
std::optional<std::int32_t> decimalKey(std::string_view key) {
    // std::from_chars takes a minus sign but no plus sign, so a leading plus is dropped by hand.
    if (!key.empty() && key.front() == '+') key.remove_prefix(1);
    if (key.empty() || key.front() == '+') return std::nullopt;
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), value);
    // The whole key must be consumed: "12a" stops before the "a" and is refused, as is a number
    // that overflows 32 bits.
    if (error != std::errc() || end != key.data() + key.size()) return std::nullopt;
    return value;
}

// Table keys and word characters must both pass through here. Otherwise an "é" typed as "e" plus a
// combining accent would miss the key stored as a single code point.
std::string nfc(std::string_view text) {
    return platform::unicode::normalized(text, platform::unicode::NormalizationForm::nfc);
}

// Holds weak pointers, so being registered does not keep a model alive. The lock guards the map
// only; each model has its own mutex for its work.
struct Registry {
    std::mutex lock;
    std::map<std::string, std::weak_ptr<G2PModel>> models;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

std::shared_ptr<MLMultiArray> intArray(const std::vector<std::int64_t>& shape) {
    return std::make_shared<MLMultiArray>(shape, MLMultiArrayDataType::int32);
}

} // namespace

// The base class is initialised before the members, so describe reads the detail before it is
// moved into detail_.
G2PModel::G2PModelError::G2PModelError(Kind kind, std::string detail)
    : korvane::Error(describe(kind, detail)), kind_(kind), detail_(std::move(detail)) {}

std::shared_ptr<G2PModel> G2PModel::shared(std::optional<std::filesystem::path> directory) {
    // The key is taken before the lock, and before the directory is moved into a new model.
    const std::string key = g2pRegistryKey(directory);
    Registry& models = registry();
    std::lock_guard lock(models.lock);
    // An entry can outlive its model. Locking the weak pointer either yields an owner that keeps
    // the model alive or null, which falls through to making a new one.
    if (const auto found = models.models.find(key); found != models.models.end())
        if (std::shared_ptr<G2PModel> model = found->second.lock()) return model;
    // Dropping dead entries on each miss keeps the map from growing with folders no longer in use.
    std::erase_if(models.models, [](const auto& entry) { return entry.second.expired(); });
    // Built with the registry lock still held, so two threads asking for one folder cannot each
    // create a model. The constructor reads no model files, which keeps the wait short.
    auto model = std::make_shared<G2PModel>(std::move(directory));
    models.models[key] = model;
    return model;
}

G2PModel::G2PModel(std::optional<std::filesystem::path> directory)
    : logger_("com.korvane.tts", "G2PModel"), modelsDirectory_(std::move(directory)) {}

// Defined here, where MLModel is a complete type; the header only declares it, and the unique
// pointers need the full type to delete it.
G2PModel::~G2PModel() = default;

std::filesystem::path G2PModel::kokoroDirectory() const {
    if (modelsDirectory_) return *modelsDirectory_ / "kokoro";
    return TtsCacheDirectory::ensure() / "Models" / "kokoro";
}

void G2PModel::ensureModelsAvailable() {
    std::lock_guard lock(mutex_);
    loadIfNeeded();
}

// Call with mutex_ held. All three members must be set to count as loaded, so a load that failed
// halfway starts again from the vocabulary.
void G2PModel::loadIfNeeded() {
    if (graphemeToId_ && encoder_ && decoder_) return;
    const std::filesystem::path folder = kokoroDirectory();
    const std::filesystem::path vocabularyPath = folder / G2PNames::vocabularyFile;
    // With an error code, exists returns false instead of throwing, so a path that cannot be
    // examined is also reported as not found.
    std::error_code error;
    if (!std::filesystem::exists(vocabularyPath, error))
        throw G2PModelError::vocabLoadFailed(std::string(G2PNames::vocabularyFile) + " not found at " +
                                             vocabularyPath.string());
    const JsonValue root = platform::foundation::parseJson(readModelFile(vocabularyPath, ModelFileLimits::vocabularyBytes));
    const JsonValue* graphemes = root.find("grapheme_to_id");
    const JsonValue* phonemes = root.find("id_to_phoneme");
    // Both tables are checked in full before any member changes. One value of the wrong type
    // rejects the file and leaves the earlier state as it was.
    bool wellFormed = graphemes != nullptr && graphemes->asObject() != nullptr && phonemes != nullptr &&
                      phonemes->asObject() != nullptr;
    if (wellFormed)
        for (const auto& [key, value] : *graphemes->asObject()) wellFormed = wellFormed && isInteger(value);
    if (wellFormed)
        for (const auto& [key, value] : *phonemes->asObject()) wellFormed = wellFormed && value.asString() != nullptr;
    if (!wellFormed) throw G2PModelError::vocabLoadFailed("invalid JSON structure");

    std::map<std::string, std::int32_t, std::less<>> graphemeToId;
    for (const auto& [key, value] : *graphemes->asObject()) {
        // One user-perceived character per key; anything longer or empty
        // could never match a character of a word.
        if (platform::unicode::graphemeClusterCount(key) != 1) continue;
        // Keys that normalise to the same text share one slot, and the last one visited wins.
        if (const auto id = tokenId(value)) graphemeToId[nfc(key)] = *id;
    }
    std::map<std::int32_t, std::string> idToPhoneme;
    for (const auto& [key, value] : *phonemes->asObject())
        if (const auto id = decimalKey(key)) idToPhoneme[*id] = *value.asString();
    graphemeToId_ = std::move(graphemeToId);
    idToPhoneme_ = std::move(idToPhoneme);
    // A token id that is absent, not an integer or out of range leaves the member at its present
    // value, at first the header's 1, 2 or 3.
    const auto replace = [&](std::string_view key, std::int32_t& target) {
        if (const JsonValue* value = root.find(key))
            if (const auto id = tokenId(*value)) target = *id;
    };
    replace("bos_token_id", bosTokenId_);
    replace("eos_token_id", eosTokenId_);
    replace("unk_token_id", unkTokenId_);
    logger_.info("Loaded G2P vocab (" + std::to_string(graphemeToId_->size()) + " graphemes, " +
                 std::to_string(idToPhoneme_->size()) + " phonemes)");

    const std::filesystem::path encoderPath = folder / G2PNames::encoderFile;
    const std::filesystem::path decoderPath = folder / G2PNames::decoderFile;
    if (!std::filesystem::exists(encoderPath, error))
        throw G2PModelError::modelLoadFailed(std::string(G2PNames::encoderFile) + " not found at " +
                                             encoderPath.string());
    if (!std::filesystem::exists(decoderPath, error))
        throw G2PModelError::modelLoadFailed(std::string(G2PNames::decoderFile) + " not found at " +
                                             decoderPath.string());
    platform::coreml::MLModelConfiguration configuration;
    configuration.computeUnits = platform::coreml::MLComputeUnits::cpuOnly;
    // If the decoder's construction throws, decoder_ stays null, and the next call loads
    // everything again.
    encoder_ = std::make_unique<MLModel>(encoderPath, configuration);
    decoder_ = std::make_unique<MLModel>(decoderPath, configuration);
    logger_.info("Loaded G2P CoreML models");
}

std::vector<std::int32_t> G2PModel::inputIds(std::string_view word) const {
    std::lock_guard lock(mutex_);
    return encode(word);
}

// Call with mutex_ held. With start 1, end 2, unknown 3 and a table holding only "a" as 5, the
// word "ab" gives 1, 5, 3, 2. An empty word gives 1, 2.
std::vector<std::int32_t> G2PModel::encode(std::string_view word) const {
    if (!graphemeToId_) return {};
    std::vector<std::int32_t> ids{bosTokenId_};
    for (const std::string& character : platform::unicode::graphemeClusters(word)) {
        const auto found = graphemeToId_->find(nfc(character));
        ids.push_back(found != graphemeToId_->end() ? found->second : unkTokenId_);
    }
    ids.push_back(eosTokenId_);
    return ids;
}

std::optional<std::vector<std::string>> G2PModel::phonemize(std::string_view word) {
    std::lock_guard lock(mutex_);
    try {
        loadIfNeeded();
    } catch (...) {
        // Only the presence of the variable counts, not its value. Elsewhere the load error
        // reaches the caller unchanged.
        if (std::getenv("CI") != nullptr) {
            logger_.warning("G2P unavailable in CI, returning nil for word: " + std::string(word));
            return std::nullopt;
        }
        throw;
    }
    if (!graphemeToId_ || !idToPhoneme_ || !encoder_ || !decoder_) return std::nullopt;

    // Uses encode and not inputIds, which would lock the same non-recursive mutex a second time.
    const std::vector<std::int32_t> ids = encode(word);
    const auto n = static_cast<std::int64_t>(ids.size());
    auto inputIds = intArray({1, n});
    for (std::int64_t i = 0; i < n; ++i) inputIds->setValue(i, ids[std::size_t(i)]);
    std::shared_ptr<MLMultiArray> hiddenStates;
    try {
        const auto output = encoder_->prediction(MLDictionaryFeatureProvider({{"input_ids", inputIds}}));
        // A missing output leaves the pointer null, which the check after the try block turns into
        // the same error as a throw.
        if (const auto value = output->featureValue("encoder_hidden_states")) hiddenStates = value->multiArrayValue();
    } catch (...) {
        throw G2PModelError::encoderPredictionFailed();
    }
    if (!hiddenStates) throw G2PModelError::encoderPredictionFailed();

    // Starting with one id keeps the length at 1 or more, as lastPositionChoice requires.
    std::vector<std::int32_t> decoded{bosTokenId_};
    // Each step runs the decoder over the whole sequence so far. If the end id never comes,
    // decoding stops after 64 steps and keeps what it has.
    for (int step = 0; step < maximumDecodingSteps; ++step) {
        const auto length = static_cast<std::int64_t>(decoded.size());
        auto decoderIds = intArray({1, length});
        auto positions = intArray({1, length});
        auto mask =
            std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, length, length}, MLMultiArrayDataType::float32);
        for (std::int64_t k = 0; k < length; ++k) {
            decoderIds->setValue(k, decoded[std::size_t(k)]);
            positions->setValue(k, static_cast<double>(k + 2));
            // Row k leaves columns 0 to k at zero and pushes later ones far down, so no position
            // draws on those after it. For length 3, row 1 is 0, 0, -10000.
            for (std::int64_t c = 0; c < length; ++c) mask->setValue(k * length + c, c <= k ? 0.0 : -10000.0);
        }
        std::shared_ptr<MLMultiArray> logits;
        try {
            const auto output = decoder_->prediction(MLDictionaryFeatureProvider({
                {"decoder_input_ids", decoderIds},
                {"encoder_hidden_states", hiddenStates},
                {"position_ids", positions},
                {"causal_mask", mask},
            }));
            if (const auto value = output->featureValue("logits")) logits = value->multiArrayValue();
        } catch (...) {
            throw G2PModelError::decoderPredictionFailed();
        }
        if (!logits) throw G2PModelError::decoderPredictionFailed();
        // The scores of [0, L−1, ·]; logits of another shape come from a
        // decoder that does not fit this vocabulary or these inputs.
        const std::optional<std::int64_t> choice = G2PLogits::lastPositionChoice(*logits, length);
        // The upper bound keeps the narrowing cast below exact.
        if (!choice || *choice > std::numeric_limits<std::int32_t>::max())
            throw G2PModelError::decoderPredictionFailed();
        const std::int64_t chosen = *choice;
        if (chosen == eosTokenId_) break;
        decoded.push_back(static_cast<std::int32_t>(chosen));
    }

    std::vector<std::string> phonemes;
    for (const std::int32_t id : decoded) {
        // Zero is also what lastPositionChoice returns when no score beats minus infinity, so such
        // steps add no phoneme. Ids the table lacks are dropped as well.
        if (id == 0 || id == bosTokenId_ || id == eosTokenId_ || id == unkTokenId_) continue;
        if (const auto found = idToPhoneme_->find(id); found != idToPhoneme_->end()) phonemes.push_back(found->second);
    }
    if (phonemes.empty()) return std::nullopt;
    return phonemes;
}

} // namespace korvane
