/*
 * Determines which model outputs carry each layer's cache and position, so that predictions can be
 * read back by name. For models with converter-made names, discover groups the outputs by exact
 * shape, sorts the per-layer lists by the numbers in the names and then checks the counts, since a
 * list index serves as the layer number. For the fixed names, aneKeys fills the same structure
 * without looking at a model. The two number parsers return nothing for a name they cannot read,
 * which sorts it last instead of failing.
 */
#include "Korvane/TTS/PocketTTS/PocketTtsLayerKeys.h"

#include "platform/unicode/UnicodeText.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace korvane {

using platform::coreml::MLFeatureType;

namespace {

// Shapes are compared exactly, so a model converted with a cache length other than 512 yields no
// caches and ends in shapeMismatch. The layout matches the stacked caches the synthesizer builds,
// and the two have to change together.
const std::vector<std::int64_t> cacheShape = {2, 1, 512, 16, 64};
const std::vector<std::int64_t> positionShape = {1};
const std::vector<std::int64_t> transformerShape = {1, 1, 1024};
const std::vector<std::int64_t> eosShape = {1, 1, 1};

// Orders names by a numeric key, names without one last; ties by name.
template <class Key>
void sortByKey(std::vector<std::string>& names, Key key) {
    // The largest 64-bit value stands in for a missing number, which puts those names at the end.
    // Falling back to the name on equal keys makes the order independent of the input order.
    constexpr auto none = std::numeric_limits<std::int64_t>::max();
    std::stable_sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
        auto ka = key(a).value_or(none);
        auto kb = key(b).value_or(none);
        if (ka != kb) return ka < kb;
        return a < b;
    });
}

std::string flag(bool value) {
    return value ? "true" : "false";
}

} // namespace

PocketTtsLayerKeys::DiscoveryError PocketTtsLayerKeys::DiscoveryError::shapeMismatch(std::string modelName,
                                                                                     std::int64_t expectedLayers,
                                                                                     std::int64_t actualCaches) {
    return DiscoveryError(Kind::shapeMismatch, "PocketTTS layer-key discovery on " + modelName + ": expected " +
                                                   std::to_string(expectedLayers) + " cache outputs, found " +
                                                   std::to_string(actualCaches));
}

PocketTtsLayerKeys::DiscoveryError PocketTtsLayerKeys::DiscoveryError::positionMismatch(std::string modelName,
                                                                                        std::int64_t cacheCount,
                                                                                        std::int64_t positionCount) {
    return DiscoveryError(Kind::positionMismatch, "PocketTTS layer-key discovery on " + modelName + ": " +
                                                      std::to_string(cacheCount) + " cache outputs but " +
                                                      std::to_string(positionCount) + " position outputs");
}

PocketTtsLayerKeys::DiscoveryError PocketTtsLayerKeys::DiscoveryError::missingFlowLMOutputs(std::string modelName,
                                                                                            bool hasTransformer,
                                                                                            bool hasEos) {
    return DiscoveryError(Kind::missingFlowLMOutputs, "PocketTTS " + modelName + " missing flowlm outputs (transformer=" +
                                                          flag(hasTransformer) + ", eos=" + flag(hasEos) + ")");
}

PocketTtsLayerKeys PocketTtsLayerKeys::discover(const platform::coreml::MLModelDescription& description,
                                                ModelKind kind, std::int64_t expectedLayers,
                                                const std::string& modelName) {
    std::vector<std::string> caches;
    std::vector<std::string> positions;
    std::optional<std::string> transformer;
    std::optional<std::string> eos;
    for (const auto& [name, feature] : description.outputDescriptionsByName) {
        // Outputs that are not arrays, or whose shape matches none of the four, are passed over
        // without an error.
        if (feature.type != MLFeatureType::multiArray) continue;
        const auto& shape = feature.multiArrayConstraint.shape;
        if (shape == cacheShape) caches.push_back(name);
        else if (shape == positionShape) positions.push_back(name);
        // The models have one of each; the first by name is kept.
        else if (shape == transformerShape && !transformer) transformer = name;
        else if (shape == eosShape && !eos) eos = name;
    }
    // Sorting by text would put "new_cache_11_x" before "new_cache_3_x". By number they give layer
    // indices 5 and 1 and come out in layer order.
    sortByKey(caches, [](const std::string& name) { return cacheLayerIndex(name); });
    sortByKey(positions, [](const std::string& name) { return trailingNumber(name); });

    if (static_cast<std::int64_t>(caches.size()) != expectedLayers)
        throw DiscoveryError::shapeMismatch(modelName, expectedLayers, static_cast<std::int64_t>(caches.size()));
    // The cache count is known to equal expectedLayers by now, so that value is passed as the
    // cache count in the message.
    if (static_cast<std::int64_t>(positions.size()) != expectedLayers)
        throw DiscoveryError::positionMismatch(modelName, expectedLayers, static_cast<std::int64_t>(positions.size()));

    PocketTtsLayerKeys keys;
    keys.cacheKeys = std::move(caches);
    keys.positionKeys = std::move(positions);
    if (kind == ModelKind::flowLM) {
        // Only a flow LM needs these two outputs. For a conditioner both fields stay empty, even
        // if an output happened to have a matching shape.
        if (!transformer || !eos)
            throw DiscoveryError::missingFlowLMOutputs(modelName, transformer.has_value(), eos.has_value());
        keys.transformerOut = std::move(transformer);
        keys.eosLogit = std::move(eos);
    }
    return keys;
}

