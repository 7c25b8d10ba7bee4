#pragma once

#include <optional>
#include <string>

namespace velmora::langworker {

// A loaded model, as the engine that made it knows it; opaque to callers.
struct WhisperContext;

// The context parameters the worker sets; the rest keep the library's
// defaults.
struct WhisperContextParameters {
    bool useGPU = false;
    bool flashAttention = false;
    bool dtwTokenTimestamps = false;

    bool operator==(const WhisperContextParameters&) const = default;
};

// Full-decoding parameters of the beam-search strategy that the worker sets;
// every other parameter keeps the library's default for that strategy.
struct WhisperFullParameters {
    int threadCount = 1;
    bool noContext = false;
    bool printSpecial = false;
    bool printProgress = false;
    bool printRealtime = false;
    bool printTimestamps = false;
    bool suppressNonSpeechTokens = false;
    int beamSize = 0;
    // Passed as NUL-terminated texts; empty means none.
    std::string language;
    std::string initialPrompt;

    bool operator==(const WhisperFullParameters&) const = default;
};

// The few whisper.cpp calls the language worker makes, one member per
// library function, so the worker runs on the real library and, in tests
// that need exact probabilities or injected failures, on a scripted engine.
// Results and failure codes are passed on as the library gives them.
class WhisperEngine {
public:
    virtual ~WhisperEngine() = default;

    // whisper_version
    virtual std::string version() = 0;
    // whisper_context_default_params
    virtual WhisperContextParameters contextDefaultParameters() = 0;
    // whisper_init_from_file_with_params; null when no context results.
    virtual WhisperContext* initFromFile(const std::string& path, const WhisperContextParameters& parameters) = 0;
    // whisper_free
    virtual void free(WhisperContext* context) = 0;
    // whisper_pcm_to_mel; 0 on success.
    virtual int pcmToMel(WhisperContext* context, const float* samples, int count, int threadCount) = 0;
    // whisper_lang_max_id
    virtual int languageMaxID() = 0;
    // whisper_lang_id; negative for an unknown code.
    virtual int languageID(const std::string& code) = 0;
    // whisper_lang_str; nothing when the library has no text for the id.
    virtual std::optional<std::string> languageString(int id) = 0;
    // whisper_lang_auto_detect: fills languageMaxID() + 1 probabilities;
    // the detected id, negative on failure.
    virtual int languageAutoDetect(WhisperContext* context, int offsetMilliseconds, int threadCount,
                                   float* probabilities) = 0;
    // whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH), the fields
    // above only.
    virtual WhisperFullParameters fullDefaultParametersBeamSearch() = 0;
    // whisper_full with the beam-search defaults overridden by `parameters`;
    // 0 on success.
    virtual int full(WhisperContext* context, const WhisperFullParameters& parameters, const float* samples,
                     int count) = 0;
    // whisper_full_n_segments
    virtual int fullSegmentCount(WhisperContext* context) = 0;
    // whisper_full_get_segment_text; nothing when the library gives none.
    virtual std::optional<std::string> fullSegmentText(WhisperContext* context, int index) = 0;
};

// Frees a context when it goes out of scope, also on a failure.
class WhisperContextOwner {
public:
    WhisperContextOwner(WhisperEngine& engine, WhisperContext* context) : engine_(engine), context_(context) {}
    ~WhisperContextOwner() {
        if (context_ != nullptr) engine_.free(context_);
    }
    WhisperContextOwner(const WhisperContextOwner&) = delete;
    WhisperContextOwner& operator=(const WhisperContextOwner&) = delete;

    WhisperContext* get() const { return context_; }

private:
    WhisperEngine& engine_;
    WhisperContext* context_;
};

} // namespace velmora::langworker
