/*
 * Answers questions about a model version by looking it up in one constant table. Each public
 * function goes through properties, which uses the enum value as the row index, so the rows must
 * stand in the same order as the cases of AsrModelVersion.
 */
#include "Korvane/ASR/AsrModelVersion.h"

namespace korvane {

namespace {

// One table row. The initializers are positional, so a new field must be added at the same place
// in each row. A row left out at the end would still compile and read as zeros and false.
struct Properties {
    bool isV3Family;
    int decoderLayers;
    int blankId;
    int encoderHiddenSize;
    bool hasFusedEncoder;
    Repo repo;
    std::optional<std::string_view> displayName;
};

// clang-format off
constexpr std::array<Properties, allAsrModelVersions.size()> table = {{
    {false, 2, 1024, 1024, false, Repo::parakeetV2,         std::nullopt},
    {true,  2, 8192, 1024, false, Repo::parakeetV3,         std::nullopt},
    {true,  2, 8192, 1024, false, Repo::parakeetRedux,      "Parakeet Redux"},
    {true,  2, 8192, 1024, false, Repo::parakeetUltra,      std::nullopt},
    {true,  2, 8192, 1024, false, Repo::vireon2,            "Vireon-2"},
    {true,  2, 8192, 1024, false, Repo::vireon25,           "Vireon-2.5"},
    {true,  2, 8192, 1024, false, Repo::tamsel3,            "Tamsel 3.0"},
    {true,  2, 8192, 1024, false, Repo::tamsel3Clean,       "Tamsel 3.0 Clean"},
    {false, 1, 1024, 512,  true,  Repo::parakeetTdtCtc110m, std::nullopt},
    {false, 2, 3072, 1024, false, Repo::parakeetJa,         std::nullopt},
}};
// clang-format on

const Properties& properties(AsrModelVersion version) {
    // tdtJa has the value 9 and so reads the last row, with blank id 3072. A value outside the
    // table throws std::out_of_range.
    return table.at(static_cast<std::size_t>(version));
}

} // namespace

bool isV3Family(AsrModelVersion version) {
    return properties(version).isV3Family;
}

int decoderLayers(AsrModelVersion version) {
    return properties(version).decoderLayers;
}

int blankId(AsrModelVersion version) {
    return properties(version).blankId;
}

int encoderHiddenSize(AsrModelVersion version) {
    return properties(version).encoderHiddenSize;
}

bool hasFusedEncoder(AsrModelVersion version) {
    return properties(version).hasFusedEncoder;
}

Repo repo(AsrModelVersion version) {
    return properties(version).repo;
}

std::string_view folderName(AsrModelVersion version) {
    // The argument is a Repo, so this picks the overload for repositories and does not call
    // itself.
    return folderName(repo(version));
}

std::optional<std::string_view> displayName(AsrModelVersion version) {
    return properties(version).displayName;
}

} // namespace korvane
