#pragma once

namespace velmora {

// What kind of text field had the focus when the recording started. The
// clipboard is never used for a secure field, a non-editable one only gets
// the clipboard, and insertion is attempted for the other two.
enum class DictationTargetFieldAssessment {
    editableNonSecure,
    secure,
    nonEditable,
    unknown,
};

} // namespace velmora
