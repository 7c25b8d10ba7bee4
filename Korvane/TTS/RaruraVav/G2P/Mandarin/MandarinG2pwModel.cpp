/*
 * Runs a Core ML classifier that picks a bopomofo reading for characters with several readings.
 * The constructor checks the model's inputs and label count against the catalog, so later calls
 * can index scores by label. disambiguate encodes the sentence once, then runs one prediction per
 * usable target through runOne. Where the dictionary gave readings, MainlandBins groups the labels
 * beforehand and sums their scores afterwards; otherwise the best-scoring candidate wins. A target
 * left out of the result has no pick, and the caller has to keep its own reading.
 */
#include "Korvane/TTS/RaruraVav/G2P/Mandarin/MandarinG2pwModel.h"

#include "Korvane/TTS/RaruraVav/G2P/Mandarin/MandarinBopomofoMap.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"
#include "Korvane/Shared/ShapeText.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <set>

namespace korvane {

using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using Syllable = MandarinPinyinNormalizer::Syllable;

namespace {

// Copies values into a new array. The copy is bytewise and only the element count is checked, so
// Element must have the same size and format as dataType.
template <typename Element>
std::shared_ptr<MLMultiArray> makeArray(const std::vector<Element>& values, const std::vector<std::int64_t>& shape,
                                        MLMultiArrayDataType dataType) {
    std::int64_t count = 1;
    for (std::int64_t dimension : shape) count *= dimension;
    // Checked before the copy, whose length comes from values and not from the array: shape {1, 4}
    // with five values throws instead of writing past the end.
    if (count != static_cast<std::int64_t>(values.size()))
        throw MandarinG2pwModel::InferenceError::shapeMismatch("expected " + std::to_string(count) +
                                                               " elements for shape " + shapeText(shape) + ", got " +
                                                               std::to_string(values.size()));
    auto array = std::make_shared<MLMultiArray>(shape, dataType);
    if (!values.empty()) std::memcpy(array->dataPointer(), values.data(), values.size() * sizeof(Element));
    return array;
}

// Gives the scores as a plain vector indexed by label. The block copy needs float32 elements
// without gaps between them; other layouts and types are read one by one through value() and
// converted.
std::vector<float> flatten(const MLMultiArray& array) {
    std::vector<float> values(static_cast<std::size_t>(array.count()));
    if (array.dataType() == MLMultiArrayDataType::float32 && array.isContiguous()) {
        std::memcpy(values.data(), array.dataPointer(), values.size() * sizeof(float));
        return values;
    }
    for (std::int64_t index = 0; index < array.count(); ++index)
        values[static_cast<std::size_t>(index)] = static_cast<float>(array.value(index));
    return values;
}

// Takes the tone apart from the syllable so that MainlandBins::make can also encode a reading with
// tone 5.
std::optional<std::string> bopomofoOf(const Syllable& syllable, int tone) {
    return MandarinBopomofoMap::encode(syllable.base, tone, false);
}

// A label in the pipeline's own notation, so labels and readings compare.
std::optional<std::string> normalisedLabel(const std::string& label) {
    auto syllable = MandarinBopomofoMap::decode(label);
    if (!syllable) return std::nullopt;
    return MandarinBopomofoMap::encode(syllable->base, syllable->tone, false);
}

} // namespace

// The arrays shared by all targets of one sentence. The mask, character id and position change
// with the target and are built in runOne.
struct MandarinG2pwModel::SentenceInputs {
    std::shared_ptr<MLMultiArray> inputIds;
    std::shared_ptr<MLMultiArray> attentionMask;
    std::shared_ptr<MLMultiArray> tokenTypeIds;
};

MandarinG2pwModel::InferenceError::InferenceError(Kind kind, std::string detail, const std::string& description)
    : Error(description), kind_(kind), detail_(std::move(detail)) {}

MandarinG2pwModel::InferenceError MandarinG2pwModel::InferenceError::missingOutput(std::string name) {
    // Built before the name is moved into the error, which would leave nothing to quote.
    std::string description = "g2pW model output '" + name + "' is missing";
    return InferenceError(Kind::missingOutput, std::move(name), description);
}

MandarinG2pwModel::InferenceError MandarinG2pwModel::InferenceError::shapeMismatch(std::string detail) {
    std::string description = "g2pW shape mismatch: " + detail;
    return InferenceError(Kind::shapeMismatch, std::move(detail), description);
}

MandarinG2pwModel::InferenceError MandarinG2pwModel::InferenceError::signatureMismatch(std::string detail) {
    std::string description = "g2pW model signature mismatch: " + detail;
    return InferenceError(Kind::signatureMismatch, std::move(detail), description);
}

// These strings must match the feature names in the model's description, since validate looks
// inputs up by them. runOne spells the same names out again, so a change has to be made in both
// places.
std::string_view MandarinG2pwModel::featureName(Feature feature) {
    switch (feature) {
    case Feature::inputIds:
        return "input_ids";
    case Feature::attentionMask:
        return "attention_mask";
    case Feature::tokenTypeIds:
        return "token_type_ids";
    case Feature::phonemeMask:
        return "phoneme_mask";
    case Feature::charIds:
        return "char_ids";
    case Feature::positionIds:
        return "position_ids";
    case Feature::probs:
        return "probs";
    }
    return "";
}

// The reverse of featureName. Unknown names give nullopt.
std::optional<MandarinG2pwModel::Feature> MandarinG2pwModel::feature(std::string_view name) {
    for (Feature candidate : inputs())
        if (featureName(candidate) == name) return candidate;
    if (name == featureName(Feature::probs)) return Feature::probs;
    return std::nullopt;
}

const std::array<MandarinG2pwModel::Feature, 6>& MandarinG2pwModel::inputs() {
    static const std::array<Feature, 6> list = {Feature::inputIds,    Feature::attentionMask, Feature::tokenTypeIds,
                                                Feature::phonemeMask, Feature::charIds,       Feature::positionIds};
    return list;
}

// For a character, maps a label to the mainland label that takes its place. MainlandBins::make
// looks here only when the label itself matches no dictionary reading.
const std::map<std::string, std::map<std::string, std::string>>& MandarinG2pwModel::taiwanReadings() {
    static const std::map<std::string, std::map<std::string, std::string>> table = {{"得", {{"ㄉㄞ3", "ㄉㄟ3"}}}};
    return table;
}

MandarinG2pwModel::MandarinG2pwModel(std::shared_ptr<const MLModel> model, MandarinBertTokenizer tokenizer,
                                     MandarinPolyphoneCatalog catalog, int maxLength)
    : model_(std::move(model)), tokenizer_(std::move(tokenizer)), catalog_(std::move(catalog)), maxLength_(maxLength) {
    // Reads the members, because the parameters have already been moved from. A last dimension of
    // 128 on input_ids would replace whatever maxLength the caller gave.
    if (auto fixed = validate(*model_, static_cast<int>(catalog_.labels.size()))) maxLength_ = *fixed;
    // The encoding needs room for its two framing tokens.
    if (maxLength_ < 2)
        throw InferenceError::signatureMismatch("input length " + std::to_string(maxLength_) +
                                                " leaves no room for a sentence");
}

MandarinG2pwModel::~MandarinG2pwModel() = default;

// Throws when the model and the catalog do not fit; otherwise returns the input length the model
// states, or nullopt if it states no shape.
std::optional<int> MandarinG2pwModel::validate(const MLModel& model, int labelCount) {
    const auto& description = model.modelDescription();
    for (Feature input : inputs()) {
        std::string name(featureName(input));
        if (!description.inputDescriptionsByName.contains(name))
            throw InferenceError::signatureMismatch("missing input '" + name + "'");
    }
    auto probs = description.outputDescriptionsByName.find("probs");
    if (probs == description.outputDescriptionsByName.end())
        throw InferenceError::signatureMismatch("missing output 'probs'");
    const auto& probsShape = probs->second.multiArrayConstraint.shape;
    // The last dimension of probs holds one score per label. If the sizes differed, an index from
    // the catalog would point at another label's score. A model that gives no shape is let
    // through, which is why the readers of probs check their indices again.
    if (!probsShape.empty() && probsShape.back() != labelCount)
        throw InferenceError::signatureMismatch("model emits " + std::to_string(probsShape.back()) +
                                                " labels but POLYPHONIC_CHARS.txt defines " +
                                                std::to_string(labelCount));
    // find cannot fail here, as the loop above has already checked every input.
    const auto& idsShape = description.inputDescriptionsByName.find("input_ids")->second.multiArrayConstraint.shape;
    if (idsShape.empty()) return std::nullopt;
    return static_cast<int>(idsShape.back());
}

// Holds 1 for labels the character may take and 0 for the rest: candidates 2 and 5 out of 6 labels
// give 0, 0, 1, 0, 0, 1. Indices out of range are skipped, and a negative count gives an empty
// mask.
std::vector<float> MandarinG2pwModel::phonemeMask(const std::vector<int>& candidates, int labelCount) {
    std::vector<float> mask(static_cast<std::size_t>(std::max(labelCount, 0)), 0.0f);
    for (int candidate : candidates)
        if (candidate >= 0 && candidate < labelCount) mask[static_cast<std::size_t>(candidate)] = 1.0f;
    return mask;
}

// Scores one target as a batch of one. targetPosition is a position in the encoded tokens, not an
// index into chars. Returns the flattened scores, or throws missingOutput if the model gives no
// array for probs.
std::vector<float> MandarinG2pwModel::runOne(const SentenceInputs& sentence, const std::vector<float>& mask, int charId,
                                             int targetPosition) const {
    using platform::coreml::MLDictionaryFeatureProvider;
    auto maskArray = makeArray(mask, {1, static_cast<std::int64_t>(mask.size())}, MLMultiArrayDataType::float32);
    auto charArray = makeArray(std::vector<std::int32_t>{charId}, {1}, MLMultiArrayDataType::int32);
    auto positionArray = makeArray(std::vector<std::int32_t>{targetPosition}, {1}, MLMultiArrayDataType::int32);
    auto output = model_->prediction(MLDictionaryFeatureProvider({
        {"input_ids", sentence.inputIds},
        {"attention_mask", sentence.attentionMask},
        {"token_type_ids", sentence.tokenTypeIds},
        {"phoneme_mask", maskArray},
        {"char_ids", charArray},
        {"position_ids", positionArray},
    }));
    auto probs = output->featureValue("probs");
    if (!probs || !probs->multiArrayValue()) throw InferenceError::missingOutput("probs");
    return flatten(*probs->multiArrayValue());
}

std::map<int, std::string> MandarinG2pwModel::disambiguate(const std::vector<std::string>& chars,
                                                           const std::vector<int>& targets,
                                                           const std::map<int, std::vector<Syllable>>& dictReadings) {
    // Held for the whole call, so sentences from several threads are handled one after another.
    std::lock_guard lock(mutex_);
    std::map<int, std::string> picks;
    if (targets.empty()) return picks;

    auto encoded = tokenizer_.encode(chars, maxLength_);
    const std::vector<std::int64_t> shape = {1, static_cast<std::int64_t>(encoded.inputIds.size())};
    SentenceInputs sentence{makeArray(encoded.inputIds, shape, MLMultiArrayDataType::int32),
                            makeArray(encoded.attentionMask, shape, MLMultiArrayDataType::int32),
                            makeArray(encoded.tokenTypeIds, shape, MLMultiArrayDataType::int32)};
    const int labelCount = static_cast<int>(catalog_.labels.size());

    for (int target : targets) {
        // A target may lie beyond the characters the tokenizer gave a position for; it is skipped
        // before either vector is indexed.
        if (target < 0 || static_cast<std::size_t>(target) >= chars.size() ||
            static_cast<std::size_t>(target) >= encoded.tokenPositionForChar.size())
            continue;
        const std::string& character = chars[static_cast<std::size_t>(target)];
        const std::vector<int>* candidates = catalog_.candidates(character);
        if (!candidates || candidates->empty()) continue;
        auto charIndex = catalog_.charIndex.find(character);
        if (charIndex == catalog_.charIndex.end()) continue;

        std::optional<MainlandBins> bins;
        if (auto readings = dictReadings.find(target); readings != dictReadings.end() && !readings->second.empty()) {
            bins = MainlandBins::make(character, readings->second, catalog_);
            // The dictionary has readings, but the labels offer no real choice between them.
            // Skipping here saves a prediction and leaves the dictionary's reading in place.
            if (!bins) continue;
        }

        auto probs = runOne(sentence, phonemeMask(*candidates, labelCount), charIndex->second,
                            encoded.tokenPositionForChar[static_cast<std::size_t>(target)]);
        if (bins) {
            // An empty pick means the primary reading won or nothing could be scored, so no entry
            // is made.
            if (auto reading = bins->pick(probs)) picks[target] = *reading;
            continue;
        }
        int best = candidates->front();
        // Starting below every finite score lets the first one win, and the strict comparison
        // keeps the earlier candidate on a tie: scores 0.2, 0.5, 0.5 choose the second. NaN never
        // compares greater. If nothing can be scored, the first candidate stands.
        float bestScore = -std::numeric_limits<float>::infinity();
        for (int candidate : *candidates) {
            if (candidate < 0 || static_cast<std::size_t>(candidate) >= probs.size()) continue;
            if (probs[static_cast<std::size_t>(candidate)] > bestScore) {
                bestScore = probs[static_cast<std::size_t>(candidate)];
                best = candidate;
            }
        }
        if (auto label = catalog_.bopomofo(best)) picks[target] = *label;
    }
    return picks;
}

// Assigns each readable candidate label to a bin named after a reading. The first reading is the
// dictionary's default and names the primary bin. Returns nullopt when that reading cannot be
// encoded, the character has no candidates, or the bins leave nothing to decide.
std::optional<MandarinG2pwModel::MainlandBins>
MandarinG2pwModel::MainlandBins::make(const std::string& character, const std::vector<Syllable>& readings,
                                      const MandarinPolyphoneCatalog& catalog) {
    if (readings.empty()) return std::nullopt;
    auto primary = bopomofoOf(readings.front(), readings.front().tone);
    if (!primary) return std::nullopt;
    const std::vector<int>* candidates = catalog.candidates(character);
    if (!candidates) return std::nullopt;

    std::set<std::string> allowed;
    for (const Syllable& reading : readings)
        if (auto text = bopomofoOf(reading, reading.tone)) allowed.insert(*text);
    // Adds each reading with tone 5, the neutral tone. With de2 and dei3 in the dictionary, a
    // label for de5 then gets a bin of its own instead of counting towards de2.
    for (const Syllable& reading : readings)
        if (auto text = bopomofoOf(reading, 5)) allowed.insert(*text);

    MainlandBins bins;
    bins.primaryBin = *primary;
    const auto taiwan = taiwanReadings().find(character);
    bool matchesPrimary = false;
    for (int index : *candidates) {
        auto label = catalog.bopomofo(index);
        if (!label) continue;
        auto decoded = MandarinBopomofoMap::decode(*label);
        std::optional<std::string> normalised =
            decoded ? MandarinBopomofoMap::encode(decoded->base, decoded->tone, false) : std::nullopt;
        if (normalised && allowed.contains(*normalised)) {
            bins.binByLabel[index] = *normalised;
            // Plain assignment, so a label that matches directly replaces a mapped one stored
            // earlier for the same bin. The mapped branch uses try_emplace and never displaces a
            // direct label, which makes the result independent of label order.
            bins.readingByBin[*normalised] = *label;
        } else if (std::optional<std::string> mainland =
                       taiwan != taiwanReadings().end() && taiwan->second.contains(*label)
                           ? std::optional<std::string>(taiwan->second.at(*label))
                           : std::nullopt;
                   mainland && normalisedLabel(*mainland)) {
            std::string bin = *normalisedLabel(*mainland);
            bins.binByLabel[index] = bin;
            bins.readingByBin.try_emplace(bin, *mainland);
        } else {
            // A label that fits no reading counts for the default, so its score works against an
            // override.
            bins.binByLabel[index] = bins.primaryBin;
        }
        // Sharing the base syllable is enough, whatever the tone. Without such a label the primary
        // bin would hold nothing but leftovers, and its sum would say nothing about the first
        // reading.
        if ((normalised && *normalised == bins.primaryBin) || (decoded && decoded->base == readings.front().base))
            matchesPrimary = true;
    }
    std::set<std::string> distinct;
    for (const auto& entry : bins.binByLabel) distinct.insert(entry.second);
    // With a single bin every outcome is the same, so no prediction is needed.
    if (!matchesPrimary || distinct.size() < 2) return std::nullopt;
    return bins;
}

// Sums the scores per bin and returns the winner's label, or nullopt to keep the default. With de2
// at 0.3 and two dei3 labels at 0.25 and 0.2, dei3 wins with 0.45, though de2 has the highest
// single score.
std::optional<std::string> MandarinG2pwModel::MainlandBins::pick(const std::vector<float>& probs) const {
    // Ordered by key, so a tie goes to the smaller key.
    std::map<std::string, float> sums;
    for (const auto& [index, bin] : binByLabel) {
        if (index < 0 || static_cast<std::size_t>(index) >= probs.size()) continue;
        float probability = probs[static_cast<std::size_t>(index)];
        // One NaN would spoil the whole sum of its bin, and every later comparison with it would
        // be false.
        if (!std::isfinite(probability)) continue;
        sums[bin] += probability;
    }
    if (sums.empty()) return std::nullopt;
    auto winner = sums.begin();
    for (auto entry = sums.begin(); entry != sums.end(); ++entry)
        if (entry->second > winner->second) winner = entry;
    if (winner->first == primaryBin) return std::nullopt;
    auto reading = readingByBin.find(winner->first);
    if (reading == readingByBin.end()) return std::nullopt;
    return reading->second;
}

} // namespace korvane
