#pragma once

#include "platform/text/SpellChecker.h"

#include <mutex>
#include <string>
#include <vector>

namespace platform::text::testing {

// Passes every question on to another checker (the shared Hunspell one by
// default) and records the spellings it was asked to check, so that a test
// sees how often and with what the spell checker is consulted.
class CountingSpellChecker final : public SpellChecker {
public:
    explicit CountingSpellChecker(SpellChecker& inner = sharedSpellChecker()) : inner_(inner) {}

    std::vector<std::string> availableLanguages() override { return inner_.availableLanguages(); }

    bool containsMisspelling(std::string_view text, std::string_view language) override {
        {
            std::lock_guard lock(mutex_);
            checkedSpellings.emplace_back(text);
            checkedLanguages.emplace_back(language);
        }
        return inner_.containsMisspelling(text, language);
    }

    std::size_t checkCount() {
        std::lock_guard lock(mutex_);
        return checkedSpellings.size();
    }

    std::vector<std::string> checkedSpellings;
    std::vector<std::string> checkedLanguages;

private:
    SpellChecker& inner_;
    std::mutex mutex_;
};

} // namespace platform::text::testing
