#pragma once

#include <QWidget>

class QBoxLayout;

namespace velmora {

// The card that every dashboard section sits in: padded by 18, over a
// rounded rectangle (radius 16) of the window's material with a faint
// 1-point border. Sections put their content into `content()`.
class ProductCardStyle : public QWidget {
public:
    static constexpr int padding = 18;
    static constexpr qreal cornerRadius = 16;
    static constexpr qreal borderOpacity = 0.07;

    // `spacing` between the section's rows.
    explicit ProductCardStyle(int spacing, QWidget* parent = nullptr);

    QBoxLayout& content() const { return *content_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QBoxLayout* content_;
};

} // namespace velmora
