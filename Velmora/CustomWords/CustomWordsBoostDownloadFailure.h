#pragma once

#include "worker-protocol/Error.h"
#include "worker-protocol/ParakeetWorkerFailureCause.h"

#include <optional>
#include <string_view>

namespace velmora {

// Why an installation of the custom-words model failed.
class CustomWordsBoostDownloadFailure : public Error {
public:
    enum class Case { network, insufficientSpace, damaged, storage };

    explicit CustomWordsBoostDownloadFailure(Case failureCase,
                                             std::optional<ipc::ParakeetWorkerFailureCause> cause = std::nullopt);

    Case failureCase() const { return case_; }
    // Why the download failed, in the terms the speech model's setup names
    // its causes in (a server status, an answer that is not the bytes
    // asked for, a trickle), where that is known.
    const std::optional<ipc::ParakeetWorkerFailureCause>& cause() const { return cause_; }
    // "network", "insufficientSpace", "damaged" or "storage".
    static std::string_view rawValue(Case failureCase);

    std::string_view typeName() const noexcept override { return "CustomWordsBoostDownloadFailure"; }
    bool operator==(const CustomWordsBoostDownloadFailure& other) const {
        return case_ == other.case_ && cause_ == other.cause_;
    }

private:
    Case case_;
    std::optional<ipc::ParakeetWorkerFailureCause> cause_;
};

} // namespace velmora
