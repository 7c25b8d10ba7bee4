#pragma once

namespace velmora {

// The floating recording panel as the dictation cycle drives it.
class RecordingHUDPresenting {
public:
    virtual ~RecordingHUDPresenting() = default;
    virtual void show() = 0;
    // Hides the panel after `seconds`; a later show cancels the pending hide.
    virtual void hide(double seconds) = 0;
    virtual void hideImmediately() = 0;
};

} // namespace velmora
