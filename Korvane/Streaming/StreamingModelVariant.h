#pragma once

#include "Korvane/ModelHub/Repo.h"
#include "Korvane/Streaming/NemotronChunkSize.h"
#include "Korvane/Streaming/StreamingChunkSize.h"
#include "Korvane/Streaming/UnifiedConfig.h"
#include "platform/coreml/MLModelConfiguration.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

class StreamingAsrManager;

// The ready-made streaming configurations of the recognizers that share the
// streaming interface, and the factory that turns one into a recognizer.
// A plain value; equal and hashed by its raw value.
class StreamingModelVariant {
public:
    enum class Case : std::uint8_t {
        parakeetEou160ms,
        parakeetEou320ms,
        parakeetEou1280ms,
        nemotron2240ms,
        nemotron1120ms,
        nemotron560ms,
        parakeetUnified2080ms,
        parakeetUnified1120ms,
        parakeetUnified320ms,
        parakeetUnified640ms,
        parakeetUnifiedOffline15s,
    };

    enum class EngineFamily { parakeetEou, nemotron, parakeetUnified };

    static const StreamingModelVariant parakeetEou160ms;
    static const StreamingModelVariant parakeetEou320ms;
    static const StreamingModelVariant parakeetEou1280ms;
    static const StreamingModelVariant nemotron2240ms;
    static const StreamingModelVariant nemotron1120ms;
    static const StreamingModelVariant nemotron560ms;
    static const StreamingModelVariant parakeetUnified2080ms;
    static const StreamingModelVariant parakeetUnified1120ms;
    static const StreamingModelVariant parakeetUnified320ms;
    static const StreamingModelVariant parakeetUnified640ms;
    static const StreamingModelVariant parakeetUnifiedOffline15s;

    constexpr StreamingModelVariant(Case value) : case_(value) {}

    // In declaration order.
    static const std::array<StreamingModelVariant, 11>& allCases();
    // Exactly one of the eleven raw values: no other case, no blanks.
    static std::optional<StreamingModelVariant> fromRawValue(std::string_view rawValue);
    static std::string_view rawValue(EngineFamily family);
    static std::optional<EngineFamily> engineFamily(std::string_view rawValue);

    Case value() const { return case_; }
    std::string_view rawValue() const;
    std::string displayName() const;
    Repo repo() const;
    EngineFamily engineFamily() const;
    // Absent for the variants of the other families.
    std::optional<StreamingChunkSize> eouChunkSize() const;
    std::optional<NemotronChunkSize> nemotronChunkSize() const;
    // The four streaming unified variants' geometry; absent for the offline
    // one, which the factory still builds as a unified recognizer.
    std::optional<UnifiedConfig> unifiedConfig() const;

    // A recognizer for the variant, nothing loaded; without a configuration
    // a new default one.
    std::shared_ptr<StreamingAsrManager>
    createManager(std::optional<platform::coreml::MLModelConfiguration> configuration = std::nullopt) const;

    bool operator==(const StreamingModelVariant&) const = default;

private:
    Case case_;
};

inline constexpr StreamingModelVariant StreamingModelVariant::parakeetEou160ms{Case::parakeetEou160ms};
inline constexpr StreamingModelVariant StreamingModelVariant::parakeetEou320ms{Case::parakeetEou320ms};
inline constexpr StreamingModelVariant StreamingModelVariant::parakeetEou1280ms{Case::parakeetEou1280ms};
inline constexpr StreamingModelVariant StreamingModelVariant::nemotron2240ms{Case::nemotron2240ms};
inline constexpr StreamingModelVariant StreamingModelVariant::nemotron1120ms{Case::nemotron1120ms};
inline constexpr StreamingModelVariant StreamingModelVariant::nemotron560ms{Case::nemotron560ms};
inline constexpr StreamingModelVariant StreamingModelVariant::parakeetUnified2080ms{Case::parakeetUnified2080ms};
inline constexpr StreamingModelVariant StreamingModelVariant::parakeetUnified1120ms{Case::parakeetUnified1120ms};
inline constexpr StreamingModelVariant StreamingModelVariant::parakeetUnified320ms{Case::parakeetUnified320ms};
inline constexpr StreamingModelVariant StreamingModelVariant::parakeetUnified640ms{Case::parakeetUnified640ms};
inline constexpr StreamingModelVariant StreamingModelVariant::parakeetUnifiedOffline15s{
    Case::parakeetUnifiedOffline15s};

} // namespace korvane

template <>
struct std::hash<korvane::StreamingModelVariant> {
    std::size_t operator()(const korvane::StreamingModelVariant& variant) const noexcept {
        return std::hash<std::string_view>{}(variant.rawValue());
    }
};
