/*
 * Turns the locales reported by the platform, plus the codes from the Parakeet list, into one
 * sorted list of languages, and answers the picker's questions about it. Loading can run on a task
 * thread with a deadline, so a slow discovery does not hold the caller beyond it. Grouping into
 * sections and choosing the selected language both rest on the same suggestion rule, which tries
 * an exact identifier first and the bare language code second. Because that second step takes the
 * first match, the order of the list affects the results.
 */
#include "Velmora/Languages/AppleLanguageCatalog.h"

#include "Velmora/Languages/ParakeetV3LanguageCoverage.h"
#include "worker-protocol/ParakeetLanguageCode.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace velmora {

namespace {

using platform::foundation::Locale;

// The set removes duplicates and gives the ascending order that the union in makeLanguages
// requires.
std::set<std::string> identifiers(const std::vector<Locale>& locales) {
    std::set<std::string> result;
    for (const Locale& locale : locales) result.insert(locale.bcp47Identifier());
    return result;
}

// Returns the earliest entry in list order, as a pointer into the caller's vector that is valid
// only while that vector is unchanged.
const AppLanguage* firstWithLanguageCode(const std::vector<AppLanguage>& languages, std::string_view code) {
    auto found = std::find_if(languages.begin(), languages.end(),
                              [&](const AppLanguage& language) { return language.languageCode == code; });
    return found == languages.end() ? nullptr : &*found;
}

bool hasID(const std::vector<AppLanguage>& languages, std::string_view id) {
    return std::any_of(languages.begin(), languages.end(),
                       [&](const AppLanguage& language) { return language.id == id; });
}

} // namespace

std::vector<AppLanguage> AppleLanguageCatalog::load(const Locale& displayLocale, AppleLocaleDiscovery& discovery) {
    AppleLocaleSupportSnapshot snapshot = discovery.snapshot();
    return makeLanguages(snapshot.speechLocales, snapshot.dictationLocales, displayLocale);
}

// The display locale is captured by value because the task may still be running after this call
// has returned.
AppleLanguageLoadOutcome AppleLanguageCatalog::load(const Locale& displayLocale, double deadline,
                                                    platform::dispatch::TaskThreads& threads,
                                                    AppleLocaleDiscovery& discovery,
                                                    std::shared_ptr<platform::dispatch::Clock> clock) {
    // The discovery is process-wide and outlives every load that uses it.
    return firstResult(
        deadline, [displayLocale, &discovery] { return load(displayLocale, discovery); }, threads, std::move(clock));
}

// Runs the operation on a task thread and waits for it until the deadline, in seconds from now on
// the given clock. A failed operation is also reported as timed out, but at once and without using
// up the remaining time.
AppleLanguageLoadOutcome AppleLanguageCatalog::firstResult(double deadline,
                                                           std::function<std::vector<AppLanguage>()> operation,
                                                           platform::dispatch::TaskThreads& threads,
                                                           std::shared_ptr<platform::dispatch::Clock> clock) {
    // Shared with the operation's task, which may finish long after the
    // caller has stopped waiting.
    struct Stream {
        std::mutex lock;
        std::condition_variable changed;
        std::optional<AppleLanguageLoadOutcome> element;
        // Separate from the element, so that an operation that ended without a result can wake the
        // waiting caller too.
        bool finished = false;
    };
    auto stream = std::make_shared<Stream>();
    threads.start(platform::dispatch::TaskPriority::medium, [stream, operation = std::move(operation)] {
        std::optional<std::vector<AppLanguage>> languages;
        try {
            // Runs without the lock. The waiting caller must take the lock again to return, so
            // holding it here would let a slow operation delay the caller past the deadline.
            languages = operation();
        } catch (...) {
        }
        std::lock_guard guard(stream->lock);
        if (languages && !stream->element) {
            stream->element = AppleLanguageLoadOutcome::loaded(std::move(*languages));
        }
        // Set under the lock and also after an exception, so the waiting side cannot miss the
        // change between testing its condition and going to sleep.
        stream->finished = true;
        stream->changed.notify_all();
    });
    std::unique_lock lock(stream->lock);
    clock->waitUntil(lock, stream->changed, clock->uptime() + deadline, [&] { return stream->finished; });
    // The element decides, not the outcome of the wait, so a result stored just as the deadline
    // passes still counts. It is copied while the lock is held; anything stored later is ignored.
    if (stream->element) return *stream->element;
    return AppleLanguageLoadOutcome::timedOut();
}

std::vector<AppLanguage> AppleLanguageCatalog::makeLanguages(const std::vector<Locale>& speechLocales,
                                                             const std::vector<Locale>& dictationLocales,
                                                             const Locale& displayLocale) {
    const std::set<std::string> speech = identifiers(speechLocales);
    const std::set<std::string> dictation = identifiers(dictationLocales);
    std::vector<std::string> all;
    // Each identifier appears once even if both services report it: "de-DE" and "en-US" joined
    // with "en-US" and "fr-FR" give three entries.
    std::set_union(speech.begin(), speech.end(), dictation.begin(), dictation.end(), std::back_inserter(all));

    std::set<std::string> coveredCodes;
    for (const std::string& id : all) {
        std::string code = Locale(id).languageCode();
        if (!code.empty()) coveredCodes.insert(std::move(code));
    }
    // A bare code is added only if no platform locale has that language. With "en-US" present,
    // "en" is skipped, while "mt" is added if no Maltese locale was reported. Codes added here are
    // in neither platform set, so both support flags come out false below.
    for (ipc::ParakeetLanguageCode code : ipc::allParakeetLanguageCodes) {
        std::string raw(ipc::rawValue(code));
        if (!coveredCodes.contains(raw)) all.push_back(std::move(raw));
    }

    std::vector<AppLanguage> languages;
    languages.reserve(all.size());
    for (const std::string& id : all) {
        languages.push_back(AppLanguage::make(Locale(id), displayLocale, speech.contains(id), dictation.contains(id)));
    }
    // The list so far is in identifier order with the bare codes at the end; sorting puts it in
    // the order of the displayed names.
    sort(languages);
    return languages;
}

