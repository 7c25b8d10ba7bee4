#pragma once

#include "Korvane/Error.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

class NeuTtsBpeTokenizer;

// A synthesis request as the language model's prompt (the reference's
// transcript and the new text, then the reference's codec codes as speech
// tokens) and the model's output back as codec codes.
struct NeuTtsPrompt {
    NeuTtsPrompt() = delete;

    // One built-in speaker: the codec codes of its reference recording and
    // their transcript, from "samples/<speaker>.json".
    struct SpeakerReference {
        std::vector<std::int64_t> codes;
        std::string text;

        bool operator==(const SpeakerReference&) const = default;

        // An object with "codes" (integers) and "text"; other keys are
        // ignored. A missing or mistyped key fails with JsonDecodingError.
        static SpeakerReference fromJson(std::string_view json);
        std::string toJson() const;
    };

    class PromptError : public Error {
    public:
        enum class Kind { unknownSpeaker, unknownEmotion, missingSpecialToken, promptTooLong };

        static PromptError unknownSpeaker(std::string name);
        static PromptError unknownEmotion(std::string name);
        static PromptError missingSpecialToken(std::string token);
        static PromptError promptTooLong(std::int64_t length, std::int64_t limit);

        Kind kind() const { return kind_; }
        std::string_view typeName() const noexcept override { return "NeuTtsPrompt.PromptError"; }

    private:
        PromptError(Kind kind, const std::string& description) : Error(description), kind_(kind) {}
        Kind kind_;
    };

    // "<|TEXT_PROMPT_START|>", the text body, "<|TEXT_PROMPT_END|>",
    // "<|SPEECH_GENERATION_START|>" and the reference's codes as speech
    // tokens. "neutral" encodes transcript and text joined by one space;
    // every other emotion its tag, then the two encoded apart. Curly quotes
    // become straight ones and both texts are NFKC-composed. At most 768 ids.
    static std::vector<std::int64_t> buildIds(const NeuTtsBpeTokenizer& tokenizer, std::string_view text,
                                              const SpeakerReference& reference, std::string_view emotion);
    // The codes among `ids`: each id minus that of "<|speech_0|>", kept when
    // it lies in 0 ..< 65536.
    static std::vector<std::int64_t> extractCodes(const NeuTtsBpeTokenizer& tokenizer,
                                                  const std::vector<std::int64_t>& ids);
    // Straight quotes, then NFKC.
    static std::string normalized(std::string_view text);
};

} // namespace korvane
