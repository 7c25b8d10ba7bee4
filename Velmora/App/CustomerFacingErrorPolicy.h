#pragma once

#include "Velmora/Localization/InterfaceLanguage.h"

#include <exception>
#include <filesystem>
#include <string>

namespace velmora {

// The one sentence the user reads about any failure: errors the user can act
// on get their own words, everything else a general apology, never a raw
// system message.
struct CustomerFacingErrorPolicy {
    static std::string message(std::exception_ptr error, InterfaceLanguage language);

    // What the user reads when the history cannot be kept in `folder`
    // (preparing it failed with `error`): a file standing where a folder is
    // needed and a folder the user may not create get their own words,
    // naming the folder; anything else the general line about the history
    // folder with `message`'s sentence.
    static std::string historyFolderMessage(std::exception_ptr error, const std::filesystem::path& folder,
                                            InterfaceLanguage language);

    // Why a dictation's recording could not be stored in the history kept
    // in `folder`: a file standing where a folder is needed in the words the
    // launch uses for it, anything else as `message` says it.
    static std::string recordingStorageMessage(std::exception_ptr error, const std::filesystem::path& folder,
                                               InterfaceLanguage language);
};

} // namespace velmora
