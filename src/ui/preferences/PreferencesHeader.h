#pragma once

#include <QAbstractButton>
#include <QWidget>

class QToolButton;
class PreferencesView;

// The LIVE badge: a glowing dot and "LIVE: " with the active engine's short name, on a
// green capsule.
class LiveBadge : public QAbstractButton {
    Q_OBJECT
public:
    explicit LiveBadge(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The header above the detail area: the LIVE badge, the Ticker button and the appearance
// button. None of them takes the keyboard focus.
class PreferencesHeader : public QWidget {
    Q_OBJECT
public:
    explicit PreferencesHeader(PreferencesView& view, QWidget* parent = nullptr);

    LiveBadge* liveBadge() const { return m_badge; }
    QToolButton* tickerButton() const { return m_ticker; }
    QToolButton* appearanceButton() const { return m_appearance; }

    // "Open Providers. The active transcription engine is <title>." or "Open Providers".
    static QString liveBadgeHelp(qint64 engineID);

signals:
    void rollUpRequested();

protected:
    void changeEvent(QEvent* event) override;

private:
    void refreshBadge();
    void refreshAppearanceButton();

    PreferencesView& m_view;
    LiveBadge* m_badge = nullptr;
    QToolButton* m_ticker = nullptr;
    QToolButton* m_appearance = nullptr;
};
