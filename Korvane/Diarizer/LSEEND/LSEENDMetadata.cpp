/*
 * Reads and writes the model's geometry as JSON and derives sizes from it. decode() first brings
 * the keys to one spelling, then fetches each field by its camel-case name, so the lookups need
 * not know about snake case. Failures on the way come out as JsonDecodingError. encode() writes
 * the same names, which decode() accepts unchanged.
 */
#include "Korvane/Diarizer/LSEEND/LSEENDMetadata.h"

#include "platform/foundation/JsonCodingError.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cmath>
#include <map>
#include <utility>

namespace korvane {

namespace {

using platform::foundation::JsonDecodingError;

// "conv_delay" becomes "convDelay": the first word stays as written, each
// later word gets an upper-case first letter and a lower-case rest. Leading
// and trailing underscores are kept; a key without inner underscores is
// taken as it is.
std::string camelCased(const std::string& key) {
    const auto first = key.find_first_not_of('_');
    // Nothing but underscores, or an empty key: there is no word to convert.
    if (first == std::string::npos) return key;
    const auto last = key.find_last_not_of('_');
    const std::string core = key.substr(first, last - first + 1);
    if (core.find('_') == std::string::npos) return key;
    // Traced for "_conv_delay_": the core is "conv_delay", the result starts as "_", grows to
    // "_convDelay" and gets its last underscore back at the end.
    std::string result = key.substr(0, first);
    bool firstWord = true;
    std::size_t start = 0;
    while (start <= core.size()) {
        // After the last word find() returns npos, which the minimum turns into the core's length;
        // start then passes that length and the loop ends.
        const auto end = std::min(core.find('_', start), core.size());
        std::string word = core.substr(start, end - start);
        // A doubled underscore yields an empty word, which is skipped: "enc__n_layers" and
        // "enc_n_layers" both become "encNLayers".
        if (!word.empty()) {
            if (!firstWord) {
                // The cast to unsigned char is required, since tolower and toupper are undefined
                // for negative char values.
                for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
            }
            result += word;
            firstWord = false;
        }
        start = end + 1;
    }
    return result + key.substr(last + 1);
}

// Whole numbers written as floats are accepted, so 8000.0 reads as 8000, while 0.5, a string or a
// missing key throws.
std::int64_t integerAt(const std::map<std::string, nlohmann::json>& keys, const char* name) {
    const auto found = keys.find(name);
    if (found == keys.end()) throw JsonDecodingError(std::string("No value associated with key ") + name + ".", name);
    const nlohmann::json& value = found->second;
    if (value.is_number_integer()) {
        // Checked before the conversion, because a larger unsigned value would otherwise wrap to a
        // negative one.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            throw JsonDecodingError("Number does not fit in Int64.", name);
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // The bound lies just below 2^63, about 9.223e18, which keeps the cast to a 64-bit integer
        // defined.
        if (std::trunc(number) == number && std::fabs(number) < 9.2e18) return static_cast<std::int64_t>(number);
        throw JsonDecodingError("Number does not fit in Int64.", name);
    }
    throw JsonDecodingError("Expected to decode Int64 but found another value instead.", name);
}

// Takes integers too, and narrows the parsed double to float.
float floatAt(const std::map<std::string, nlohmann::json>& keys, const char* name) {
    const auto found = keys.find(name);
    if (found == keys.end()) throw JsonDecodingError(std::string("No value associated with key ") + name + ".", name);
    if (!found->second.is_number())
        throw JsonDecodingError("Expected to decode Float but found another value instead.", name);
    return found->second.get<float>();
}

} // namespace

// Chunk 10, subsampling 10 and context 15 give 90 + 30 + 1 = 121. The feature provider's mel queue
// is sized to the same sum; changing one without the other makes its copy into the input throw.
std::int64_t LSEENDMetadata::melFrames() const {
    return (chunkSize - 1) * subsampling + 2 * contextSize + 1;
}

// A window of 200 gives 256, and one of 256 stays 256.
std::int64_t LSEENDMetadata::nFFT() const {
    if (winLength <= 0) return 0;
    std::int64_t size = 1;
    while (size < winLength) size *= 2;
    return size;
}

// Zero heads give 0 in place of a division by zero.
std::int64_t LSEENDMetadata::headDim() const {
    return nHeads == 0 ? 0 : nUnits / nHeads;
}

LSEENDMetadata LSEENDMetadata::decode(std::string_view json) {
    // Parsing without exceptions returns a discarded value for malformed text, so the caller sees
    // this module's error type and not the library's.
    const nlohmann::json document = nlohmann::json::parse(json, nullptr, false);
    if (document.is_discarded()) throw JsonDecodingError("The given data was not valid JSON.");
    if (!document.is_object())
        throw JsonDecodingError("Expected to decode Dictionary<String, Any> but found another value instead.");
    std::map<std::string, nlohmann::json> keys;
    // When both spellings of a key are present the later one wins. The library iterates object
    // keys in sorted order and "S" sorts before "_", so "chunk_size" overrides "chunkSize".
    for (const auto& [key, value] : document.items()) keys.insert_or_assign(camelCased(key), value);

    LSEENDMetadata metadata;
    metadata.chunkSize = integerAt(keys, "chunkSize");
    metadata.frameDurationSeconds = floatAt(keys, "frameDurationSeconds");
    const std::pair<const char*, std::int64_t*> integers[] = {
        {"maxSpeakers", &metadata.maxSpeakers}, {"sampleRate", &metadata.sampleRate},
        {"maxNspks", &metadata.maxNspks},       {"hopLength", &metadata.hopLength},
        {"winLength", &metadata.winLength},     {"nMels", &metadata.nMels},
        {"contextSize", &metadata.contextSize}, {"subsampling", &metadata.subsampling},
        {"convDelay", &metadata.convDelay},     {"nUnits", &metadata.nUnits},
        {"nHeads", &metadata.nHeads},           {"encNLayers", &metadata.encNLayers},
        {"decNLayers", &metadata.decNLayers},   {"convKernelSize", &metadata.convKernelSize},
    };
    // Stops at the first field that is missing or malformed, in the order of the table.
    for (const auto& [name, field] : integers) *field = integerAt(keys, name);
    return metadata;
}

std::string LSEENDMetadata::encode() const {
    // The ordered variant keeps the fields in the order written here; the default one would sort
    // them.
    nlohmann::ordered_json json;
    json["chunkSize"] = chunkSize;
    // The float is widened to double, so 0.1f is written as 0.10000000149011612, which narrows
    // back to the same float in decode().
    json["frameDurationSeconds"] = frameDurationSeconds;
    json["maxSpeakers"] = maxSpeakers;
    json["sampleRate"] = sampleRate;
    json["maxNspks"] = maxNspks;
    json["hopLength"] = hopLength;
    json["winLength"] = winLength;
    json["nMels"] = nMels;
    json["contextSize"] = contextSize;
    json["subsampling"] = subsampling;
    json["convDelay"] = convDelay;
    json["nUnits"] = nUnits;
    json["nHeads"] = nHeads;
    json["encNLayers"] = encNLayers;
    json["decNLayers"] = decNLayers;
    json["convKernelSize"] = convKernelSize;
    return json.dump();
}

} // namespace korvane
