/*
 * Declares an error that keeps the path beside the finished message, so a handler can get at the
 * file without parsing text.
 */
#pragma once

#include "worker-protocol/Error.h"

#include <string>

namespace velmora::ipc {

// A pinned file that changed while its digest was being computed.
class AutomaticLanguageIDArtifactError : public velmora::Error {
public:
    enum class Kind { changedDuringHash };

    static AutomaticLanguageIDArtifactError changedDuringHash(std::string path);

    // Constant while the enum has a single value; a second kind would need a stored field.
    Kind kind() const { return Kind::changedDuringHash; }
    const std::string& path() const { return path_; }
    std::string_view typeName() const noexcept override { return "AutomaticLanguageIDArtifactError"; }

private:
    AutomaticLanguageIDArtifactError(std::string path, const std::string& description)
        : velmora::Error(description), path_(std::move(path)) {}

    std::string path_;
};

} // namespace velmora::ipc
