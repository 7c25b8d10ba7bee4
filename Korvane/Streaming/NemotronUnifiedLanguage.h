#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace korvane {

// The language prompts of the multilingual unified Nemotron model; `auto`
// lets the model choose.
enum class NemotronUnifiedLanguage {
    // "auto": the C++ keyword takes the name itself.
    auto_,
    bg,
    cs,
    da,
    de,
    el,
    en,
    es,
    et,
    fi,
    fr,
    hr,
    hu,
    it,
    lt,
    lv,
    mt,
    nl,
    pl,
    pt,
    ro,
    ru,
    sk,
    sl,
    sv,
    uk,
};

// In declaration order, `auto` first.
extern const std::array<NemotronUnifiedLanguage, 26> allNemotronUnifiedLanguages;

// The language code, "auto" for the automatic prompt.
std::string_view rawValue(NemotronUnifiedLanguage language);
// An exact, case-sensitive raw value.
std::optional<NemotronUnifiedLanguage> nemotronUnifiedLanguage(std::string_view rawValue);
// The id the encoder receives as its "prompt_id"; fixed per language, in no
// order of the codes.
std::int32_t promptId(NemotronUnifiedLanguage language);

} // namespace korvane
