#pragma once

#include "ui/controls/PreferencesStyle.h"

class QTextLayout;

// A label whose text names files or folders, which may be longer than any line: it wraps at
// word boundaries and after path separators, and inside a name wherever a line has no more
// room, so the name never sets the label's (and its page's) least width. Plain text, painted
// in one named colour like a tone label.
class LongNameLabel : public PreferencesStyle::ToneLabel {
    Q_OBJECT
public:
    LongNameLabel(const QString& text, PreferencesStyle::NamedColor tone, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;
    // The lines as painted at the label's current width.
    QStringList shownLines() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Lays the text out in lines of `width` pixels into `layout`; answers the lines' height.
    int layOut(QTextLayout& layout, int width) const;
};
