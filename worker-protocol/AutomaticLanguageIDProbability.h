#pragma once

#include "platform/foundation/JsonCoding.h"

#include <string>
#include <tuple>
#include <vector>

namespace velmora::ipc {

// One candidate language and how probable it is.
struct AutomaticLanguageIDProbability {
    // As the whisper library names languages: two or three lower-case letters.
    std::string languageCode;
    double probability = 0;

    AutomaticLanguageIDProbability() = default;
    // Lower-cases the code; decoding keeps it as written.
    AutomaticLanguageIDProbability(std::string languageCode, double probability);

    // A code of two or three letters a-z and a finite probability in [0, 1].
    bool isValid() const;

    bool operator==(const AutomaticLanguageIDProbability&) const = default;

    static constexpr auto jsonFields() {
        using platform::foundation::jsonField;
        return std::tuple{
            jsonField("languageCode", &AutomaticLanguageIDProbability::languageCode),
            jsonField("probability", &AutomaticLanguageIDProbability::probability),
        };
    }

    // Whether every entry is valid and no entry is more probable than the
    // one before it (equal neighbours are fine).
    static bool isValidRanking(const std::vector<AutomaticLanguageIDProbability>& ranking);
};

} // namespace velmora::ipc
