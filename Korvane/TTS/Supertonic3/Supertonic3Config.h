#pragma once

#include "platform/foundation/JsonCoding.h"

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <tuple>

namespace korvane {

// The model configuration of "tts.json". Only these four numbers are read;
// every one of them is required, and other keys of the file are ignored.
// One latent frame covers baseChunkSize x chunkCompressFactor samples and
// the latent has latentDim x chunkCompressFactor channels.
struct Supertonic3Config {
    struct AEConfig {
        int sampleRate = 44100;
        int baseChunkSize = 512;

        static constexpr auto jsonFields() {
            using platform::foundation::jsonField;
            return std::tuple{jsonField("sample_rate", &AEConfig::sampleRate),
                              jsonField("base_chunk_size", &AEConfig::baseChunkSize)};
        }
        bool operator==(const AEConfig&) const = default;
    };

    struct TTLConfig {
        int chunkCompressFactor = 6;
        int latentDim = 24;

        static constexpr auto jsonFields() {
            using platform::foundation::jsonField;
            return std::tuple{jsonField("chunk_compress_factor", &TTLConfig::chunkCompressFactor),
                              jsonField("latent_dim", &TTLConfig::latentDim)};
        }
        bool operator==(const TTLConfig&) const = default;
    };

    AEConfig ae;
    TTLConfig ttl;

    // The built-in values, the same numbers as Supertonic3Constants.
    static const Supertonic3Config defaults;

    // Reads a "tts.json" document; throws JsonDecodingError when it is not
    // JSON, lacks one of the four numbers or holds one that is not positive.
    static Supertonic3Config decode(std::string_view json);
    // Reads the file; throws PosixError when it cannot be read, or as
    // `decode` does.
    static Supertonic3Config load(const std::filesystem::path& file);

    // Audio samples one latent frame stands for.
    std::int64_t samplesPerLatentFrame() const { return std::int64_t{ae.baseChunkSize} * ttl.chunkCompressFactor; }
    std::int64_t latentChannels() const { return std::int64_t{ttl.latentDim} * ttl.chunkCompressFactor; }

    static constexpr auto jsonFields() {
        using platform::foundation::jsonField;
        return std::tuple{jsonField("ae", &Supertonic3Config::ae), jsonField("ttl", &Supertonic3Config::ttl)};
    }
    bool operator==(const Supertonic3Config&) const = default;
};

} // namespace korvane
