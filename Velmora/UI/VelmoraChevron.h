#pragma once

#include <QColor>
#include <QWidget>

namespace velmora {

// The disclosure chevron of a section header or a history row: it points
// right at rotation 0 and turns clockwise with its rotation in degrees, so
// 90 points down and 270 up.
class VelmoraChevron : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal rotation READ rotation WRITE setRotation)

public:
    VelmoraChevron(double pointSize, QWidget* parent = nullptr);

    qreal rotation() const { return rotation_; }
    void setRotation(qreal degrees);
    // Turns to `degrees`, over the disclosure animation when `animated`.
    void turn(qreal degrees, bool animated);
    // Until a colour is given it draws in the text colour of the palette
    // it has at the time.
    void setColor(const QColor& color);
    QColor color() const { return color_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double pointSize_;
    qreal rotation_ = 0;
    QColor color_;
    bool colorIsSet_ = false;
};

} // namespace velmora
