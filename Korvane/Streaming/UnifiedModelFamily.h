#pragma once

#include "Korvane/ModelHub/Repo.h"
#include "Korvane/ModelHub/UnifiedEncoderPrecision.h"
#include "Korvane/Streaming/NemotronUnifiedLanguage.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// The two transducer families split into an encoder, a one-step decoder and
// a one-step joint decision: English Parakeet, and multilingual Nemotron,
// whose encoder also takes a language prompt.
class UnifiedModelFamily {
public:
    static UnifiedModelFamily parakeetEnglish() { return UnifiedModelFamily(std::nullopt); }
    static UnifiedModelFamily nemotronMultilingual(NemotronUnifiedLanguage language) {
        return UnifiedModelFamily(language);
    }

    bool isNemotronMultilingual() const { return language_.has_value(); }
    // The multilingual family's prompt language; absent for Parakeet.
    const std::optional<NemotronUnifiedLanguage>& language() const { return language_; }

    std::string displayName() const;
    Repo repo() const;
    // The multilingual family's language prompt; Parakeet takes none.
    std::optional<std::int32_t> promptId() const;
    std::int64_t blankIdx() const;

    std::string offlineEncoderFile(UnifiedEncoderPrecision precision) const;
    // The suffix is inserted as given.
    std::string streamingEncoderFile(UnifiedEncoderPrecision precision, std::string_view contextSuffix) const;
    std::string decoderFile() const;
    std::string jointDecisionFile() const;
    std::string_view vocab() const { return "vocab.json"; }
    std::string_view metadata() const { return "metadata.json"; }

    bool operator==(const UnifiedModelFamily&) const = default;

private:
    explicit UnifiedModelFamily(std::optional<NemotronUnifiedLanguage> language) : language_(language) {}

    std::string_view filePrefix() const;

    std::optional<NemotronUnifiedLanguage> language_;
};

} // namespace korvane
