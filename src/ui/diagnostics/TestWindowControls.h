#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFrame>
#include <QWidget>

// The painted controls of the Test Window: the status dot, the result box, the round
// microphone button and the filled copy button. Their colours come from the palette and the
// window's named colours, and each keeps its symbol name as the "symbol" property.
namespace TestWindowControls {

// A filled circle of one colour.
class StatusDot : public QWidget {
public:
    explicit StatusDot(QWidget* parent = nullptr);
    void setColor(const QColor& color);
    QColor color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color;
};

// A box with the control background, 10-pixel rounded corners and a one-pixel separator line.
class RoundedBox : public QFrame {
public:
    explicit RoundedBox(QWidget* parent = nullptr);
    // A child kept over the top-right corner, `inset` pixels from the right and 9 from the top.
    void setCornerWidget(QWidget* widget, int inset);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeCorner();
    QWidget* m_corner = nullptr;
    int m_inset = 9;
};

// A button drawn as a filled shape with a white symbol and optional white text: the round
// microphone button (58 × 58) and the wide copy button.
class FilledButton : public QAbstractButton {
public:
    enum class Shape { circle, roundedRect };
    FilledButton(Shape shape, QWidget* parent = nullptr);
    void setFill(const QColor& fill);
    void setSymbol(const QString& symbol);
    QColor fill() const { return m_fill; }
    QString symbol() const { return m_symbol; }
    // Drawn at this opacity while disabled.
    void setDisabledOpacity(qreal opacity) { m_disabledOpacity = opacity; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Shape m_shape;
    QColor m_fill;
    QString m_symbol;
    qreal m_disabledOpacity = 1.0;
};

// A small icon button on a rounded patch of the window colour, for the corner of the result box.
class CornerIconButton : public QAbstractButton {
public:
    explicit CornerIconButton(QWidget* parent = nullptr);
    void setSymbol(const QString& symbol);
    QString symbol() const { return m_symbol; }
    QSize sizeHint() const override { return {30, 30}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
};

}  // namespace TestWindowControls
