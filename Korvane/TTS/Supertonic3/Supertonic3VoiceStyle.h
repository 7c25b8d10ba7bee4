#pragma once

#include "platform/foundation/JsonCoding.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

namespace korvane {

// A voice-style file as written: the text-to-latent style and the duration
// style, each a three-level nested array of numbers with its shape. The
// element type text is kept but not used. Every key is required.
struct Supertonic3VoiceStyleData {
    struct Component {
        std::vector<std::vector<std::vector<float>>> data;
        std::vector<std::int64_t> dims;
        std::string type;

        static constexpr auto jsonFields() {
            using platform::foundation::jsonField;
            return std::tuple{jsonField("data", &Component::data), jsonField("dims", &Component::dims),
                              jsonField("type", &Component::type)};
        }
        bool operator==(const Component&) const = default;
    };

    Component styleTtl;
    Component styleDp;

    static constexpr auto jsonFields() {
        using platform::foundation::jsonField;
        return std::tuple{jsonField("style_ttl", &Supertonic3VoiceStyleData::styleTtl),
                          jsonField("style_dp", &Supertonic3VoiceStyleData::styleDp)};
    }
    bool operator==(const Supertonic3VoiceStyleData&) const = default;
};

// A voice style flattened for synthesis. Styles may also be built by hand;
// synthesis sends each part with a leading batch of one and checks that its
// value count fits the shape.
struct Supertonic3VoiceStyle {
    std::string name;
    std::vector<float> ttlValues;
    std::vector<std::int64_t> ttlDims;
    std::vector<float> dpValues;
    std::vector<std::int64_t> dpDims;

    // Reads a voice-style file: "style_ttl" must have the shape [1, 50, 256]
    // and "style_dp" [1, 8, 16] (tested in this order); the values are
    // flattened innermost first and not counted against the shape. The name
    // is the file name without its extension. Throws Supertonic3Error:
    // voiceStyleLoadFailed (unreadable, or "decode: ..." for a document of
    // the wrong shape) or voiceStyleShapeMismatch.
    static Supertonic3VoiceStyle load(const std::filesystem::path& from);

    bool operator==(const Supertonic3VoiceStyle&) const = default;
};

} // namespace korvane
