/*
 * Defines an exception that carries a kind for code to branch on, the path concerned and a message
 * for people. The constructor is private, so outside code gets a new error through one of the two
 * named factories, which keep kind and message in step.
 */
#pragma once

#include "worker-protocol/Error.h"

#include <string>

namespace velmora::ipc {

// Why an audio file cannot be identified; each case names the path given.
class AudioFileIdentityError : public velmora::Error {
public:
    enum class Kind { notReadableRegularFile, missingAttributes };

    static AudioFileIdentityError notReadableRegularFile(std::string path);
    static AudioFileIdentityError missingAttributes(std::string path);

    Kind kind() const { return kind_; }
    // The reference is valid only as long as the error object lives.
    const std::string& path() const { return path_; }
    std::string_view typeName() const noexcept override { return "AudioFileIdentityError"; }

private:
    AudioFileIdentityError(Kind kind, std::string path, const std::string& description)
        : velmora::Error(description), kind_(kind), path_(std::move(path)) {}

    Kind kind_;
    std::string path_;
};

} // namespace velmora::ipc
