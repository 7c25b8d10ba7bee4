#pragma once

#include "worker-protocol/AutomaticLanguageIDWorkerFailure.h"
#include "worker-protocol/Error.h"

#include <string>

namespace velmora::langworker {

// The identification mode's failures; the description is the German text
// that reaches the application through the response and standard error.
class LanguageWorkerError : public velmora::Error {
public:
    enum class Kind {
        invalidRequest,
        unsafePath,
        audioUnavailable,
        modelInvalid,
        audioConversion,
        inference,
        invalidArguments,
        invalidSession,
        audioChanged,
        modelLoad,
    };

    static LanguageWorkerError invalidRequest(std::string text);
    static LanguageWorkerError unsafePath(std::string path);
    static LanguageWorkerError audioUnavailable(std::string text);
    static LanguageWorkerError modelInvalid(std::string text);
    static LanguageWorkerError audioConversion(std::string text);
    static LanguageWorkerError inference(std::string text);
    static LanguageWorkerError invalidArguments();
    static LanguageWorkerError invalidSession();
    static LanguageWorkerError audioChanged();
    static LanguageWorkerError modelLoad();

    Kind kind() const { return kind_; }
    // The payload of the cases that carry one.
    const std::string& text() const { return text_; }
    // The failure kind a response reports for this error.
    ipc::AutomaticLanguageIDWorkerFailureKind failureKind() const;

    std::string_view typeName() const noexcept override { return "LanguageWorkerError"; }

private:
    LanguageWorkerError(Kind kind, std::string text, const std::string& description)
        : velmora::Error(description), kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    std::string text_;
};

} // namespace velmora::langworker
