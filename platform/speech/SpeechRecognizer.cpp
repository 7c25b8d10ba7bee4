#include "platform/speech/SpeechRecognizer.h"

#include "platform/audio/AudioFileReader.h"
#include "platform/audio/PcmBuffer.h"
#include "platform/audio/PcmConverter.h"

#include <pocketsphinx.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace platform::speech {

namespace {

constexpr double kDecoderSampleRate = 16000;
constexpr uint32_t kChunkFrames = 4096;

bool isUnitedStatesEnglish(std::string identifier) {
    std::replace(identifier.begin(), identifier.end(), '_', '-');
    std::transform(identifier.begin(), identifier.end(), identifier.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return identifier == "en" || identifier == "en-us";
}

struct ModelFiles {
    std::filesystem::path acousticModel;
    std::filesystem::path languageModel;
    std::filesystem::path dictionary;
};

ModelFiles modelFiles() {
    const auto folder = SpeechRecognizer::modelDirectory();
    return {folder / "en-us", folder / "en-us.lm.bin", folder / "cmudict-en-us.dict"};
}

// The whole file as 16 kHz mono 16-bit samples, the decoder's input.
std::vector<int16_t> decoderSamples(const std::filesystem::path& url, const std::atomic<bool>& cancelled) {
    using namespace platform::audio;
    AudioFileReader file(url);
    const auto outputFormat = AudioFormat::standard(kDecoderSampleRate, 1);
    auto converter = PcmConverter::make(file.processingFormat(), outputFormat);
    if (!converter) throw SpeechRecognitionError("The recording's audio format cannot be converted for recognition.");
    auto input = PcmBuffer::make(file.processingFormat(), kChunkFrames);
    auto output = PcmBuffer::make(outputFormat, kChunkFrames);
    std::vector<int16_t> samples;
    for (;;) {
        if (cancelled) return {};
        const auto result = converter->convert(*output, [&](uint32_t, PcmConverter::InputStatus& status) {
            file.read(*input, kChunkFrames);
            status = input->frameLength() == 0 ? PcmConverter::InputStatus::endOfStream
                                               : PcmConverter::InputStatus::haveData;
            return input.get();
        });
        if (result.status == PcmConverter::OutputStatus::error) {
            throw SpeechRecognitionError(result.error ? result.error->localizedDescription()
                                                      : "The recording could not be converted for recognition.");
        }
        const float* data = output->floatChannelData();
        for (uint32_t i = 0; i < output->frameLength(); ++i) {
            const float clamped = std::clamp(data[i], -1.0f, 1.0f);
            samples.push_back(static_cast<int16_t>(std::lrint(clamped * 32767.0f)));
        }
        if (result.status == PcmConverter::OutputStatus::endOfStream) return samples;
    }
}

std::string decode(const std::vector<int16_t>& samples, const std::atomic<bool>& cancelled) {
    const auto files = modelFiles();
    cmd_ln_t* config =
        cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", files.acousticModel.c_str(), "-lm", files.languageModel.c_str(),
                    "-dict", files.dictionary.c_str(), "-logfn", "/dev/null", nullptr);
    if (!config) throw SpeechRecognitionError("The speech model could not be configured.");
    ps_decoder_t* decoder = ps_init(config);
    if (!decoder) {
        cmd_ln_free_r(config);
        throw SpeechRecognitionError("The speech model could not be loaded.");
    }
    std::string text;
    bool failed = ps_start_utt(decoder) < 0;
    for (size_t offset = 0; !failed && offset < samples.size() && !cancelled; offset += kChunkFrames) {
        const size_t count = std::min<size_t>(kChunkFrames, samples.size() - offset);
        failed = ps_process_raw(decoder, samples.data() + offset, count, FALSE, FALSE) < 0;
    }
    if (!failed) failed = ps_end_utt(decoder) < 0;
    if (!failed) {
        int32 score = 0;
        if (const char* hypothesis = ps_get_hyp(decoder, &score)) text = hypothesis;
    }
    ps_free(decoder);
    cmd_ln_free_r(config);
    if (failed) throw SpeechRecognitionError("The speech recognizer could not decode the recording.");
    return text;
}

// Shared by the task handle and its thread, which outlives the handle when
// the handle is dropped from inside the result handler.
struct TaskState {
    std::atomic<bool> cancelled = false;
};

class PocketSphinxTask : public SpeechRecognitionTask {
public:
    explicit PocketSphinxTask(std::shared_ptr<TaskState> state) : state_(std::move(state)) {}
    void cancel() override { state_->cancelled = true; }

private:
    std::shared_ptr<TaskState> state_;
};

class PocketSphinxRecognizer : public SpeechRecognizer {
public:
    // Its recognitions end with it: each is cancelled (a finished one has
    // nothing left to do) and its thread joined, so that no decode runs on
    // and no handler is called once the recognizer is gone.
    ~PocketSphinxRecognizer() override {
        for (Recognition& recognition : recognitions_) {
            recognition.state->cancelled = true;
            recognition.thread.join();
        }
    }

    bool supportsOnDeviceRecognition() const override { return true; }

    bool isAvailable() const override {
        const auto files = modelFiles();
        std::error_code error;
        return std::filesystem::is_directory(files.acousticModel, error) &&
               std::filesystem::is_regular_file(files.languageModel, error) &&
               std::filesystem::is_regular_file(files.dictionary, error);
    }

    std::unique_ptr<SpeechRecognitionTask> recognitionTask(const SpeechURLRecognitionRequest& request,
                                                           ResultHandler handler) override {
        auto state = std::make_shared<TaskState>();
        std::thread thread([state, url = request.url, handler = std::move(handler)] {
            std::optional<SpeechRecognitionResult> result;
            std::exception_ptr error;
            try {
                const auto samples = decoderSamples(url, state->cancelled);
                if (!state->cancelled) result = SpeechRecognitionResult{true, decode(samples, state->cancelled)};
            } catch (...) {
                error = std::current_exception();
            }
            if (!state->cancelled) handler(result, error);
        });
        recognitions_.push_back({state, std::move(thread)});
        return std::make_unique<PocketSphinxTask>(state);
    }

private:
    struct Recognition {
        std::shared_ptr<TaskState> state;
        std::thread thread;
    };
    std::vector<Recognition> recognitions_;
};

} // namespace

SpeechRecognizerAuthorizationStatus SpeechRecognizer::authorizationStatus() {
    return SpeechRecognizerAuthorizationStatus::authorized;
}

void SpeechRecognizer::requestAuthorization(const std::function<void(SpeechRecognizerAuthorizationStatus)>& handler) {
    handler(SpeechRecognizerAuthorizationStatus::authorized);
}

std::filesystem::path SpeechRecognizer::modelDirectory() {
    return "/usr/share/pocketsphinx/model/en-us";
}

std::unique_ptr<SpeechRecognizer> SpeechRecognizer::make(const std::string& localeIdentifier) {
    if (!isUnitedStatesEnglish(localeIdentifier)) return nullptr;
    return std::make_unique<PocketSphinxRecognizer>();
}

} // namespace platform::speech
