/*
 * Forwards each engine call to whisper.cpp and translates between the program's own types and the
 * library's C structs. A context from `initFromFile` is handed through the other calls as an
 * opaque pointer until `free` ends it. The calls build on state inside that context: `pcmToMel`
 * stores the spectrogram that `languageAutoDetect` reads, and `full` stores the segments that the
 * segment getters read. C strings from the library are checked for null and copied before they
 * leave.
 */
#include "language-worker/RealWhisperEngine.h"

#include <whisper.h>

namespace velmora::langworker {

namespace {

// Undoes the cast made in `initFromFile`, so it is valid only for pointers that came from there.
// Null stays null.
whisper_context* native(WhisperContext* context) {
    return reinterpret_cast<whisper_context*>(context);
}

// Starts from the library's defaults so that every setting without a counterpart in `parameters`
// keeps a valid value. The result borrows its strings and must not be kept beyond the life of
// `parameters`.
whisper_full_params beamSearchParameters(const WhisperFullParameters& parameters) {
    whisper_full_params native = whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH);
    native.n_threads = parameters.threadCount;
    native.no_context = parameters.noContext;
    native.print_special = parameters.printSpecial;
    native.print_progress = parameters.printProgress;
    native.print_realtime = parameters.printRealtime;
    native.print_timestamps = parameters.printTimestamps;
    native.suppress_nst = parameters.suppressNonSpeechTokens;
    native.beam_search.beam_size = parameters.beamSize;
    // The texts belong to `parameters`, which outlives the call.
    native.language = parameters.language.empty() ? nullptr : parameters.language.c_str();
    // An empty prompt is passed as null, the library's form for no prompt.
    native.initial_prompt = parameters.initialPrompt.empty() ? nullptr : parameters.initialPrompt.c_str();
    return native;
}

} // namespace

// Building a `std::string` from null is undefined, hence the test.
std::string RealWhisperEngine::version() {
    const char* text = whisper_version();
    return text == nullptr ? std::string() : std::string(text);
}

// The values are matched by position, so their order must follow the fields of
// `WhisperContextParameters`.
WhisperContextParameters RealWhisperEngine::contextDefaultParameters() {
    const whisper_context_params defaults = whisper_context_default_params();
    return {defaults.use_gpu, defaults.flash_attn, defaults.dtw_token_timestamps};
}

// Returns null when the library cannot load the model. Otherwise the caller owns the context and
// must give it to `free` once.
WhisperContext* RealWhisperEngine::initFromFile(const std::string& path, const WhisperContextParameters& parameters) {
    whisper_context_params native = whisper_context_default_params();
    native.use_gpu = parameters.useGPU;
    native.flash_attn = parameters.flashAttention;
    native.dtw_token_timestamps = parameters.dtwTokenTimestamps;
    return reinterpret_cast<WhisperContext*>(whisper_init_from_file_with_params(path.c_str(), native));
}

void RealWhisperEngine::free(WhisperContext* context) {
    whisper_free(native(context));
}

// Expects 16 kHz mono samples and replaces the spectrogram held in the context; 0 means success.
int RealWhisperEngine::pcmToMel(WhisperContext* context, const float* samples, int count, int threadCount) {
    return whisper_pcm_to_mel(native(context), samples, count, threadCount);
}

// The highest ID is itself valid: a result of 99 would mean 100 languages, numbered 0 to 99.
int RealWhisperEngine::languageMaxID() {
    return whisper_lang_max_id();
}

// Gives -1 for a code the library does not know.
int RealWhisperEngine::languageID(const std::string& code) {
    return whisper_lang_id(code.c_str());
}

std::optional<std::string> RealWhisperEngine::languageString(int id) {
    const char* text = whisper_lang_str(id);
    if (text == nullptr) return std::nullopt;
    return std::string(text);
}

// `probabilities` needs room for `languageMaxID()` + 1 floats, since the library fills one per
// language ID. The result is the most probable ID, or negative on failure.
int RealWhisperEngine::languageAutoDetect(WhisperContext* context, int offsetMilliseconds, int threadCount,
                                          float* probabilities) {
    return whisper_lang_auto_detect(native(context), offsetMilliseconds, threadCount, probabilities);
}

// The counterpart of `beamSearchParameters`: a setting must be copied in both, or a caller's
// change to it never reaches the library.
WhisperFullParameters RealWhisperEngine::fullDefaultParametersBeamSearch() {
    const whisper_full_params defaults = whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH);
    WhisperFullParameters parameters;
    parameters.threadCount = defaults.n_threads;
    parameters.noContext = defaults.no_context;
    parameters.printSpecial = defaults.print_special;
    parameters.printProgress = defaults.print_progress;
    parameters.printRealtime = defaults.print_realtime;
    parameters.printTimestamps = defaults.print_timestamps;
    parameters.suppressNonSpeechTokens = defaults.suppress_nst;
    parameters.beamSize = defaults.beam_search.beam_size;
    // Null becomes an empty string, which `beamSearchParameters` turns back into null.
    parameters.language = defaults.language == nullptr ? std::string() : std::string(defaults.language);
    parameters.initialPrompt =
        defaults.initial_prompt == nullptr ? std::string() : std::string(defaults.initial_prompt);
    return parameters;
}

// 0 means success. A new run replaces the segments of the one before, so read them first.
int RealWhisperEngine::full(WhisperContext* context, const WhisperFullParameters& parameters, const float* samples,
                            int count) {
    return whisper_full(native(context), beamSearchParameters(parameters), samples, count);
}

int RealWhisperEngine::fullSegmentCount(WhisperContext* context) {
    return whisper_full_n_segments(native(context));
}

// `index` runs from 0 to `fullSegmentCount()` - 1. The text is copied because the library's
// pointer lasts only as long as the context's current result.
std::optional<std::string> RealWhisperEngine::fullSegmentText(WhisperContext* context, int index) {
    const char* text = whisper_full_get_segment_text(native(context), index);
    if (text == nullptr) return std::nullopt;
    return std::string(text);
}

} // namespace velmora::langworker
