#pragma once

#include "platform/Pasteboard.h"

#include <QClipboard>
#include <QObject>
#include <QPointer>

class FetchCountingMimeData;

// The clipboard through QClipboard (the X11 CLIPBOARD selection under xcb), or the primary
// selection (PRIMARY) where the platform has one. Our own data
// is served from this process for as long as it runs, as X11 selections live with their
// owner.
class QtPasteboard : public QObject, public Pasteboard {
    Q_OBJECT
public:
    explicit QtPasteboard(QClipboard::Mode mode);

    qint64 changeCount() const override;
    std::vector<PasteboardItem> items() const override;
    std::optional<QByteArray> data(const QString& type) const override;
    void clear() override;
    bool write(const std::vector<PasteboardItem>& items) override;
    int fetchCount() const override;

private:
    QClipboard* clipboard() const;
    bool ownsCurrentContents(QClipboard* clipboard) const;
    void watchClipboard() const;

    const QClipboard::Mode m_mode;
    mutable bool m_watching = false;
    mutable qint64 m_changeCount = 0;
    bool m_writing = false;
    QPointer<FetchCountingMimeData> m_written;
    PasteboardItem m_writtenItem;
};
