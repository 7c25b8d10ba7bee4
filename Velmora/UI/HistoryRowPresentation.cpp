/*
 * Turns a stored session's metadata into what one history row shows and offers, and formats
 * relative times. make() looks for a transcript first; without one it falls back to the saved
 * recording, then to a row with no data. The caller passes in the audio verdict and the finished
 * time text. HistoryRowTimestampFormatter::string() produces such time texts from formatters kept
 * in one process-wide cache behind a lock.
 */
#include "Velmora/UI/HistoryRowPresentation.h"

#include "Velmora/Domain/NonEmptyText.h"
#include "Velmora/Domain/RecoveryDetailPresentation.h"
#include "Velmora/Localization/L10n.h"
#include "platform/unicode/RelativeDateTimeFormatter.h"
#include "platform/unicode/UnicodeText.h"

#include <map>
#include <memory>

namespace velmora {
namespace {

// The final transcript wins over the raw one. A final transcript that nonEmpty() rejects counts as
// missing, so the raw text is still tried.
std::optional<std::string> transcriptOf(const SessionMetadata& metadata) {
    if (metadata.finalTranscript) {
        if (auto text = nonEmpty(*metadata.finalTranscript)) return text;
    }
    if (metadata.rawTranscript) {
        if (auto text = nonEmpty(*metadata.rawTranscript)) return text;
    }
    return std::nullopt;
}

// Cuts between grapheme clusters, so an accent or a joined emoji is not split. A text of exactly
// 240 characters never meets a 241st and stays whole; one of 241 keeps 240 and gains the ellipsis.
std::string titleOf(const std::string& transcript) {
    // Only as far as the title reaches: a transcript may be very long.
    const std::string repaired = platform::unicode::repairedUtf8(transcript);
    std::size_t characters = 0;
    std::size_t end = 0;
    bool isLonger = false;
    platform::unicode::forEachGraphemeCluster(repaired, [&](std::string_view character) {
        if (characters == HistoryRowPresentation::maximumTitleCharacters) {
            isLonger = true;
            return false;
        }
        ++characters;
        end += character.size();
        return true;
    });
    if (!isLonger) return transcript;
    // `end` counts bytes of the repaired copy, so the cut is made there and not in `transcript`,
    // where offsets may differ.
    return repaired.substr(0, end) + "\u2026";
}

// `lock` guards the map and also the use of the formatters it owns.
struct FormatterCache {
    std::mutex lock;
    std::map<std::string, std::unique_ptr<platform::unicode::RelativeDateTimeFormatter>> formatters;
};

// Allocated once and never deleted, so a call made while static objects are destroyed at exit
// still finds the cache.
FormatterCache& cache() {
    static FormatterCache* shared = new FormatterCache;
    return *shared;
}

} // namespace

// The two diagnostic codes decide at once; any other code, or none, still leaves the description
// to be checked.
bool HistoryRowPresentation::wasCopiedWithoutVerifiedInsertion(const SessionMetadata& metadata) {
    if (metadata.deliveryDiagnosticCode == "clipboard-only" || metadata.deliveryDiagnosticCode == "paste-unverified") {
        return true;
    }
    if (metadata.deliveryDescription) {
        // Older sessions recorded only the German description.
        const std::string prefix = L10n::string("history.status.copied", InterfaceLanguage::german);
        return metadata.deliveryDescription->starts_with(prefix);
    }
    return false;
}

HistoryRowPresentation HistoryRowPresentation::make(const SessionMetadata& metadata, bool hasTranscribableAudio,
                                                    std::string relativeTimestamp,
                                                    InterfaceLanguage interfaceLanguage) {
    HistoryRowPresentation presentation;
    presentation.transcript = transcriptOf(metadata);
    presentation.relativeTimestamp = std::move(relativeTimestamp);
    presentation.targetApplicationName = metadata.targetApplicationDisplayName();
    presentation.technicalDetails =
        RecoveryDetailPresentation::message(metadata.recoveryDetailCode, metadata.errorMessage, interfaceLanguage);
    // The audio flag matters only without a transcript, so canCopy and canTranscribe are never
    // both true.
    if (presentation.transcript) {
        presentation.title = titleOf(*presentation.transcript);
        const bool delivered = metadata.phase == DictationPhase::delivered;
        const bool copied = wasCopiedWithoutVerifiedInsertion(metadata);
        // Copied outranks delivered in the status, while tone and symbol follow the phase alone. A
        // delivered session with the code "paste-unverified" reads as copied but keeps the success
        // tone and the checkmark.
        presentation.status = copied ? Status::copied : (delivered ? Status::inserted : Status::secured);
        presentation.tone = delivered ? Tone::success : Tone::neutral;
        presentation.symbolName = delivered ? "checkmark" : "text.quote";
        presentation.canCopy = true;
    } else if (hasTranscribableAudio) {
        presentation.title = L10n::string("history.saved_audio", interfaceLanguage);
        presentation.status = Status::recordingAvailable;
        presentation.tone = Tone::warning;
        presentation.symbolName = "waveform";
        presentation.canTranscribe = true;
    } else {
        presentation.title = L10n::string("history.no_data", interfaceLanguage);
        presentation.status = Status::unavailable;
        presentation.tone = Tone::neutral;
        presentation.symbolName = "xmark";
    }
    return presentation;
}

std::string HistoryRowTimestampFormatter::string(const platform::foundation::Date& date,
                                                 const platform::foundation::Date& reference,
                                                 const std::string& localeIdentifier) {
    FormatterCache& shared = cache();
    // One formatter is never used by two callers at once.
    const std::lock_guard guard(shared.lock);
    // operator[] adds a null entry for a locale not seen before, which the next line fills.
    auto& formatter = shared.formatters[localeIdentifier];
    if (!formatter) formatter = std::make_unique<platform::unicode::RelativeDateTimeFormatter>(localeIdentifier);
    // Negative for the past: a date at 100 s against a reference at 280 s gives -180, three
    // minutes ago.
    return formatter->string(date.timeIntervalSinceReferenceDate - reference.timeIntervalSinceReferenceDate);
}

std::size_t HistoryRowTimestampFormatter::formatterCount() {
    FormatterCache& shared = cache();
    const std::lock_guard guard(shared.lock);
    return shared.formatters.size();
}

} // namespace velmora
