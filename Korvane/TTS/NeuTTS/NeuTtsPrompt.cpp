/*
 * Builds the language model's prompt and reads codec codes back out of token ids. A speaker
 * reference, parsed by fromJson, supplies a transcript and its codes; buildIds normalises and
 * encodes the transcript with the new text, wraps them in marker tokens and appends the codes as
 * speech tokens. extractCodes undoes that last mapping. Both directions count from the id of
 * "<|speech_0|>", so they rely on speech tokens having consecutive ids in code order.
 */
#include "Korvane/TTS/NeuTTS/NeuTtsPrompt.h"

#include "Korvane/TTS/Chatterbox/ChatterboxTextSupport.h"
#include "Korvane/TTS/NeuTTS/NeuTtsBpeTokenizer.h"
#include "Korvane/TTS/NeuTTS/NeuTtsConstants.h"
#include "platform/foundation/JsonCodingError.h"
#include "platform/foundation/JsonReader.h"
#include "platform/foundation/JsonValue.h"
#include "platform/foundation/JsonWriter.h"
#include "platform/unicode/UnicodeText.h"

#include <algorithm>

namespace korvane {

namespace {

using platform::foundation::JsonValue;

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

// Turns an absent token into an error at once, so a prompt is never built with a marker left out.
std::int64_t special(const NeuTtsBpeTokenizer& tokenizer, const std::string& token) {
    if (auto id = tokenizer.tokenId(token)) return *id;
    throw NeuTtsPrompt::PromptError::missingSpecialToken(token);
}

} // namespace

NeuTtsPrompt::PromptError NeuTtsPrompt::PromptError::unknownSpeaker(std::string name) {
    return PromptError(Kind::unknownSpeaker,
                       "Unknown speaker '" + name + "'. Available: " + joined(NeuTtsConstants::speakers()));
}
NeuTtsPrompt::PromptError NeuTtsPrompt::PromptError::unknownEmotion(std::string name) {
    return PromptError(Kind::unknownEmotion,
                       "Unknown emotion '" + name + "'. Available: " + joined(NeuTtsConstants::emotions()));
}
NeuTtsPrompt::PromptError NeuTtsPrompt::PromptError::missingSpecialToken(std::string token) {
    return PromptError(Kind::missingSpecialToken, "Special token " + token + " missing from tokenizer vocabulary");
}
NeuTtsPrompt::PromptError NeuTtsPrompt::PromptError::promptTooLong(std::int64_t length, std::int64_t limit) {
    return PromptError(Kind::promptTooLong, "Prompt is " + std::to_string(length) + " tokens; prefill window is " +
                                                std::to_string(limit) + ". Use shorter text.");
}

// Strict about both keys: a missing or mistyped one throws, and a single code that is no integer
// fails the whole reference. Other keys are ignored, and an empty "codes" array is accepted.
NeuTtsPrompt::SpeakerReference NeuTtsPrompt::SpeakerReference::fromJson(std::string_view json) {
    const JsonValue root = platform::foundation::parseJson(json);
    if (root.asObject() == nullptr)
        throw platform::foundation::JsonDecodingError("Expected to decode a dictionary but found " +
                                                      std::string(root.typeName()));
    const JsonValue* codes = root.find("codes");
    const JsonValue* text = root.find("text");
    if (codes == nullptr || codes->asArray() == nullptr)
        throw platform::foundation::JsonDecodingError("Expected an array of integers", "codes");
    if (text == nullptr || text->asString() == nullptr)
        throw platform::foundation::JsonDecodingError("Expected a string", "text");
    SpeakerReference reference;
    for (const auto& code : *codes->asArray()) {
        std::int64_t value = 0;
        if (!ChatterboxTextSupport::integerId(code, value))
            throw platform::foundation::JsonDecodingError("Expected an integer", "codes");
        reference.codes.push_back(value);
    }
    reference.text = *text->asString();
    return reference;
}

// Writes the same two keys that fromJson reads.
std::string NeuTtsPrompt::SpeakerReference::toJson() const {
    JsonValue::Array array;
    for (std::int64_t code : codes) array.emplace_back(code);
    return platform::foundation::writeJson(JsonValue(JsonValue::Object{{"codes", JsonValue(std::move(array))}, {"text", JsonValue(text)}}));
}

// Curly quotes are replaced by hand because NFKC leaves them alone. The default split pattern
// knows contractions such as 's only with the straight apostrophe, so a curly one would split
// differently. NFKC then folds compatibility forms, for example the "ﬁ" ligature to "fi".
std::string NeuTtsPrompt::normalized(std::string_view text) {
    std::string straight(text);
    ChatterboxTextSupport::replaceAll(straight, "\u2018", "'");
    ChatterboxTextSupport::replaceAll(straight, "\u2019", "'");
    ChatterboxTextSupport::replaceAll(straight, "\u201C", "\"");
    ChatterboxTextSupport::replaceAll(straight, "\u201D", "\"");
    return platform::unicode::normalized(straight, platform::unicode::NormalizationForm::nfkc);
}

// The result is laid out as start marker, body, end marker, generation marker, reference codes.
// The codes come last, so the model carries on from the reference speech.
std::vector<std::int64_t> NeuTtsPrompt::buildIds(const NeuTtsBpeTokenizer& tokenizer, std::string_view text,
                                                 const SpeakerReference& reference, std::string_view emotion) {
    const auto& emotions = NeuTtsConstants::emotions();
    // The comparison is exact, so "Happy" is refused while "happy" passes.
    if (std::find(emotions.begin(), emotions.end(), emotion) == emotions.end())
        throw PromptError::unknownEmotion(std::string(emotion));
    const std::string transcript = normalized(reference.text);
    const std::string spoken = normalized(text);

    std::vector<std::int64_t> body;
    // Neutral has no tag, and transcript and text are encoded as one string with a space between
    // them. The other emotions put a tag first, "<|HAPPY|>" for "happy", and encode the two parts
    // separately with no space added, so the ids at the seam can differ between the branches.
    if (emotion == "neutral") {
        body = tokenizer.encode(transcript + " " + spoken);
    } else {
        body.push_back(special(tokenizer, "<|" + platform::unicode::uppercased(emotion) + "|>"));
        const auto first = tokenizer.encode(transcript);
        const auto second = tokenizer.encode(spoken);
        body.insert(body.end(), first.begin(), first.end());
        body.insert(body.end(), second.begin(), second.end());
    }
    const std::int64_t speech0 = special(tokenizer, "<|speech_0|>");
    const std::int64_t start = special(tokenizer, "<|TEXT_PROMPT_START|>");
    const std::int64_t end = special(tokenizer, "<|TEXT_PROMPT_END|>");
    const std::int64_t generation = special(tokenizer, "<|SPEECH_GENERATION_START|>");

    std::vector<std::int64_t> ids;
    // The 3 stands for the start, end and generation markers.
    ids.reserve(body.size() + reference.codes.size() + 3);
    ids.push_back(start);
    ids.insert(ids.end(), body.begin(), body.end());
    ids.push_back(end);
    ids.push_back(generation);
    // With speech0 at 1000, code 7 becomes id 1007.
    for (std::int64_t code : reference.codes) ids.push_back(speech0 + code);
    // Exactly 768 ids still fit. The reference counts too: 500 codes and the 3 markers leave 265
    // ids for the tag, transcript and text.
    if (static_cast<std::int64_t>(ids.size()) > NeuTtsConstants::prefillLength)
        throw PromptError::promptTooLong(static_cast<std::int64_t>(ids.size()), NeuTtsConstants::prefillLength);
    return ids;
}

std::vector<std::int64_t> NeuTtsPrompt::extractCodes(const NeuTtsBpeTokenizer& tokenizer,
                                                     const std::vector<std::int64_t>& ids) {
    // Looked up before the loop, so a tokenizer without this token throws even for an empty id
    // list.
    const auto base = tokenizer.tokenId("<|speech_0|>");
    if (!base) throw PromptError::missingSpecialToken("<|speech_0|>");
    std::vector<std::int64_t> codes;
    for (std::int64_t id : ids) {
        const std::int64_t code = id - *base;
        // Ids outside the codebook's range are dropped and the rest keep their order. With the
        // base at 1000, ids 999, 1000, 66535 and 66536 give codes 0 and 65535.
        if (code >= 0 && code < NeuTtsConstants::codebookSize) codes.push_back(code);
    }
    return codes;
}

} // namespace korvane
