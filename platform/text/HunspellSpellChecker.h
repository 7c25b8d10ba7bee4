#pragma once

#include "platform/text/SpellChecker.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace platform::text {

// Hunspell dictionaries ("<language>.aff" beside "<language>.dic") found in
// a list of folders; the first folder that has a language wins. A
// dictionary is loaded on its first use and kept. Its operations serialise
// on one lock, since a Hunspell handle must not be used by two threads.
class HunspellSpellChecker final : public SpellChecker {
public:
    // The folder where Debian installs its Hunspell dictionaries.
    static constexpr std::string_view systemDictionaryFolder = "/usr/share/hunspell";

    explicit HunspellSpellChecker(std::vector<std::filesystem::path> folders = {
                                      std::filesystem::path(systemDictionaryFolder)});
    ~HunspellSpellChecker() override;

    std::vector<std::string> availableLanguages() override;
    bool containsMisspelling(std::string_view text, std::string_view language) override;

    struct Dictionary;

private:
    std::map<std::string, std::filesystem::path> dictionaryFilesLocked();
    Dictionary* dictionaryLocked(std::string_view language);

    std::mutex mutex_;
    std::vector<std::filesystem::path> folders_;
    std::map<std::string, std::unique_ptr<Dictionary>, std::less<>> loaded_;
};

} // namespace platform::text
