#pragma once

#include <QObject>

namespace velmora {

// The live microphone level that the recording panel's waveform draws,
// from 0 (silence) to 1; lives on the main thread.
class AudioLevelMeter : public QObject {
    Q_OBJECT
    Q_PROPERTY(float level READ level WRITE setLevel NOTIFY levelChanged)

public:
    using QObject::QObject;

    float level() const { return level_; }
    void setLevel(float level);

signals:
    void levelChanged();

private:
    float level_ = 0;
};

} // namespace velmora
