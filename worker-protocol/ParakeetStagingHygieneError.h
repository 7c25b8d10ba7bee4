/*
 * Carries a staging failure as a kind to branch on, the root's path and a message, and is created
 * only through the two factories.
 */
#pragma once

#include "worker-protocol/Error.h"

#include <string>

namespace velmora::ipc {

// Why the model staging folder was not cleaned; each case names the root.
class ParakeetStagingHygieneError : public velmora::Error {
public:
    enum class Kind { invalidRoot, enumerationFailed };

    static ParakeetStagingHygieneError invalidRoot(std::string path);
    static ParakeetStagingHygieneError enumerationFailed(std::string path);

    Kind kind() const { return kind_; }
    // The path as it was given, unlike the message, which holds its readableText() form.
    const std::string& path() const { return path_; }
    std::string_view typeName() const noexcept override { return "ParakeetStagingHygieneError"; }

private:
    ParakeetStagingHygieneError(Kind kind, std::string path, const std::string& description)
        : velmora::Error(description), kind_(kind), path_(std::move(path)) {}

    Kind kind_;
    std::string path_;
};

} // namespace velmora::ipc
