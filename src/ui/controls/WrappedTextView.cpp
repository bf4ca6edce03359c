#include "ui/controls/WrappedTextView.h"

#include "platform/MainQueue.h"

#include <QApplication>
#include <QCoreApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTextLayout>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <cmath>

namespace {

QTextOption wrapOption() {
    QTextOption option(Qt::AlignLeft);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return option;
}

// The text as QTextLayout lays it out: it breaks lines only at U+2028, and would run the
// lines of a "\n" text together; a path's spaces are no-break spaces, so that its lines
// break after separators (or, in a name too long for a line, anywhere). One character for
// one, so offsets stay those of the text.
QString laidOutText(QString text, bool path) {
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    if (path) text.replace(QLatin1Char(' '), QChar::Nbsp);
    return text;
}

// Where each line starts when `text` is wrapped at `width`. Safe on any thread.
QList<int> breakLines(const QString& text, bool path, const QFont& font, int width) {
    QList<int> starts;
    QTextLayout layout(laidOutText(text, path), font);
    layout.setTextOption(wrapOption());
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(width, 1));
        starts.append(line.textStart());
    }
    layout.endLayout();
    if (starts.isEmpty()) starts.append(0);
    return starts;
}

// One line of text laid out on its own, for painting and hit testing.
QTextLine singleLine(QTextLayout& layout, const QString& text, const QFont& font) {
    layout.setText(laidOutText(text, false));
    layout.setFont(font);
    QTextOption option(Qt::AlignLeft);
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    return line;
}

// Long texts are broken into lines on two threads of their own at the lowest priority. A list
// of long history entries queues one job per card; on the shared pool those jobs took every
// core, and the thread that draws the window waited for its turn. Not idle priority: an idle
// thread gets no time at all while other programs keep every core busy, and the texts would
// never show. The pool belongs to the application, so its jobs end before the application does.
QThreadPool& lineBreakPool() {
    static QPointer<QThreadPool> pool;
    if (!pool) {
        pool = new QThreadPool(QCoreApplication::instance());
        pool->setMaxThreadCount(2);
        pool->setThreadPriority(QThread::LowestPriority);
    }
    return *pool;
}

}  // namespace

WrappedTextView::WrappedTextView(QWidget* parent) : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setFocusPolicy(Qt::ClickFocus);
    setCursor(Qt::IBeamCursor);
}

void WrappedTextView::setText(const QString& text) {
    if (text == m_text) return;
    m_text = text;
    m_anchor = m_cursor = -1;
    invalidate();
}

void WrappedTextView::setBreaksLikeAPath(bool path) {
    if (path == m_path) return;
    m_path = path;
    invalidate();
}

QStringList WrappedTextView::shownLines() const {
    const QList<int>* starts = lineStarts(width());
    if (!starts || m_text.isEmpty()) return {};
    QStringList lines;
    for (int i = 0; i < starts->size(); ++i) lines << m_text.mid((*starts)[i], lineLength(*starts, i));
    return lines;
}

void WrappedTextView::setTextColorRole(QPalette::ColorRole role) {
    m_role = role;
    m_color.reset();
    update();
}

void WrappedTextView::setTextColor(const QColor& color) {
    m_color = color;
    update();
}

void WrappedTextView::invalidate() {
    ++m_generation;
    m_breaks.clear();
    m_pendingWidth = -1;
    if (width() > 0) requestBreaks(width());
    updateGeometry();
    update();
}

const QList<int>* WrappedTextView::lineStarts(int width) const {
    width = std::max(width, 1);
    auto it = m_breaks.constFind(width);
    if (it != m_breaks.constEnd()) return &it.value();
    if (m_text.size() > kSynchronousLimit) return nullptr;
    if (m_breaks.size() > 4) m_breaks.clear();
    return &m_breaks.insert(width, breakLines(m_text, m_path, font(), width)).value();
}

void WrappedTextView::requestBreaks(int width) {
    width = std::max(width, 1);
    if (m_text.size() <= kSynchronousLimit || m_breaks.contains(width) || m_pendingWidth == width) return;
    m_pendingWidth = width;
    QPointer<WrappedTextView> self(this);
    const QString text = m_text;
    const bool path = m_path;
    const QFont font = this->font();
    const quint64 generation = m_generation;
    lineBreakPool().start([self, text, path, font, width, generation] {
        QList<int> starts = breakLines(text, path, font, width);
        MainQueue::async([self, width, generation, starts = std::move(starts)] {
            if (!self || self->m_generation != generation) return;
            if (self->m_pendingWidth == width) self->m_pendingWidth = -1;
            if (self->m_breaks.size() > 4) self->m_breaks.clear();
            self->m_breaks.insert(width, starts);
            self->updateGeometry();
            self->update();
        });
    });
}

