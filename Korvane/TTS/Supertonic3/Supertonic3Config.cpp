#include "Korvane/TTS/Supertonic3/Supertonic3Config.h"

#include "Korvane/Shared/ModelFileContents.h"
#include "Korvane/TTS/Supertonic3/Supertonic3Constants.h"
#include "platform/foundation/JsonReader.h"

#include <utility>

namespace korvane {

const Supertonic3Config Supertonic3Config::defaults = {
    {Supertonic3Constants::sampleRate, Supertonic3Constants::baseChunkSize},
    {Supertonic3Constants::chunkCompressFactor, Supertonic3Constants::latentDim},
};

Supertonic3Config Supertonic3Config::decode(std::string_view json) {
    auto config = platform::foundation::decodeJson<Supertonic3Config>(platform::foundation::parseJson(json));
    // Latent lengths are divided by the frame size and arrays are sized by
    // these numbers, so a file with a zero or negative one is as unusable
    // as a malformed one.
    const std::pair<int, const char*> numbers[] = {{config.ae.sampleRate, "ae.sample_rate"},
                                                   {config.ae.baseChunkSize, "ae.base_chunk_size"},
                                                   {config.ttl.chunkCompressFactor, "ttl.chunk_compress_factor"},
                                                   {config.ttl.latentDim, "ttl.latent_dim"}};
    for (const auto& [value, path] : numbers)
        if (value <= 0) throw platform::foundation::JsonDecodingError("The number must be positive.", path);
    return config;
}

Supertonic3Config Supertonic3Config::load(const std::filesystem::path& file) {
    return decode(readModelFile(file, ModelFileLimits::configurationBytes));
}

} // namespace korvane
