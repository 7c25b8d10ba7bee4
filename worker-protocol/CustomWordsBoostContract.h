#pragma once

#include "worker-protocol/AutomaticLanguageIDModelDescriptor.h"
#include "worker-protocol/LanguageModelPins.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::ipc {

// What the application and the language worker's custom-words mode agree
// on: the one large whisper model the pass accepts, where it is fetched,
// the limits of a job, the decoder settings and the glossary prompt.
struct CustomWordsBoostContract {
    // Built once, on first use; its digest is lower-case.
    static const AutomaticLanguageIDModelDescriptor& model();
    // Revision of the model repository the file is fetched from.
    static constexpr std::string_view modelRepositoryRevision = LanguageModelPins::customWordsModelRepositoryRevision;

    // "https://<hub host>/<owner>/whisper.cpp/resolve/<revision>/<file>?download=true",
    // built from its parts; the host and the owner are deployment settings.
    static std::string downloadURL();

    static constexpr std::size_t maximumTermCount = 40;
    // In user-perceived characters.
    static constexpr std::size_t maximumTermLength = 80;
    static constexpr double maximumAudioSeconds = 300.0;
    static constexpr double maximumIdleSeconds = 3600.0;
    static constexpr std::int32_t beamSize = 5;
    static constexpr int maximumThreadCount = 8;

    // "Glossar: " + the terms joined with ", " in the given order + ".";
    // the terms are taken exactly as given.
    static std::string glossaryPrompt(const std::vector<std::string>& terms);

    // Non-empty, at most 80 characters, no white space or line break at
    // either end, and no control or format character anywhere.
    static bool isValidTerm(std::string_view term);

    // Two or three letters a-z, nothing else.
    static bool isValidLanguageCode(std::string_view code);
};

} // namespace velmora::ipc
