#pragma once

#include <functional>

#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <limits>
#include <optional>

class QLabel;
class QVBoxLayout;
class QWidget;
class PreferencesView;
class TitleBarClickFilter;
class WindowShadeTickerView;

// The controller of the one preferences window, created on first use together with its
// window and its PreferencesView; closing the window only hides it.
//
// The window draws its own header band at the top of its content (the window manager's
// title bar is out of our reach): a double-click there rolls the window up into the band,
// which then shows the ticker instead of the title, and a second one rolls it down again.
class PreferencesWindowController : public QObject {
    Q_OBJECT
public:
    static PreferencesWindowController& shared();
    // Runs `setUp` on the shared controller once it exists (at once when it already does):
    // the window is built only when first needed, not during start-up.
    static void whenShared(std::function<void(PreferencesWindowController&)> setUp);

    static constexpr int kBandHeight = 30;
    static constexpr int kExpandedWidth = 820;
    static constexpr int kExpandedContentHeight = 620;  // below the band
    static constexpr int kShadedMinimumWidth = 420;
    static constexpr int kShadedMinimumHeight = 30;

    QWidget* window() const { return m_window; }
    PreferencesView* view() const { return m_view; }
    QWidget* headerBand() const { return m_band; }

    // Bring the window to the front, then select the page (asynchronously, by posting the
    // page's notification: "OpenTestWindowPreferences", "OpenAboutPreferences").
    void showTestWindowPage();
    void showAboutPage();
    void showPage(const QString& pageNotificationName);

    // Activates the application and makes the window key and front, without choosing a page.
    void bringToFront();

    // Rolls the window up when it is down and down when it is up.
    void toggleWindowShade();
    bool isWindowShaded() const { return m_isWindowShaded; }
    std::optional<QRect> expandedFrame() const { return m_expandedFrame; }
    WindowShadeTickerView* ticker() const;
    TitleBarClickFilter* clickFilter() const { return m_clickFilter; }

    static QString windowTitle();

    // For tests: a controller with its own window (the shared one is never destroyed).
    PreferencesWindowController();
    ~PreferencesWindowController() override;

    // The smallest size of the expanded window: the default size, or less on a screen whose
    // free area, less the window manager's frame, is smaller (the pages then scroll).
    QSize expandedMinimumSize() const;
    // The window manager's frame (title bar and borders) around the window: as the window
    // manager reports it once the window is shown, an estimate before.
    QMargins windowFrame() const;

    // A title bar and borders of a common window manager, assumed until the real frame is known.
    static constexpr QMargins kEstimatedWindowFrame{4, 32, 4, 4};

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rollUp();
    void rollDown();
    // Keeps the expanded window, frame included, within the free area of its screen.
    void fitToScreen(bool centre);
    // Takes the frame the window manager reports; a frame unlike the one assumed so far fits
    // the window again.
    void noteWindowFrame();

    QWidget* m_window = nullptr;
    QVBoxLayout* m_layout = nullptr;
    QWidget* m_band = nullptr;
    QLabel* m_bandTitle = nullptr;
    QWidget* m_tickerAccessory = nullptr;  // made once, holds each roll-up's ticker
    PreferencesView* m_view = nullptr;
    QPointer<WindowShadeTickerView> m_ticker;
    TitleBarClickFilter* m_clickFilter = nullptr;

    std::optional<QRect> m_expandedFrame;
    std::optional<QMargins> m_knownWindowFrame;
    QPointer<QWidget> m_expandedContentView;
    bool m_isWindowShaded = false;
    bool m_hasOpened = false;
};
