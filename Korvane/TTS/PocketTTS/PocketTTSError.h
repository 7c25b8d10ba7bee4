#pragma once

#include "Korvane/Error.h"

#include <string>
#include <string_view>

namespace korvane {

// The one error of the PocketTTS families (the large packs and the small
// models). Every case carries one text; something that is not loaded yet is
// `modelNotFound` with a whole sentence as its text.
class PocketTTSError : public Error {
public:
    enum class Kind { downloadFailed, corruptedModel, modelNotFound, processingFailed };

    PocketTTSError(Kind kind, std::string message);

    static PocketTTSError downloadFailed(std::string message) { return {Kind::downloadFailed, std::move(message)}; }
    static PocketTTSError corruptedModel(std::string name) { return {Kind::corruptedModel, std::move(name)}; }
    static PocketTTSError modelNotFound(std::string name) { return {Kind::modelNotFound, std::move(name)}; }
    static PocketTTSError processingFailed(std::string message) {
        return {Kind::processingFailed, std::move(message)};
    }

    Kind kind() const { return kind_; }
    // The carried text, untrimmed.
    const std::string& message() const { return message_; }
    std::string_view typeName() const noexcept override { return "PocketTTSError"; }

    // "Download failed: <m>", "Model <m> is corrupted", "Model <m> not found",
    // "Processing failed: <m>".
    static std::string describe(Kind kind, const std::string& message);

private:
    Kind kind_;
    std::string message_;
};

} // namespace korvane
