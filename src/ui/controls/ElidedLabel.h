#pragma once

#include <QLabel>

// One line of plain text, cut at its tail with an ellipsis when the space is too narrow;
// the full text stays in text() and in the tooltip.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);
    void setFullText(const QString& text);
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