int WrappedTextView::heightForWidth(int width) const {
    const int lineHeight = fontMetrics().lineSpacing();
    if (m_text.isEmpty()) return lineHeight;
    if (const QList<int>* starts = lineStarts(width)) return int(starts->size()) * lineHeight;
    // Until the worker answers: each paragraph's length spread over lines of this width,
    // and at least one line per paragraph.
    const double perLine = std::max(1.0, std::max(width, 1) / std::max(1.0, fontMetrics().averageCharWidth() * 1.0));
    qint64 lines = 0;
    for (qsizetype start = 0;;) {
        const qsizetype end = m_text.indexOf(QLatin1Char('\n'), start);
        const qsizetype length = (end < 0 ? m_text.size() : end) - start;
        lines += std::max<qint64>(1, qint64(std::ceil(double(length) / perLine)));
        if (end < 0) break;
        start = end + 1;
    }
    return int(std::min<qint64>(lines * lineHeight, QWIDGETSIZE_MAX));
}

QSize WrappedTextView::sizeHint() const {
    const int w = width() > 0 ? width() : 300;
    return {w, heightForWidth(w)};
}

QSize WrappedTextView::minimumSizeHint() const { return {0, fontMetrics().lineSpacing()}; }

void WrappedTextView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    requestBreaks(width());
}

int WrappedTextView::lineLength(const QList<int>& starts, int line) const {
    const int end = line + 1 < starts.size() ? starts[line + 1] : int(m_text.size());
    return end - starts[line];
}

void WrappedTextView::paintEvent(QPaintEvent* event) {
    const QList<int>* starts = lineStarts(width());
    if (m_text.isEmpty() || !starts) return;
    QPainter painter(this);
    const QColor ink = m_color.value_or(palette().color(m_role));
    const int lineHeight = fontMetrics().lineSpacing();
    const int selStart = std::min(m_anchor, m_cursor);
    const int selEnd = std::max(m_anchor, m_cursor);
    const bool selecting = m_anchor >= 0 && m_cursor >= 0 && selStart != selEnd;
    // Only the lines inside the exposed area: a long transcript is mostly off screen.
    const int first = std::max(0, event->rect().top() / lineHeight);
    const int last = std::min(int(starts->size()) - 1, event->rect().bottom() / lineHeight);
    QTextLayout layout;
    for (int i = first; i <= last; ++i) {
        const int start = (*starts)[i];
        const int length = lineLength(*starts, i);
        QTextLine line = singleLine(layout, m_text.mid(start, length), font());
        const QPointF origin(0, i * lineHeight);
        painter.setPen(ink);
        line.draw(&painter, origin);
        const int a = std::max(selStart, start);
        const int b = std::min(selEnd, start + length);
        if (selecting && b > a) {
            const qreal x1 = line.cursorToX(a - start);
            const qreal x2 = line.cursorToX(b - start);
            const QRectF selected(std::min(x1, x2), origin.y(), std::abs(x2 - x1), lineHeight);
            painter.save();
            painter.setClipRect(selected);
            painter.fillRect(selected, palette().brush(QPalette::Highlight));
            painter.setPen(palette().color(QPalette::HighlightedText));
            line.draw(&painter, origin);
            painter.restore();
        }
    }
}

int WrappedTextView::positionAt(const QPointF& point) const {
    const QList<int>* starts = lineStarts(width());
    if (!starts || m_text.isEmpty()) return 0;
    const int index = std::clamp(int(point.y() / fontMetrics().lineSpacing()), 0, int(starts->size()) - 1);
    QTextLayout layout;
    const QTextLine line = singleLine(layout, m_text.mid((*starts)[index], lineLength(*starts, index)), font());
    return (*starts)[index] + line.xToCursor(point.x());
}

void WrappedTextView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    m_anchor = m_cursor = positionAt(event->position());
    update();
}

void WrappedTextView::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton) || m_anchor < 0) return QWidget::mouseMoveEvent(event);
    m_cursor = positionAt(event->position());
    update();
}

QString WrappedTextView::selectedText() const {
    if (m_anchor < 0 || m_cursor < 0 || m_anchor == m_cursor) return {};
    return m_text.mid(std::min(m_anchor, m_cursor), std::abs(m_anchor - m_cursor));
}

void WrappedTextView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy) && !selectedText().isEmpty()) {
        QApplication::clipboard()->setText(selectedText());
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        m_anchor = 0;
        m_cursor = int(m_text.size());
        update();
        return;
    }
    QWidget::keyPressEvent(event);
}

void WrappedTextView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) invalidate();
}
