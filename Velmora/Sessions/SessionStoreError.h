/*
 * Declares an error whose case, session id and text are always set together: the constructor is
 * private, so new ones come from the static functions. Callers branch on errorCase() instead of
 * the text.
 */
#pragma once

#include "platform/foundation/Uuid.h"
#include "worker-protocol/Error.h"

#include <optional>

namespace velmora {

class SessionStoreError : public Error {
public:
    enum class Case { missingSessionDirectory, missingAudio, legacyApplicationRunning };

    static SessionStoreError missingSessionDirectory(const platform::foundation::Uuid& id);
    static SessionStoreError missingAudio(const platform::foundation::Uuid& id);
    static SessionStoreError legacyApplicationRunning();

    Case errorCase() const { return case_; }
    // Empty for legacyApplicationRunning, which concerns no single session, so test it before
    // reading the id.
    const std::optional<platform::foundation::Uuid>& sessionID() const { return sessionID_; }
    std::string_view typeName() const noexcept override { return "SessionStoreError"; }

private:
    SessionStoreError(Case errorCase, std::optional<platform::foundation::Uuid> id, const std::string& text)
        : Error(text), case_(errorCase), sessionID_(std::move(id)) {}

    Case case_;
    std::optional<platform::foundation::Uuid> sessionID_;
};

} // namespace velmora
