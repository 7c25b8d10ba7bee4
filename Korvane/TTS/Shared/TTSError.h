/*
 * Carries a kind and one text from the synthesis code to whoever catches the error. The static
 * functions choose the kind, and the constructor builds the full message, so throwers pass only
 * the part that varies.
 */
#pragma once

#include "Korvane/Error.h"

#include <string>

namespace korvane {

// The error the shared synthesis pieces throw; every case carries one text.
class TTSError : public Error {
public:
    enum class Kind { downloadFailed, corruptedModel, modelNotFound, processingFailed };

    TTSError(Kind kind, std::string message);

    static TTSError downloadFailed(std::string message) { return {Kind::downloadFailed, std::move(message)}; }
    // The name lands in mid-sentence: "voice" gives "Model voice is corrupted".
    static TTSError corruptedModel(std::string name) { return {Kind::corruptedModel, std::move(name)}; }
    static TTSError modelNotFound(std::string name) { return {Kind::modelNotFound, std::move(name)}; }
    static TTSError processingFailed(std::string message) { return {Kind::processingFailed, std::move(message)}; }

    Kind kind() const { return kind_; }
    // The text as the thrower gave it, without the words describe puts around it.
    const std::string& message() const { return message_; }
    std::string_view typeName() const noexcept override { return "TTSError"; }

    static std::string describe(Kind kind, const std::string& message);

private:
    Kind kind_;
    std::string message_;
};

} // namespace korvane
