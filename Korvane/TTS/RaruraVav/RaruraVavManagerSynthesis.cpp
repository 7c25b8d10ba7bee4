// Synthesis through the manager: chunking long phoneme strings, one chain run
// per chunk, recovery from a chunk that needs too many frames, WAV output.
#include "Korvane/Audio/AudioWAV.h"
#include "Korvane/Shared/CancellationError.h"
#include "Korvane/TTS/RaruraVav/Pipeline/RaruraVavModelStore.h"
#include "Korvane/TTS/RaruraVav/Pipeline/RaruraVavSynthesizer.h"
#include "Korvane/TTS/RaruraVav/RaruraVavConstants.h"
#include "Korvane/TTS/RaruraVav/RaruraVavError.h"
#include "Korvane/TTS/RaruraVav/RaruraVavManager.h"
#include "Korvane/TTS/Shared/PhonemeChunker.h"
#include "platform/foundation/DomainError.h"
#include "platform/unicode/UnicodeText.h"

namespace korvane {

namespace {

// Called between runs, so a stop request ends a long text at the next chunk. The chain also
// receives the token for stops during a run.
void checkCancellation(const std::stop_token& stopToken) {
    if (stopToken.stop_requested()) throw CancellationError();
}

} // namespace

std::vector<RaruraVavManager::Chunk> RaruraVavManager::chunks(std::string_view phonemes,
                                                              const std::optional<Sources>& sources) {
    // One unit per scalar, so that positions are the sources' offsets.
    std::vector<std::string> units;
    // Counting bytes instead would shift each offset after the first non-ASCII phoneme and attach
    // punctuation to the wrong place.
    for (const char32_t scalar : platform::unicode::unicodeScalars(phonemes))
        units.push_back(platform::unicode::fromScalars(std::u32string_view(&scalar, 1)));
    const auto ranges = PhonemeChunker::chunkRanges(units, RaruraVavConstants::maxPhonemeLength,
                                                    PhonemeChunker::defaultBoundaryPunctuation());
    std::vector<Chunk> result;
    result.reserve(ranges.size());
    for (const auto& range : ranges) {
        Chunk chunk;
        // The upper bound is exclusive, here and for the sources below.
        for (std::size_t index = range.lowerBound; index < range.upperBound; ++index) chunk.phonemes += units[index];
        if (sources) {
            const auto lower = static_cast<std::int64_t>(range.lowerBound);
            const auto upper = static_cast<std::int64_t>(range.upperBound);
            Sources shifted;
            // Starts at the first key inside the range and rebases each one: for a chunk covering
            // 480 to 990, a source at 500 gets key 20, and one at 990 belongs to the next chunk.
            for (auto entry = sources->lower_bound(lower); entry != sources->end() && entry->first < upper; ++entry)
                shifted[entry->first - lower] = entry->second;
            // A chunk without punctuation of its own gets an empty map, not an absent one, so
            // absence keeps meaning that nothing was traced.
            chunk.sources = std::move(shifted);
        }
        result.push_back(std::move(chunk));
    }
    return result;
}

// Runs one phoneme string through the models and falls back to smaller parts if it needs too many
// acoustic frames. The result carries the given normalised text and phonemes, whichever way it was
// made.
RaruraVavSynthesisResult RaruraVavManager::runChain(std::string_view phonemes,
                                                    const std::optional<std::string>& normalizedText,
                                                    const std::optional<std::string>& voice, float speed,
                                                    const std::optional<Sources>& punctuationSources,
                                                    const std::stop_token& stopToken) {
    // Repeated for each run, because cleanup() may have dropped the models since the previous
    // chunk.
    store_->loadIfNeeded();
    const RaruraVavVocab vocab = store_->vocabulary();
    // Read now, so that a change made while earlier chunks ran applies here.
    const std::string voiceName = voice ? *voice : defaultVoice();
    const RaruraVavVoicePack pack = store_->voicePack(voiceName);
    const std::vector<std::int32_t> ids = vocab.encode(phonemes);
    // The style is chosen by the phoneme length, so a part made by the split below gets the slice
    // for its own length and not for the whole.
    const RaruraVavVoicePack::Slice style = pack.slice(RaruraVavVocab::phonemeLength(phonemes));
    // Computed once and used twice: for the pauses in the synthesis and, after an overflow, as
    // input to the split.
    const auto spans = RaruraVavPauses::spans(phonemes, vocab, punctuationSources, punctuationPauses());

    // Keeps the original exception alive past the catch block, so it can be thrown again unchanged
    // if splitting is impossible.
    std::exception_ptr overflow;
    try {
        RaruraVavSynthesisResult result =
            store_->version() == RaruraVavVersion::v3
                ? store_->synthesizeV3(ids, style.styleS, style.styleTimbre, speed, spans, stopToken)
                : RaruraVavSynthesizer::synthesize(ids, style.styleS, style.styleTimbre, speed, spans, *store_,
                                                   stopToken);
        result.normalizedText = normalizedText;
        result.phonemes = std::string(phonemes);
        return result;
    } catch (const RaruraVavError& error) {
        // Splitting helps against too many frames only; other errors go to the caller as they are.
        if (error.kind() != RaruraVavError::Kind::acousticFramesExceedCap) throw;
        overflow = std::current_exception();
    }

    // Each part is strictly shorter than the whole, so the recursion ends.
    const auto parts = RaruraVavPauses::split(phonemes, spans, punctuationSources);
    if (!parts) std::rethrow_exception(overflow);
    std::vector<RaruraVavSynthesisResult> results;
    results.reserve(parts->size());
    for (const auto& part : *parts) {
        checkCancellation(stopToken);
        // The recursion lets a part that is still too long be split again. The voice is passed on
        // as given, so without an explicit one each part looks up the current default. A part that
        // throws ends the whole call, and the finished parts are dropped.
        results.push_back(runChain(part.phonemes, std::nullopt, voice, speed, part.sources, stopToken));
    }
    RaruraVavSynthesisResult joined = RaruraVavSynthesisResult::concatenating(results);
    // The parts ran without normalised text, as it cannot be divided along phoneme positions. The
    // whole text and the full phoneme string are put back here.
    joined.normalizedText = normalizedText;
    joined.phonemes = std::string(phonemes);
    return joined;
}

RaruraVavSynthesisResult RaruraVavManager::synthesizeDetailed(std::string_view text,
                                                              const std::optional<std::string>& voice, float speed,
                                                              std::stop_token stopToken) {
    FrontendResult frontend = resolveFrontend(text);
    const std::vector<Chunk> pieces = chunks(frontend.phonemes, frontend.punctuationSources);
    // With one piece or none there is nothing to join, so the front end's own string and sources
    // go straight into a single run.
    if (pieces.size() < 2)
        return runChain(frontend.phonemes, frontend.normalizedText, voice, speed, frontend.punctuationSources,
                        stopToken);

    std::vector<RaruraVavSynthesisResult> results;
    results.reserve(pieces.size());
    for (const Chunk& chunk : pieces) {
        checkCancellation(stopToken);
        // Chunks run one after another and the results are kept in that order, which is the order
        // they are joined in.
        results.push_back(runChain(chunk.phonemes, std::nullopt, voice, speed, chunk.sources, stopToken));
    }
    RaruraVavSynthesisResult joined = RaruraVavSynthesisResult::concatenating(results);
    // Moved only now, after the last run; the chunks hold copies of their own.
    joined.normalizedText = std::move(frontend.normalizedText);
    joined.phonemes = std::move(frontend.phonemes);
    return joined;
}

RaruraVavSynthesisResult RaruraVavManager::synthesizeFromPhonemesDetailed(std::string_view phonemes,
                                                                          const std::optional<std::string>& voice,
                                                                          float speed, std::stop_token stopToken) {
    // Skips chunks(), but the split on a frame overflow inside runChain still applies. Without
    // sources, the pauses are worked out from the phonemes alone.
    return runChain(phonemes, std::nullopt, voice, speed, std::nullopt, stopToken);
}

std::vector<std::uint8_t> RaruraVavManager::wavData(const RaruraVavSynthesisResult& result) const {
    try {
        return AudioWAV::data(result.samples, static_cast<double>(result.sampleRate), false);
    } catch (...) {
        // Whatever the encoder throws leaves as one error kind with the cause reduced to its text,
        // so callers need to handle just that kind for the conversion.
        throw RaruraVavError::audioConversionFailed(
            platform::foundation::localizedDescription(std::current_exception()));
    }
}

std::vector<std::uint8_t> RaruraVavManager::synthesize(std::string_view text, const std::optional<std::string>& voice,
                                                       float speed, std::stop_token stopToken) {
    return wavData(synthesizeDetailed(text, voice, speed, std::move(stopToken)));
}

std::vector<std::uint8_t> RaruraVavManager::synthesizeFromPhonemes(std::string_view phonemes,
                                                                   const std::optional<std::string>& voice, float speed,
                                                                   std::stop_token stopToken) {
    return wavData(synthesizeFromPhonemesDetailed(phonemes, voice, speed, std::move(stopToken)));
}

void RaruraVavManager::cleanup() {
    // The store is cleaned before the lock is taken, so a slow release does not block the setters.
    // The ready flag is left set, so the English assets are not fetched again; just the phonemizer
    // is rebuilt on the next use.
    store_->cleanup();
    std::lock_guard lock(mutex_);
    englishPhonemizer_.reset();
}

} // namespace korvane
