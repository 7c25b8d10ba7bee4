#include "platform/unicode/SpellOutFormatter.h"

#include <unicode/locid.h>
#include <unicode/rbnf.h>
#include <unicode/unistr.h>

#include <memory>
#include <mutex>

namespace platform::unicode::SpellOutFormatter {

namespace {

// One formatter for the whole process: building the rule set is costly and
// the formatter is only ever used to format. ICU does not promise that
// formatting from several threads at once is safe, so calls take a lock.
struct SharedFormatter {
    std::mutex lock;
    std::unique_ptr<icu::RuleBasedNumberFormat> formatter;

    SharedFormatter() {
        UErrorCode status = U_ZERO_ERROR;
        auto made =
            std::make_unique<icu::RuleBasedNumberFormat>(icu::URBNF_SPELLOUT, icu::Locale("en_US_POSIX"), status);
        if (U_FAILURE(status)) return;
        made->setMaximumFractionDigits(0);
        made->setRoundingMode(icu::NumberFormat::kRoundDown);
        formatter = std::move(made);
    }
};

SharedFormatter& shared() {
    static SharedFormatter instance;
    return instance;
}

} // namespace

std::optional<std::string> english(std::int64_t value) {
    auto& instance = shared();
    if (!instance.formatter) return std::nullopt;
    icu::UnicodeString words;
    {
        std::lock_guard guard(instance.lock);
        instance.formatter->format(static_cast<int64_t>(value), words);
    }
    if (words.isEmpty()) return std::nullopt;
    std::string text;
    words.toUTF8String(text);
    return text;
}

} // namespace platform::unicode::SpellOutFormatter
