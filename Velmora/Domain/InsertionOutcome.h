#pragma once

#include "Velmora/Domain/PasteKey.h"
#include "Velmora/Localization/InterfaceLanguage.h"

#include <string>
#include <variant>

namespace velmora {

// How a dictated text was delivered. The two cases with a reason carry the
// insertion service's German explanation of why the text was not inserted.
struct InsertionOutcome {
    // Not inserted; the text is on the clipboard for the user to paste,
    // with the key the target program takes.
    struct ClipboardOnly {
        std::string reason;
        PasteKey pasteKey = PasteKey::controlV;
        bool operator==(const ClipboardOnly&) const = default;
    };
    // Neither inserted nor copied; the text stays in the history.
    struct RetainedOnly {
        std::string reason;
        bool operator==(const RetainedOnly&) const = default;
    };
    // Inserted into the field captured at the start; the text is also on
    // the clipboard.
    struct AxCapturedTarget {
        bool operator==(const AxCapturedTarget&) const = default;
    };
    // Inserted directly into the focused field.
    struct AxDirect {
        bool operator==(const AxDirect&) const = default;
    };
    // Inserted, but the clipboard no longer holds the dictated text.
    struct InsertedClipboardChanged {
        bool operator==(const InsertedClipboardChanged&) const = default;
    };
    // Pasted, and the paste was seen to arrive.
    struct PasteVerified {
        bool operator==(const PasteVerified&) const = default;
    };
    // Pasted, but its effect could not be confirmed.
    struct PasteUnverified {
        bool operator==(const PasteUnverified&) const = default;
    };

    std::variant<ClipboardOnly, RetainedOnly, AxCapturedTarget, AxDirect, InsertedClipboardChanged, PasteVerified,
                 PasteUnverified>
        value;

    static InsertionOutcome clipboardOnly(std::string reason, PasteKey pasteKey = PasteKey::controlV) {
        return {ClipboardOnly{std::move(reason), pasteKey}};
    }
    static InsertionOutcome retainedOnly(std::string reason) { return {RetainedOnly{std::move(reason)}}; }
    static InsertionOutcome axCapturedTarget() { return {AxCapturedTarget{}}; }
    static InsertionOutcome axDirect() { return {AxDirect{}}; }
    static InsertionOutcome insertedClipboardChanged() { return {InsertedClipboardChanged{}}; }
    static InsertionOutcome pasteVerified() { return {PasteVerified{}}; }
    static InsertionOutcome pasteUnverified() { return {PasteUnverified{}}; }

    // The stable code the session record keeps ("clipboard-only", ...).
    std::string diagnosticCode() const;
    // The reason text for the two cases that carry one, else the code.
    std::string diagnosticDetail() const;
    // Names the paste key where the text waits on the clipboard.
    std::string localizedDescription(InterfaceLanguage language) const;

    bool operator==(const InsertionOutcome&) const = default;
};

} // namespace velmora