void AppleLanguageCatalog::sort(std::vector<AppLanguage>& languages) {
    const Locale order = Locale::current();
    std::stable_sort(languages.begin(), languages.end(), [&](const AppLanguage& lhs, const AppLanguage& rhs) {
        int byName = order.localizedStandardCompare(lhs.displayName, rhs.displayName);
        if (byName != 0) return byName < 0;
        // Entries with equal names are ordered by identifier, so their order does not depend on
        // how the list was put together.
        return order.localizedStandardCompare(lhs.id, rhs.id) < 0;
    });
}

std::set<std::string> AppleLanguageCatalog::suggestedLanguageIDs(const std::vector<AppLanguage>& languages,
                                                                 const std::vector<std::string>& preferredIdentifiers) {
    std::set<std::string> suggested;
    for (const std::string& preferred : preferredIdentifiers) {
        const std::string normalized = AppLanguage::normalizedIdentifier(preferred);
        // An exact match settles this preference. Otherwise the language code is tried: "de-CH"
        // without an entry of its own suggests the first entry whose code is "de". Two preferences
        // can lead to the same entry, which the set keeps once.
        if (hasID(languages, normalized)) {
            suggested.insert(normalized);
            continue;
        }
        const std::string code = Locale(normalized).languageCode();
        if (code.empty()) continue;
        if (const AppLanguage* match = firstWithLanguageCode(languages, code)) suggested.insert(match->id);
    }
    return suggested;
}

std::vector<AppLanguageSection>
AppleLanguageCatalog::makeSections(const std::vector<AppLanguage>& languages,
                                   const std::vector<std::string>& preferredIdentifiers) {
    const auto& parakeetCodes = ParakeetV3LanguageCoverage::languageCodes();
    std::vector<AppLanguage> selectable;
    for (const AppLanguage& language : languages) {
        // Keeps an entry if at least one recognizer covers it, and the automatic entry, which has
        // neither support flag.
        if (language.supportsSpeechTranscriber || language.supportsDictationTranscriber ||
            language.id == AppLanguage::automaticIdentifier || parakeetCodes.contains(language.languageCode)) {
            selectable.push_back(language);
        }
    }
    // Suggestions are computed from the filtered list. With the full list, a preference could
    // settle on an entry that is not offered, and its section would lack it.
    const std::set<std::string> suggested = suggestedLanguageIDs(selectable, preferredIdentifiers);
    AppLanguageSection preferred{"preferred", "Bevorzugte Systemsprachen", {}};
    AppLanguageSection rest{"languages", "Sprachen", {}};
    // Each entry goes into exactly one section and keeps its relative order. The identifier is
    // read before the entry is moved from.
    for (AppLanguage& language : selectable) {
        (suggested.contains(language.id) ? preferred : rest).languages.push_back(std::move(language));
    }
    std::vector<AppLanguageSection> sections;
    // Empty sections are left out, so the result holds between zero and two.
    if (!preferred.languages.empty()) sections.push_back(std::move(preferred));
    if (!rest.languages.empty()) sections.push_back(std::move(rest));
    return sections;
}

// Tries the remembered choice, then the system's preferred languages, then "en-US", then the first
// entry. Each result is the identifier of an entry in the list.
std::optional<std::string>
AppleLanguageCatalog::resolvedSelection(const std::optional<std::string>& persistedIdentifier,
                                        const std::vector<AppLanguage>& languages,
                                        const std::vector<std::string>& preferredIdentifiers) {
    // Without languages there is nothing to choose, and the last line below needs at least one
    // entry.
    if (languages.empty()) return std::nullopt;
    if (persistedIdentifier) {
        const std::string normalized = AppLanguage::normalizedIdentifier(*persistedIdentifier);
        if (hasID(languages, normalized)) return normalized;
        const std::string code = Locale(normalized).languageCode();
        if (!code.empty()) {
            // A remembered "en-GB" that is no longer listed moves to the first entry with code
            // "en" instead of losing the language.
            if (const AppLanguage* match = firstWithLanguageCode(languages, code)) return match->id;
        }
    }
    const std::set<std::string> suggested = suggestedLanguageIDs(languages, preferredIdentifiers);
    // Walking the list makes the first suggested entry in display order win, not the one the
    // system prefers most; the set of suggestions does not keep the order of preference.
    for (const AppLanguage& language : languages) {
        if (suggested.contains(language.id)) return language.id;
    }
    if (hasID(languages, "en-US")) return std::string("en-US");
    return languages.front().id;
}

} // namespace velmora
