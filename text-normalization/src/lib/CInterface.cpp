#include "text_normalization.h"

#include "custom_rules/CustomRules.h"
#include "fst/BuiltInGrammars.h"
#include "lib/SpokenToWritten.h"
#include "lib/WrittenToSpoken.h"
#include "platform/unicode/UnicodeText.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

// Each entry point checks its arguments, calls one engine operation and
// hands back a copy the caller owns. Nothing unwinds into the caller: a
// failure of any kind is answered with NULL, 0 or no effect.
namespace {

constexpr std::size_t defaultMaxSpanTokens = 16;

// The text of a C argument: nothing for NULL or a text that is not UTF-8.
std::optional<std::string_view> argument(const char* text) {
    if (!text) return std::nullopt;
    const std::string_view view(text);
    if (!platform::unicode::scalars(view)) return std::nullopt;
    return view;
}

// A copy with malloc, released by free: releasing never depends on what the
// caller did to the contents. A result holding a NUL has no C form.
char* owned(const std::string& result) {
    if (result.find('\0') != std::string::npos) return nullptr;
    char* copy = static_cast<char*>(std::malloc(result.size() + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, result.c_str(), result.size() + 1);
    return copy;
}

template <class Operation>
char* answer(const char* text, Operation operation) noexcept {
    try {
        const std::optional<std::string_view> view = argument(text);
        if (!view) return nullptr;
        return owned(operation(*view));
    } catch (...) {
        return nullptr;
    }
}

} // namespace

extern "C" {

char* nemo_normalize(const char* text) {
    return answer(text, [](std::string_view view) { return textnorm::normalizeInner(view); });
}

char* nemo_normalize_sentence(const char* text) {
    return answer(text, [](std::string_view view) {
        return textnorm::normalizeSentenceInner(view, defaultMaxSpanTokens, false, false);
    });
}

char* nemo_normalize_sentence_with_options(const char* text, int32_t aviation, uint32_t max_span_tokens,
                                           int32_t keep_lone_second) {
    const std::size_t span = max_span_tokens == 0 ? defaultMaxSpanTokens : max_span_tokens;
    return answer(text, [&](std::string_view view) {
        return textnorm::normalizeSentenceInner(view, span, aviation != 0, keep_lone_second != 0);
    });
}

char* nemo_tn_normalize(const char* text) {
    return answer(text, [](std::string_view view) { return textnorm::tnNormalize(view); });
}

char* nemo_tn_normalize_sentence(const char* text) {
    return answer(text, [](std::string_view view) {
        return textnorm::tnNormalizeSentenceWithMaxSpan(view, defaultMaxSpanTokens);
    });
}

char* nemo_tn_fst(const char* text, const char* language) {
    try {
        const std::optional<std::string_view> view = argument(text);
        const std::optional<std::string_view> code = argument(language);
        if (!view || !code) return nullptr;
        const std::optional<textnorm::FstLanguage> selected = textnorm::fstLanguageFromCode(*code);
        if (!selected) return nullptr;
        // Nothing when the language's grammars failed to load.
        const std::optional<std::string> result = textnorm::normalizeWithGrammars(*selected, *view);
        return result ? owned(*result) : nullptr;
    } catch (...) {
        return nullptr;
    }
}

void nemo_add_rule(const char* spoken, const char* written) {
    try {
        const std::optional<std::string_view> spokenForm = argument(spoken);
        const std::optional<std::string_view> writtenForm = argument(written);
        if (spokenForm && writtenForm) textnorm::custom_rules::addRule(*spokenForm, *writtenForm);
    } catch (...) {
    }
}

int32_t nemo_remove_rule(const char* spoken) {
    try {
        const std::optional<std::string_view> spokenForm = argument(spoken);
        return spokenForm && textnorm::custom_rules::removeRule(*spokenForm) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

void nemo_clear_rules(void) {
    try {
        textnorm::custom_rules::clearRules();
    } catch (...) {
    }
}

size_t nemo_rule_count(void) {
    try {
        return textnorm::custom_rules::ruleCount();
    } catch (...) {
        return 0;
    }
}

void nemo_free_string(char* text) {
    std::free(text);
}

const char* nemo_version(void) {
    static constexpr char version[] = TEXT_NORMALIZATION_VERSION;
    return version;
}

} // extern "C"
