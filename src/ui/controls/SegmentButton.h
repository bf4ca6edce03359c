#pragma once

#include <QPushButton>

// One segment of a segmented switch: a checkable button in a row of its own kind, of which
// exactly one is chosen. The chosen segment is filled with the accent colour, so that it stands
// out from the others and from the window in either look.
class SegmentButton : public QPushButton {
    Q_OBJECT
public:
    explicit SegmentButton(const QString& text, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
