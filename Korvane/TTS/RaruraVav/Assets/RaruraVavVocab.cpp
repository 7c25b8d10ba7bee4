/*
 * Reads a JSON table from phoneme characters to ids and turns phoneme text into the id sequence
 * for the model. Loading is lenient with single members but throws when the file is missing or its
 * top level is not an object. Encoding looks up one Unicode scalar at a time in the loaded map,
 * which it does not change.
 */
#include "Korvane/TTS/RaruraVav/Assets/RaruraVavVocab.h"

#include "Korvane/Shared/ModelFileContents.h"
#include "Korvane/TTS/RaruraVav/RaruraVavConstants.h"
#include "Korvane/TTS/RaruraVav/RaruraVavError.h"
#include "platform/foundation/JsonReader.h"
#include "platform/foundation/JsonValue.h"
#include "platform/unicode/UnicodeText.h"

#include <cmath>
#include <limits>
#include <optional>

namespace korvane {

namespace {

using platform::foundation::JsonValue;

// An integral id in the 32-bit signed range; ids outside it are skipped like
// any other unusable member rather than wrapped into a wrong id.
std::optional<std::int32_t> integralId(const JsonValue& value) {
    constexpr auto low = std::numeric_limits<std::int32_t>::min();
    constexpr auto high = std::numeric_limits<std::int32_t>::max();
    if (const auto* signedValue = value.asSignedInteger()) {
        if (*signedValue < low || *signedValue > high) return std::nullopt;
        return static_cast<std::int32_t>(*signedValue);
    }
    if (const auto* unsignedValue = value.asUnsignedInteger()) {
        // An unsigned value needs only the upper bound.
        if (*unsignedValue > static_cast<std::uint64_t>(high)) return std::nullopt;
        return static_cast<std::int32_t>(*unsignedValue);
    }
    if (const auto* doubleValue = value.asDouble()) {
        // A whole number written as a real is accepted: 12.0 gives 12, while 12.5 is refused.
        if (!std::isfinite(*doubleValue) || std::trunc(*doubleValue) != *doubleValue) return std::nullopt;
        // Must come before the cast, since converting an out-of-range double to an integer is
        // undefined behaviour.
        if (*doubleValue < low || *doubleValue > high) return std::nullopt;
        return static_cast<std::int32_t>(*doubleValue);
    }
    return std::nullopt;
}

} // namespace

RaruraVavVocab RaruraVavVocab::load(const std::filesystem::path& location) {
    if (!std::filesystem::exists(location)) throw RaruraVavError::vocabMissing(location);
    const std::string bytes = readModelFile(location, ModelFileLimits::vocabularyBytes);
    const JsonValue root = platform::foundation::parseJson(bytes);
    const JsonValue::Object* object = root.asObject();
    if (object == nullptr) throw RaruraVavError::vocabParseFailed(location, "expected top-level JSON object");
    Map map;
    for (const auto& [name, value] : *object) {
        if (name.empty() || platform::unicode::graphemeClusterCount(name) != 1) continue;
        if (const auto id = integralId(value)) map[name] = *id;
    }
    return RaruraVavVocab(std::move(map));
}

std::size_t RaruraVavVocab::phonemeLength(std::string_view phonemes) {
    return platform::unicode::unicodeScalars(phonemes).size();
}

std::vector<std::int32_t> RaruraVavVocab::encode(std::string_view phonemes) const {
    const std::u32string scalars = platform::unicode::unicodeScalars(phonemes);
    // Counts the scalars before any lookup, so unknown ones use up the limit too.
    if (scalars.size() > static_cast<std::size_t>(RaruraVavConstants::maxPhonemeLength))
        throw RaruraVavError::phonemeSequenceTooLong(static_cast<long long>(scalars.size()));
    std::vector<std::int32_t> ids;
    // Room for every scalar plus the two framing ids. Three scalars of which one is unknown give
    // four ids, and empty text gives just the frame.
    ids.reserve(scalars.size() + 2);
    ids.push_back(RaruraVavConstants::bosTokenId);
    for (const char32_t scalar : scalars) {
        const auto found = map_.find(platform::unicode::fromScalars(std::u32string_view(&scalar, 1)));
        if (found != map_.end()) ids.push_back(found->second);
    }
    ids.push_back(RaruraVavConstants::eosTokenId);
    return ids;
}

} // namespace korvane
