/*
 * Plays the whisper library from a JSON script. Loading parses the model file into a
 * heap-allocated Context, whose address travels through the worker as an opaque WhisperContext
 * pointer; later calls cast it back and look up their results. Thread counts, sample counts and
 * decoding parameters gather in the engine rather than in the context, so they run on across
 * reloads. Loading, mel conversion, detection and decoding each rewrite the record file, if the
 * script names one. No audio sample is ever read.
 */
#include "language-worker/testing/ScriptedWhisperEngine.h"

#include "worker-protocol/AutomaticLanguageIDRuntimeContract.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

namespace velmora::langworker::testing {

// One counter per load: a script loaded again starts with its first detection row.
struct ScriptedWhisperEngine::Context {
    nlohmann::json script;
    std::size_t detectionsUsed = 0;
    int fullCount = 0;
};

namespace {

// Holds only for a non-null pointer that initFromFile returned and free has not yet taken; the
// reference dies with the context.
ScriptedWhisperEngine::Context& scripted(WhisperContext* context) {
    return *reinterpret_cast<ScriptedWhisperEngine::Context*>(context);
}

// A missing key or a value that is no integer, such as "-6" in quotes or 1.5, counts as 0. For the
// result codes 0 means success, so a script names only the failures it wants.
int integer(const nlohmann::json& script, const char* key) {
    const auto found = script.find(key);
    return found != script.end() && found->is_number_integer() ? found->get<int>() : 0;
}

nlohmann::json toJson(const WhisperContextParameters& parameters) {
    return {{"use_gpu", parameters.useGPU},
            {"flash_attn", parameters.flashAttention},
            {"dtw_token_timestamps", parameters.dtwTokenTimestamps}};
}

// The keys are the record file's format; a test that reads the record finds the values under these
// names.
nlohmann::json toJson(const WhisperFullParameters& parameters) {
    return {{"n_threads", parameters.threadCount},
            {"no_context", parameters.noContext},
            {"print_special", parameters.printSpecial},
            {"print_progress", parameters.printProgress},
            {"print_realtime", parameters.printRealtime},
            {"print_timestamps", parameters.printTimestamps},
            {"suppress_nst", parameters.suppressNonSpeechTokens},
            {"beam_size", parameters.beamSize},
            {"language", parameters.language},
            {"initial_prompt", parameters.initialPrompt}};
}

} // namespace

ScriptedWhisperEngine::ScriptedWhisperEngine(Settings settings) : settings_(std::move(settings)) {}

ScriptedWhisperEngine::Settings ScriptedWhisperEngine::settingsFromEnvironment() {
    Settings settings;
    settings.version = std::string(ipc::AutomaticLanguageIDRuntimeContract::whisperCPPVersion);
    if (const char* version = std::getenv("VELMORA_SCRIPTED_WHISPER_VERSION")) settings.version = version;
    if (const char* maximum = std::getenv("VELMORA_SCRIPTED_WHISPER_MAX_ID")) {
        // Text that does not start with a number gives 0, which leaves id 0 as the largest.
        settings.maximumLanguageID = std::atoi(maximum);
    }
    return settings;
}

std::string ScriptedWhisperEngine::version() {
    return settings_.version;
}

WhisperContextParameters ScriptedWhisperEngine::contextDefaultParameters() {
    // As the library's defaults: the GPU and flash attention on.
    return {true, true, false};
}

WhisperContext* ScriptedWhisperEngine::initFromFile(const std::string& path,
                                                    const WhisperContextParameters& parameters) {
    // Kept before the file is opened, so lastContextParameters() also shows the parameters of a
    // load that fails.
    lastContext_ = parameters;
    std::ifstream file(path, std::ios::binary);
    if (!file) return nullptr;
    std::stringstream text;
    text << file.rdbuf();
    // The last argument turns exceptions off: malformed text yields a discarded value, which is no
    // object and so takes the same null return below.
    nlohmann::json script = nlohmann::json::parse(text.str(), nullptr, false);
    if (!script.is_object()) return nullptr;
    if (script.value("loads", true) != true) return nullptr;
    // The caller owns the context from here and must give it back through free(), which also
    // lowers the live count.
    auto* context = new Context{std::move(script)};
    ++liveContexts_;
    writeRecord(*context);
    return reinterpret_cast<WhisperContext*>(context);
}

void ScriptedWhisperEngine::free(WhisperContext* context) {
    if (context == nullptr) return;
    --liveContexts_;
    delete &scripted(context);
}

int ScriptedWhisperEngine::pcmToMel(WhisperContext* context, const float*, int count, int threadCount) {
    melThreadCounts_.push_back(threadCount);
    melSampleCounts_.push_back(count);
    // Written before the pause, so a test watching the record file can tell that the worker has
    // entered the conversion.
    writeRecord(scripted(context));
    // Holds the worker inside its analysis, for tests that act meanwhile.
    if (const int pause = integer(scripted(context).script, "melSleepMilliseconds"); pause > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    }
    return integer(scripted(context).script, "melResult");
}

int ScriptedWhisperEngine::languageMaxID() {
    // The ten default languages give 9. An override changes this number alone: with 12, detection
    // fills 13 probabilities, while ids 10 to 12 have no text in languageString().
    return settings_.maximumLanguageID.value_or(static_cast<int>(settings_.languages.size()) - 1);
}

int ScriptedWhisperEngine::languageID(const std::string& code) {
    const auto found = std::find(settings_.languages.begin(), settings_.languages.end(), code);
    return found == settings_.languages.end() ? -1 : static_cast<int>(found - settings_.languages.begin());
}

std::optional<std::string> ScriptedWhisperEngine::languageString(int id) {
    if (id < 0 || id >= static_cast<int>(settings_.languages.size())) return std::nullopt;
    return settings_.languages[static_cast<std::size_t>(id)];
}

int ScriptedWhisperEngine::languageAutoDetect(WhisperContext* context, int, int threadCount, float* probabilities) {
    Context& state = scripted(context);
    autoDetectThreadCounts_.push_back(threadCount);
    writeRecord(state);
    // The script sets this result apart from the probabilities; it is not the id of the largest
    // one. Without the key, id 0 is reported.
    const int result = integer(state.script, "autoDetectResult");
    // A failure leaves the caller's buffer untouched and uses up no detection row, though the call
    // is already recorded.
    if (result < 0) return result;
    const int count = languageMaxID() + 1;
    // The buffer must hold languageMaxID() + 1 floats, overrides included. Clearing it first gives
    // 0 to ids a short row leaves out.
    std::fill(probabilities, probabilities + count, 0.0f);
    const auto detections = state.script.find("detections");
    if (detections != state.script.end() && detections->is_array() && !detections->empty()) {
        // With two rows, successive calls read rows 0, 1, 1 and so on, since min(2, 1) is 1. The
        // check for an empty array above keeps size() - 1 from wrapping around.
        const std::size_t index = std::min(state.detectionsUsed, detections->size() - 1);
        ++state.detectionsUsed;
        const nlohmann::json& row = (*detections)[index];
        for (int id = 0; id < count && id < static_cast<int>(row.size()); ++id) {
            const nlohmann::json& value = row[static_cast<std::size_t>(id)];
            // null stands for a value JSON cannot hold: not a number.
            probabilities[id] = value.is_number() ? value.get<float>() : std::numeric_limits<float>::quiet_NaN();
        }
    }
    return result;
}

WhisperFullParameters ScriptedWhisperEngine::fullDefaultParametersBeamSearch() {
    WhisperFullParameters defaults;
    defaults.threadCount = 4;
    defaults.beamSize = 2;
    // Progress and timestamps start out on, so a caller that wants no output must switch them off;
    // one left on shows in fullCalls().
    defaults.printProgress = true;
    defaults.printTimestamps = true;
    defaults.language = "en";
    return defaults;
}

int ScriptedWhisperEngine::full(WhisperContext* context, const WhisperFullParameters& parameters, const float*,
                                int count) {
    Context& state = scripted(context);
    fullCalls_.push_back(parameters);
    fullSampleCounts_.push_back(count);
    ++state.fullCount;
    writeRecord(state);
    // The call is recorded before its result is looked up, so an injected failure still appears
    // among the calls.
    return integer(state.script, "fullResult");
}

int ScriptedWhisperEngine::fullSegmentCount(WhisperContext* context) {
    const auto segments = scripted(context).script.find("segments");
    // The count comes straight from the script and does not depend on full() having run or
    // succeeded.
    return segments != scripted(context).script.end() && segments->is_array() ? static_cast<int>(segments->size()) : 0;
}

std::optional<std::string> ScriptedWhisperEngine::fullSegmentText(WhisperContext* context, int index) {
    // The index must lie below fullSegmentCount(); at() throws for anything else, a negative index
    // included, as the cast makes it huge.
    const nlohmann::json& segment = scripted(context).script.at("segments").at(static_cast<std::size_t>(index));
    // An entry such as null still counts as a segment but has no text, which plays the library
    // returning none.
    if (!segment.is_string()) return std::nullopt;
    return segment.get<std::string>();
}

// The context supplies only the path; the lists written are those of the whole engine, including
// calls made on earlier contexts.
void ScriptedWhisperEngine::writeRecord(const Context& context) const {
    const auto record = context.script.find("record");
    if (record == context.script.end() || !record->is_string()) return;
    nlohmann::json full = nlohmann::json::array();
    for (const auto& call : fullCalls_) full.push_back(toJson(call));
    nlohmann::json document = {{"context", lastContext_ ? toJson(*lastContext_) : nlohmann::json()},
                               {"full", full},
                               {"melThreadCounts", melThreadCounts_},
                               {"autoDetectThreadCounts", autoDetectThreadCounts_},
                               {"melSampleCounts", melSampleCounts_},
                               {"fullSampleCounts", fullSampleCounts_}};
    // The temporary stream closes at the end of this statement, so the file is written out before
    // the engine call returns to the worker.
    std::ofstream(record->get<std::string>(), std::ios::trunc) << document.dump();
}

} // namespace velmora::langworker::testing
