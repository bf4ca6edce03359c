#pragma once

#include <QLabel>
#include <QMargins>

// A QLabel that remembers its height for the last widths it was asked about. A word-wrapped
// label lays its whole text out again on every heightForWidth(), and a column of history
// cards asks each card, and so each of its labels, every time one card changes.
class WrappingLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
    int heightForWidth(int width) const override;

protected:
    void changeEvent(QEvent* event) override;

private:
    // What the height depends on besides the width; a difference empties the cache.
    struct Shape {
        QString text;
        QFont font;
        QMargins margins;
        int margin = 0;
        int indent = 0;
        Qt::Alignment alignment;
        bool wordWrap = false;
        bool operator==(const Shape&) const = default;
    };
    Shape shape() const;

    mutable Shape m_shape;
    mutable int m_widths[2] = {-1, -1};
    mutable int m_heights[2] = {0, 0};
};
