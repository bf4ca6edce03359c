#pragma once

#include <QFont>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <optional>

// Plain text wrapped to the widget's width and selectable with the mouse (Ctrl+C copies
// the selection, Ctrl+A selects all). Made for long transcripts: where a line breaks is
// worked out once per width and cached; a long text is broken on a worker thread while
// the widget reserves an estimated height, so a 50 kB transcript never stalls the window;
// painting draws only the lines inside the exposed area. The text is never read as markup.
class WrappedTextView : public QWidget {
    Q_OBJECT
public:
    explicit WrappedTextView(QWidget* parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString& text);
    QString selectedText() const;
    void setTextColorRole(QPalette::ColorRole role);
    void setTextColor(const QColor& color);
    // For a text that is a path: its lines break after the path's separators, and inside a
    // name only where the name alone is wider than a line, never at a space in a name (a
    // line ending in "…/The" over one starting "Vellicor/…" reads as two paths).
    void setBreaksLikeAPath(bool path);
    // The lines as shown at the current width; none while a worker still works them out.
    QStringList shownLines() const;
    // True once the lines for the current width are known (not an estimate).
    bool isLaidOut() const { return m_breaks.contains(width()); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Texts longer than this are broken into lines off the GUI thread.
    static constexpr qsizetype kSynchronousLimit = 4000;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Start offsets of the lines at `width`; none yet while a worker computes them.
    const QList<int>* lineStarts(int width) const;
    void requestBreaks(int width);
    int lineLength(const QList<int>& starts, int line) const;
    int positionAt(const QPointF& point) const;
    void invalidate();

    QString m_text;
    bool m_path = false;
    std::optional<QColor> m_color;
    QPalette::ColorRole m_role = QPalette::WindowText;
    mutable QHash<int, QList<int>> m_breaks;  // width → line starts (a few widths at most)
    int m_pendingWidth = -1;
    quint64 m_generation = 0;  // text or font changes make worker results stale
    int m_anchor = -1;
    int m_cursor = -1;
};
