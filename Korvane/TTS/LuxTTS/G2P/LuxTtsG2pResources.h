#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace korvane {

// Where the shipped LuxTTS G2P resources are: the folder
// "Korvane_LuxTtsG2pResources.bundle" with the raw-DEFLATE lexicon and the
// auxiliary JSON. It is looked for, in this order, in the program's resource
// folder ("share/velmora" beside the executable's folder), in the speech
// package's resource folder ("share/korvane" there) and in the executable's
// own folder; the first that is a folder is taken.
struct LuxTtsG2pResources {
    LuxTtsG2pResources() = delete;

    static constexpr std::string_view bundleName = "Korvane_LuxTtsG2pResources.bundle";
    static constexpr std::string_view lexiconFile = "luxtts_en_us_lexicon.tsv.gz";
    static constexpr std::string_view auxFile = "luxtts_en_us_g2p_aux.json";

    // The bundle folders looked at for a program at `executable`, in order.
    static std::vector<std::filesystem::path> candidateBundles(const std::filesystem::path& executable);
    // The bundle of the running program, or of the program at `executable`.
    static std::optional<std::filesystem::path> bundle();
    static std::optional<std::filesystem::path> bundle(const std::filesystem::path& executable);

    struct Files {
        std::filesystem::path lexicon;
        std::filesystem::path aux;
    };
    // Both resources of a bundle, or nothing when either is missing.
    static std::optional<Files> files(const std::filesystem::path& bundle);
};

} // namespace korvane
