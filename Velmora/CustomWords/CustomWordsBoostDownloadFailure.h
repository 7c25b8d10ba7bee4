#pragma once

#include "worker-protocol/Error.h"

#include <string_view>

namespace velmora {

// Why an installation of the custom-words model failed.
class CustomWordsBoostDownloadFailure : public Error {
public:
    enum class Case { network, insufficientSpace, damaged, storage };

    explicit CustomWordsBoostDownloadFailure(Case failureCase);

    Case failureCase() const { return case_; }
    // "network", "insufficientSpace", "damaged" or "storage".
    static std::string_view rawValue(Case failureCase);

    std::string_view typeName() const noexcept override { return "CustomWordsBoostDownloadFailure"; }
    bool operator==(const CustomWordsBoostDownloadFailure& other) const { return case_ == other.case_; }

private:
    Case case_;
};

} // namespace velmora
