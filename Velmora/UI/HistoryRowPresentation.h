#pragma once

#include "Velmora/Domain/SessionMetadata.h"
#include "Velmora/Localization/InterfaceLanguage.h"
#include "platform/foundation/Date.h"

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

namespace velmora {

// What one stored session's history row shows and offers.
struct HistoryRowPresentation {
    enum class Status { copied, inserted, secured, recordingAvailable, unavailable };
    enum class Tone { success, warning, neutral };

    // Longer transcripts are cut to this many characters and "…".
    static constexpr std::size_t maximumTitleCharacters = 240;

    std::string title;
    std::string relativeTimestamp;
    std::optional<std::string> targetApplicationName;
    Status status = Status::unavailable;
    Tone tone = Tone::neutral;
    std::string symbolName;
    std::optional<std::string> transcript;
    std::optional<std::string> technicalDetails;
    bool canCopy = false;
    bool canTranscribe = false;

    // `hasTranscribableAudio`: the session's recording can be transcribed
    // again (the list decides).
    static HistoryRowPresentation make(const SessionMetadata& metadata, bool hasTranscribableAudio,
                                       std::string relativeTimestamp, InterfaceLanguage interfaceLanguage);

    // The text reached the clipboard without a verified insertion.
    static bool wasCopiedWithoutVerifiedInsertion(const SessionMetadata& metadata);

    bool operator==(const HistoryRowPresentation&) const = default;
};

// Relative times of the history ("3 min. ago"), one formatter per locale,
// made on first use and kept. Safe from any thread.
struct HistoryRowTimestampFormatter {
    static std::string string(const platform::foundation::Date& date, const platform::foundation::Date& reference,
                              const std::string& localeIdentifier);
    // How many formatters exist, one per locale asked for so far.
    static std::size_t formatterCount();
};

} // namespace velmora
