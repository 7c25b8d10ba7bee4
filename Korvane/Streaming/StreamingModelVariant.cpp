/*
 * Describes each ready-made streaming configuration from one constant table whose row number is
 * the numeric value of the case. Names, repository and family are plain lookups in that table,
 * while the chunk sizes and the unified geometry come from switches that give a value just for
 * their own family. Parsing a name walks the list of all cases and compares it with the same
 * table, so names are spelled in one place. The enum, the table and the list must therefore keep
 * the same order.
 */
#include "Korvane/Streaming/StreamingModelVariant.h"

#include "Korvane/Streaming/UnifiedModelFamily.h"

namespace korvane {

namespace {

using Case = StreamingModelVariant::Case;
using EngineFamily = StreamingModelVariant::EngineFamily;

// The views point at string literals, so a raw value handed out stays valid for the life of the
// program.
struct Entry {
    std::string_view rawValue;
    std::string_view displayName;
    Repo repo;
    EngineFamily family;
};

// By case, in declaration order.
constexpr std::array<Entry, 11> entries{{
    {"parakeet-eou-160ms", "Parakeet EOU 120M (160ms)", Repo::parakeetEou160, EngineFamily::parakeetEou},
    {"parakeet-eou-320ms", "Parakeet EOU 120M (320ms)", Repo::parakeetEou320, EngineFamily::parakeetEou},
    {"parakeet-eou-1280ms", "Parakeet EOU 120M (1280ms)", Repo::parakeetEou1280, EngineFamily::parakeetEou},
    {"nemotron-2240ms", "Nemotron 0.6B (2240ms)", Repo::nemotronStreaming2240, EngineFamily::nemotron},
    {"nemotron-1120ms", "Nemotron 0.6B (1120ms)", Repo::nemotronStreaming1120, EngineFamily::nemotron},
    {"nemotron-560ms", "Nemotron 0.6B (560ms)", Repo::nemotronStreaming560, EngineFamily::nemotron},
    {"parakeet-unified-2080ms", "Parakeet Unified 0.6B (2080ms)", Repo::parakeetUnified, EngineFamily::parakeetUnified},
    {"parakeet-unified-1120ms", "Parakeet Unified 0.6B (1120ms)", Repo::parakeetUnified, EngineFamily::parakeetUnified},
    {"parakeet-unified-320ms", "Parakeet Unified 0.6B (320ms)", Repo::parakeetUnified, EngineFamily::parakeetUnified},
    {"parakeet-unified-640ms", "Parakeet Unified 0.6B (640ms)", Repo::parakeetUnified, EngineFamily::parakeetUnified},
    {"parakeet-unified-offline-15s", "Parakeet Unified 0.6B (offline 15s batch)", Repo::parakeetUnified,
     EngineFamily::parakeetUnified},
}};

// The index is unchecked and relies on enumerators that count up from 0 without gaps:
// nemotron2240ms is 3 and picks the fourth row. A case inserted in the enum without a row at the
// same place would shift the answers of those after it.
const Entry& entryOf(Case value) {
    return entries[static_cast<std::size_t>(value)];
}

// Every unified variant shares everything but the chunk and look-ahead.
UnifiedConfig unifiedGeometry(std::int64_t chunkFrames, std::int64_t rightFrames) {
    return UnifiedConfig(70, chunkFrames, rightFrames, 16000, 1280, 128, 2, 640, 1024, 10, true,
                         UnifiedModelFamily::parakeetEnglish());
}

} // namespace

const std::array<StreamingModelVariant, 11>& StreamingModelVariant::allCases() {
    static const std::array<StreamingModelVariant, 11> cases{
        parakeetEou160ms,     parakeetEou320ms,     parakeetEou1280ms,        nemotron2240ms,
        nemotron1120ms,       nemotron560ms,        parakeetUnified2080ms,    parakeetUnified1120ms,
        parakeetUnified320ms, parakeetUnified640ms, parakeetUnifiedOffline15s};
    return cases;
}

std::optional<StreamingModelVariant> StreamingModelVariant::fromRawValue(std::string_view rawValue) {
    // The comparison is exact, so an empty or unknown name runs through the list and gives
    // nothing.
    for (const StreamingModelVariant variant : allCases())
        if (variant.rawValue() == rawValue) return variant;
    return std::nullopt;
}

std::string_view StreamingModelVariant::rawValue(EngineFamily family) {
    switch (family) {
    case EngineFamily::parakeetEou:
        return "parakeet-eou";
    case EngineFamily::nemotron:
        return "nemotron";
    case EngineFamily::parakeetUnified:
        return "parakeet-unified";
    }
    // Reached just by a value outside the three enumerators, such as one made by a cast.
    return {};
}

std::optional<StreamingModelVariant::EngineFamily> StreamingModelVariant::engineFamily(std::string_view rawValue) {
    // Searches through the forward mapping, so the two directions cannot disagree. A full variant
    // name such as "nemotron-560ms" is no family name and gives nothing.
    for (const EngineFamily family : {EngineFamily::parakeetEou, EngineFamily::nemotron, EngineFamily::parakeetUnified})
        if (StreamingModelVariant::rawValue(family) == rawValue) return family;
    return std::nullopt;
}

std::string_view StreamingModelVariant::rawValue() const {
    return entryOf(case_).rawValue;
}

std::string StreamingModelVariant::displayName() const {
    return std::string(entryOf(case_).displayName);
}

Repo StreamingModelVariant::repo() const {
    return entryOf(case_).repo;
}

StreamingModelVariant::EngineFamily StreamingModelVariant::engineFamily() const {
    return entryOf(case_).family;
}

std::optional<StreamingChunkSize> StreamingModelVariant::eouChunkSize() const {
    // createManager asks this, then nemotronChunkSize, then unifiedConfig, and takes the first
    // that answers. A new case left out of all three switches would end up as the offline batch
    // recognizer.
    switch (case_) {
    case Case::parakeetEou160ms:
        return StreamingChunkSize::ms160;
    case Case::parakeetEou320ms:
        return StreamingChunkSize::ms320;
    case Case::parakeetEou1280ms:
        return StreamingChunkSize::ms1280;
    default:
        return std::nullopt;
    }
}

std::optional<NemotronChunkSize> StreamingModelVariant::nemotronChunkSize() const {
    switch (case_) {
    case Case::nemotron2240ms:
        return NemotronChunkSize::ms2240;
    case Case::nemotron1120ms:
        return NemotronChunkSize::ms1120;
    case Case::nemotron560ms:
        return NemotronChunkSize::ms560;
    default:
        return std::nullopt;
    }
}

std::optional<UnifiedConfig> StreamingModelVariant::unifiedConfig() const {
    // In these four cases the two counts add up to the milliseconds of the name divided by 80: 13
    // + 13 = 26 for 2080, 7 + 7 = 14 for 1120, 2 + 2 = 4 for 320 and 7 + 1 = 8 for 640.
    switch (case_) {
    case Case::parakeetUnified2080ms:
        return unifiedGeometry(13, 13);
    case Case::parakeetUnified1120ms:
        return unifiedGeometry(7, 7);
    case Case::parakeetUnified320ms:
        return unifiedGeometry(2, 2);
    case Case::parakeetUnified640ms:
        return unifiedGeometry(7, 1);
    default:
        return std::nullopt;
    }
}

} // namespace korvane
