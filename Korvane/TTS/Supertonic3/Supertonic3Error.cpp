/*
 * Turns each Supertonic3 failure into one fixed English message. A named factory packs its
 * arguments into the matching case struct and passes it to the constructor, which renders the text
 * through `describe` for the base class and then keeps the case itself. The message is therefore
 * complete once the object exists, and the fields stay readable beside it. A new case needs a
 * struct, a place in `Case` and in `Kind`, a branch in `describe` and a factory.
 */
#include "Korvane/TTS/Supertonic3/Supertonic3Error.h"

#include "Korvane/Shared/Overloaded.h"
#include "Korvane/TTS/Supertonic3/Supertonic3Constants.h"

#include <utility>

namespace korvane {

// The base is initialized before the member, so `describe` reads `errorCase` while it is still
// whole; only then is it moved into `case_`.
Supertonic3Error::Supertonic3Error(Case errorCase) : Error(describe(errorCase)), case_(std::move(errorCase)) {}

// Puts the separator before every value but the first: {1, 50, 256} reads "[1, 50, 256]", and an
// empty list reads "[]".
std::string Supertonic3Error::listText(const std::vector<std::int64_t>& values) {
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) text += (i ? ", " : "") + std::to_string(values[i]);
    return text + "]";
}

std::string Supertonic3Error::describe(const Case& errorCase) {
    // The visitor must accept every alternative of `Case`, so a case without a branch does not
    // compile. All branches must also return the same type, std::string.
    return std::visit(
        Overloaded{
            [](const ModelFileNotFound& c) { return "Supertonic3 model file not found: " + c.fileName; },
            [](const CorruptedModel& c) {
                return "Supertonic3 model appears corrupted: " + c.fileName + " (" + c.underlying + ")";
            },
            [](const DownloadFailed& c) { return "Supertonic3 download failed: " + c.text; },
            [](const UnsupportedLanguage& c) {
                // Joined from the live list, so the message follows any change to the accepted
                // codes; it begins "en, ko, ja".
                std::string list;
                for (const auto& code : Supertonic3Constants::availableLanguages())
                    list += (list.empty() ? "" : ", ") + code;
                return "Supertonic3 unsupported language '" + c.code + "'. Available: " + list;
            },
            [](const VoiceStyleLoadFailed& c) {
                return "Supertonic3 voice style load failed at " + c.path + ": " + c.underlying;
            },
            [](const VoiceStyleShapeMismatch& c) {
                // For example "expected [1, 50, 256], got [1, 8, 16]" after the component's name.
                return "Supertonic3 voice style " + c.component + " shape mismatch: expected " + listText(c.expected) +
                       ", got " + listText(c.got);
            },
            [](const UnicodeIndexerLoadFailed& c) { return "Supertonic3 unicode_indexer.json load failed: " + c.text; },
            [](const ConfigLoadFailed& c) { return "Supertonic3 tts.json load failed: " + c.text; },
            [](const TextTooLong& c) {
                // A chunk of 75 characters against a limit of 70 reads "input chunk has 75 chars;
                // max chunk length is 70."
                return "Supertonic3 input chunk has " + std::to_string(c.charCount) + " chars; max chunk length is " +
                       std::to_string(c.maxLength) + ".";
            },
            [](const InferenceFailed& c) { return "Supertonic3 " + c.stage + " inference failed: " + c.underlying; },
            [](const InvalidTensorShape& c) {
                return "Supertonic3 " + c.stage + " tensor shape mismatch: expected " + c.expected + ", got " + c.got;
            },
            [](const NotInitialized&) {
                // Wrapped in std::string because a bare literal would give this branch a different
                // return type from the others.
                return std::string("Supertonic3 manager has not been initialized. Call initialize() first.");
            },
            [](const EmptyText&) { return std::string("Supertonic3 received empty text after normalization."); },
        },
        errorCase);
}

// Like the factories below, takes its text by value and moves it on, so a caller that passes a
// temporary pays for no copy.
Supertonic3Error Supertonic3Error::modelFileNotFound(std::string fileName) {
    return Supertonic3Error(ModelFileNotFound{std::move(fileName)});
}
Supertonic3Error Supertonic3Error::corruptedModel(std::string fileName, std::string underlying) {
    // The braces fill the struct in declaration order. Both fields are strings, so reordering them
    // in the struct would still compile and swap the two parts of the message.
    return Supertonic3Error(CorruptedModel{std::move(fileName), std::move(underlying)});
}
Supertonic3Error Supertonic3Error::downloadFailed(std::string text) {
    return Supertonic3Error(DownloadFailed{std::move(text)});
}
Supertonic3Error Supertonic3Error::unsupportedLanguage(std::string code) {
    return Supertonic3Error(UnsupportedLanguage{std::move(code)});
}
Supertonic3Error Supertonic3Error::voiceStyleLoadFailed(std::string path, std::string underlying) {
    return Supertonic3Error(VoiceStyleLoadFailed{std::move(path), std::move(underlying)});
}
Supertonic3Error Supertonic3Error::voiceStyleShapeMismatch(std::string component, std::vector<std::int64_t> expected,
                                                           std::vector<std::int64_t> got) {
    // The shapes stay integers here and become text only in `describe`.
    return Supertonic3Error(VoiceStyleShapeMismatch{std::move(component), std::move(expected), std::move(got)});
}
Supertonic3Error Supertonic3Error::unicodeIndexerLoadFailed(std::string text) {
    return Supertonic3Error(UnicodeIndexerLoadFailed{std::move(text)});
}
Supertonic3Error Supertonic3Error::configLoadFailed(std::string text) {
    return Supertonic3Error(ConfigLoadFailed{std::move(text)});
}
Supertonic3Error Supertonic3Error::textTooLong(std::int64_t charCount, std::int64_t maxLength) {
    // Two integers of the same type: the actual count comes first, then the limit.
    return Supertonic3Error(TextTooLong{charCount, maxLength});
}
Supertonic3Error Supertonic3Error::inferenceFailed(std::string stage, std::string underlying) {
    return Supertonic3Error(InferenceFailed{std::move(stage), std::move(underlying)});
}
Supertonic3Error Supertonic3Error::invalidTensorShape(std::string stage, std::string expected, std::string got) {
    // Here `expected` and `got` are text the caller has already formatted, so they may say more
    // than a plain shape.
    return Supertonic3Error(InvalidTensorShape{std::move(stage), std::move(expected), std::move(got)});
}
Supertonic3Error Supertonic3Error::notInitialized() {
    return Supertonic3Error(NotInitialized{});
}
Supertonic3Error Supertonic3Error::emptyText() {
    return Supertonic3Error(EmptyText{});
}

} // namespace korvane
