/*
 * Loads a voice-style file in three stages: read the bytes, decode the JSON, then check both
 * declared shapes before flattening the nested arrays. Any standard exception from the first two
 * stages is rethrown as a load failure carrying the path, so callers handle one error type.
 */
#include "Korvane/TTS/Supertonic3/Supertonic3VoiceStyle.h"

#include "Korvane/Shared/ModelFileContents.h"
#include "Korvane/TTS/Supertonic3/Supertonic3Constants.h"
#include "Korvane/TTS/Supertonic3/Supertonic3Error.h"
#include "platform/foundation/JsonReader.h"

namespace korvane {

namespace {

std::vector<float> flattenedStyle(const Supertonic3VoiceStyleData::Component& component) {
    std::vector<float> values;
    // The shape has been checked, so its product is a small, sane capacity.
    std::int64_t capacity = 1;
    // For the text-to-latent style this is 1 * 50 * 256 = 12800. It only reserves memory; the
    // number of values returned follows the nested data, not the declared shape.
    for (std::int64_t size : component.dims) capacity *= size;
    values.reserve(static_cast<std::size_t>(capacity));
    // Rows are appended in order, so value c of row r lands at r * columns + c when all rows have
    // full length.
    for (const auto& plane : component.data)
        for (const auto& row : plane) values.insert(values.end(), row.begin(), row.end());
    return values;
}

} // namespace

Supertonic3VoiceStyle Supertonic3VoiceStyle::load(const std::filesystem::path& from) {
    std::string bytes;
    try {
        bytes = readModelFile(from, ModelFileLimits::configurationBytes);
    } catch (const std::exception& error) {
        throw Supertonic3Error::voiceStyleLoadFailed(from.string(), error.what());
    }
    Supertonic3VoiceStyleData data;
    try {
        data = platform::foundation::decodeJson<Supertonic3VoiceStyleData>(platform::foundation::parseJson(bytes));
    } catch (const std::exception& error) {
        // The prefix tells a file that was read but not understood from one that could not be
        // read.
        throw Supertonic3Error::voiceStyleLoadFailed(from.string(), std::string("decode: ") + error.what());
    }

    const std::vector<std::int64_t> ttlShape = {1, Supertonic3Constants::ttlStyleTokens,
                                                Supertonic3Constants::ttlStyleDim};
    const std::vector<std::int64_t> dpShape = {1, Supertonic3Constants::dpStyleTokens,
                                               Supertonic3Constants::dpStyleDim};
    // Must come before flattening, which multiplies the declared sizes without checking them.
    if (data.styleTtl.dims != ttlShape)
        throw Supertonic3Error::voiceStyleShapeMismatch("style_ttl", ttlShape, data.styleTtl.dims);
    if (data.styleDp.dims != dpShape)
        throw Supertonic3Error::voiceStyleShapeMismatch("style_dp", dpShape, data.styleDp.dims);

    return {from.stem().string(), flattenedStyle(data.styleTtl), data.styleTtl.dims, flattenedStyle(data.styleDp),
            data.styleDp.dims};
}

} // namespace korvane