PocketTtsLayerKeys PocketTtsLayerKeys::aneKeys(std::int64_t layers, ModelKind kind) {
    PocketTtsLayerKeys keys;
    // The list is created even for zero layers, because its presence is what tells
    // extractCacheOutputs that values come as separate outputs.
    keys.vCacheKeys.emplace();
    for (std::int64_t n = 0; n < layers; ++n) {
        std::string index = std::to_string(n);
        keys.cacheKeys.push_back("new_k_cache" + index);
        keys.vCacheKeys->push_back("new_v_cache" + index);
        keys.positionKeys.push_back("new_position" + index);
    }
    if (kind == ModelKind::flowLM) {
        keys.transformerOut = "transformer_out";
        keys.eosLogit = "is_eos";
    }
    return keys;
}

// Walks back from the end over numeric characters and reads what it passed: "new_position12" gives
// 12 and "x007" gives 7. The name is split into Unicode scalars first, so a numeral that takes
// several bytes is seen as one character.
std::optional<std::int64_t> PocketTtsLayerKeys::trailingNumber(std::string_view name) {
    std::u32string scalars = platform::unicode::unicodeScalars(name);
    std::size_t start = scalars.size();
    while (start > 0 && platform::unicode::hasNumericType(scalars[start - 1])) --start;
    if (start == scalars.size()) return std::nullopt;
    std::string digits;
    for (std::size_t i = start; i < scalars.size(); ++i) {
        // Other numerals ("²", "٣") end the number but cannot be read as one.
        if (scalars[i] < U'0' || scalars[i] > U'9') return std::nullopt;
        digits.push_back(static_cast<char>(scalars[i]));
    }
    std::int64_t value = 0;
    auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A run of digits too large for 64 bits is reported through ec and yields nothing, not a
    // wrapped value.
    if (parsed.ec != std::errc() || parsed.ptr != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// Reads the number between "new_cache_" and the next underscore and turns it into a layer index:
// "new_cache_5_x" gives (5 - 1) / 2 = 2. The closing underscore is required, so "new_cache_5"
// yields nothing.
std::optional<std::int64_t> PocketTtsLayerKeys::cacheLayerIndex(std::string_view name) {
    constexpr std::string_view prefix = "new_cache_";
    if (!name.starts_with(prefix)) return std::nullopt;
    std::string_view rest = name.substr(prefix.size());
    auto underscore = rest.find('_');
    if (underscore == std::string_view::npos) return std::nullopt;
    std::string_view number = rest.substr(0, underscore);
    // One leading sign is accepted, as the converter's reader does.
    bool negative = false;
    if (!number.empty() && (number.front() == '+' || number.front() == '-')) {
        negative = number.front() == '-';
        number.remove_prefix(1);
    }
    // from_chars accepts a minus sign of its own, so without this test "--5" would pass as a
    // number after one sign had been removed.
    if (number.empty() || number.front() < '0' || number.front() > '9') return std::nullopt;
    std::int64_t value = 0;
    auto parsed = std::from_chars(number.data(), number.data() + number.size(), value);
    // The end pointer must reach the end of the text; otherwise "5a" would be read as 5.
    if (parsed.ec != std::errc() || parsed.ptr != number.data() + number.size()) return std::nullopt;
    // The parsed value is never negative at this point, so changing its sign cannot overflow.
    if (negative) value = -value;
    // The converter numbers two tensors per layer, from 1.
    return (value - 1) / 2;
}

} // namespace korvane
