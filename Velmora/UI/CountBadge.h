#pragma once

#include <QLabel>

namespace velmora {

// A number in a small capsule: the size of a list beside its title.
class CountBadge : public QLabel {
public:
    explicit CountBadge(QWidget* parent = nullptr);
    void setCount(std::size_t count);

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

} // namespace velmora
