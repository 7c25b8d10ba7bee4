/*
 * Takes one fast transcript through a chain of checks, a worker call and two policy tests, and
 * hands back either the same result or a copy with new text, together with the decision that
 * explains it. The checks on the refiner's own settings, the engine and the model come first, then
 * the term selection and the language, so the worker is reached last. Each step that cannot go on
 * returns at once through one local helper. The small functions above it prepare the language
 * code, and `toString` names decisions for the log.
 */
#include "Velmora/CustomWords/CustomWordsBoostRefiner.h"

#include "Velmora/CustomWords/CustomWordsBoostEngine.h"
#include "Velmora/CustomWords/CustomWordsBoostResultPolicy.h"
#include "Velmora/CustomWords/CustomWordsBoostTermSelector.h"
#include "worker-protocol/CustomWordsBoostContract.h"

#include <algorithm>
#include <chrono>

namespace velmora {

namespace {

using Decision = CustomWordsBoostRefinement::Decision;
using Kind = Decision::Kind;

std::string lowerCasedASCII(std::string text) {
    // Bytes from 0x80 on pass through unchanged, so the parts of a multi-byte UTF-8 character are
    // not altered by the C locale. Taking the byte as unsigned also keeps `std::tolower` within
    // the range it is defined for.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
        return c < 0x80 ? static_cast<char>(std::tolower(c)) : static_cast<char>(c);
    });
    return text;
}

// The language of a locale identifier: its first non-empty piece.
std::optional<std::string> languageOfLocale(std::string identifier) {
    // Both separators become one, so "de_DE" and "de-DE" give "de". Leading separators are
    // skipped: "_DE" has an empty piece first and gives "DE". An empty identifier, or one of
    // separators alone, gives nothing.
    std::replace(identifier.begin(), identifier.end(), '_', '-');
    std::size_t start = 0;
    while (start < identifier.size()) {
        const auto dash = identifier.find('-', start);
        const auto end = dash == std::string::npos ? identifier.size() : dash;
        if (end > start) return identifier.substr(start, end - start);
        start = end + 1;
    }
    return std::nullopt;
}

} // namespace

std::string toString(const CustomWordsBoostRefinement::Decision& decision) {
    switch (decision.kind) {
    case Kind::unavailable:
        // An `unavailable` decision built without a reason still gets a readable name instead of
        // dereferencing an empty optional.
        return "unavailable(" +
               std::string(decision.reason ? toString(*decision.reason) : std::string_view("unknown")) + ")";
    case Kind::switchedOff:
        return "switchedOff";
    case Kind::otherEngine:
        return "otherEngine";
    case Kind::modelMissing:
        return "modelMissing";
    case Kind::noMatchingWords:
        return "noMatchingWords";
    case Kind::noLanguage:
        return "noLanguage";
    case Kind::applied:
        return "applied";
    case Kind::keptFastTranscript:
        return "keptFastTranscript";
    case Kind::noNewCustomWord:
        return "noNewCustomWord";
    }
    return "switchedOff";
}

CustomWordsBoostRefinement CustomWordsBoostRefiner::refine(const TranscriptionResult& result,
                                                           const std::filesystem::path& audioURL,
                                                           const std::string& localeIdentifier,
                                                           const std::vector<std::string>& vocabulary,
                                                           std::stop_token stop) const {
    // Every way out but the last goes through here. It copies the fast result as it came, so a
    // failed second pass cannot lose or alter text.
    const auto unchanged = [&](Decision decision, std::vector<std::string> terms = {}, double seconds = 0) {
        return CustomWordsBoostRefinement{result, decision, std::move(terms), seconds};
    };
    if (!isEnabled || !engine) return unchanged(Decision::of(Kind::switchedOff));
    if (result.engine != TranscriptionEngine::parakeetV3 && result.engine != TranscriptionEngine::parakeetUltra) {
        return unchanged(Decision::of(Kind::otherEngine));
    }
    // The function itself is tested first, because calling an empty `std::function` throws.
    if (!modelIsInstalled || !modelIsInstalled()) return unchanged(Decision::of(Kind::modelMissing));

    auto terms = CustomWordsBoostTermSelector::select(result.rawTranscript, vocabulary, maximumTerms);
    if (terms.empty()) return unchanged(Decision::of(Kind::noMatchingWords));

    std::optional<std::string> code;
    // An automatic decision takes precedence: once there is one, the locale is not consulted,
    // whatever the decision holds.
    if (result.automaticLanguageDecision) {
        code = result.automaticLanguageDecision->resolvedLanguageCode;
    } else {
        code = languageOfLocale(localeIdentifier);
    }
    // From here on the terms are known, so they go into the refinement even when the pass stops.
    if (!code) return unchanged(Decision::of(Kind::noLanguage), terms);
    *code = lowerCasedASCII(*code);
    if (!ipc::CustomWordsBoostContract::isValidLanguageCode(*code)) {
        return unchanged(Decision::of(Kind::noLanguage), terms);
    }

    const auto started = std::chrono::steady_clock::now();
    const auto outcome = engine->transcribe(audioURL, *code, terms, stop);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    // The outcome holds either a reason or a transcription, so past this return `transcription()`
    // is not null.
    if (const auto reason = outcome.unavailableReason()) {
        return unchanged(Decision::unavailable(*reason), terms, seconds);
    }
    const auto& text = outcome.transcription()->text;
    if (!CustomWordsBoostResultPolicy::accepts(text, result.rawTranscript)) {
        return unchanged(Decision::of(Kind::keptFastTranscript), terms, seconds);
    }
    if (!CustomWordsBoostResultPolicy::addsCustomWord(text, result.rawTranscript, terms)) {
        return unchanged(Decision::of(Kind::noNewCustomWord), terms, seconds);
    }
    // The new text replaces `rawTranscript` alone; the other fields keep what the fast pass put
    // there.
    auto refined = result;
    refined.rawTranscript = text;
    return {std::move(refined), Decision::of(Kind::applied), std::move(terms), seconds};
}

} // namespace velmora
