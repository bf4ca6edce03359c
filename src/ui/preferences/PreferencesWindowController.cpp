#include "ui/preferences/PreferencesWindowController.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QListWidget>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <utility>
#include <vector>

#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/WindowRaiser.h"
#include "settings/AppInfo.h"
#include "ui/controls/PreferencesLogItemView.h"
#include "ui/controls/PreferencesStyle.h"
#include "ui/preferences/PreferencesSidebar.h"
#include "ui/preferences/PreferencesView.h"
#include "ui/preferences/TitleBarClickFilter.h"
#include "ui/preferences/WindowShadeTickerView.h"

namespace {
PreferencesWindowController* g_shared = nullptr;  // never destroyed
std::vector<std::function<void(PreferencesWindowController&)>> g_setUps;
// The room a frame takes: its left and right sides in width, its top and bottom in height.
QSize frameExtent(const QMargins& frame) { return QSize(frame.left() + frame.right(), frame.top() + frame.bottom()); }
}  // namespace

PreferencesWindowController& PreferencesWindowController::shared() {
    if (!g_shared) {
        g_shared = new PreferencesWindowController;
        for (const auto& setUp : std::exchange(g_setUps, {})) setUp(*g_shared);
    }
    return *g_shared;
}

void PreferencesWindowController::whenShared(std::function<void(PreferencesWindowController&)> setUp) {
    if (g_shared) setUp(*g_shared);
    else g_setUps.push_back(std::move(setUp));
}

QString PreferencesWindowController::windowTitle() { return AppInfo::displayName(); }

PreferencesWindowController::PreferencesWindowController() : m_window(new QWidget) {
    m_window->setObjectName(QStringLiteral("PreferencesWindow"));
    m_window->setWindowTitle(windowTitle());
    m_window->setWindowFlag(Qt::WindowMinimizeButtonHint, false);
    m_window->resize(kExpandedWidth, kExpandedContentHeight + kBandHeight);

    m_layout = new QVBoxLayout(m_window);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);

    m_band = new QWidget;
    m_band->setObjectName(QStringLiteral("WindowHeaderBand"));
    m_band->setFixedHeight(kBandHeight);
    m_band->setAutoFillBackground(true);
    m_band->setBackgroundRole(QPalette::Button);
    auto* bandRow = new QHBoxLayout(m_band);
    bandRow->setContentsMargins(0, 0, 0, 0);
    bandRow->setSpacing(0);
    m_tickerAccessory = new QWidget;
    m_tickerAccessory->setObjectName(QStringLiteral("TickerAccessory"));
    auto* accessoryRow = new QHBoxLayout(m_tickerAccessory);
    accessoryRow->setContentsMargins(0, 1, 0, 1);
    m_tickerAccessory->hide();
    m_bandTitle = new QLabel(windowTitle());
    m_bandTitle->setTextFormat(Qt::PlainText);
    m_bandTitle->setAlignment(Qt::AlignCenter);
    m_bandTitle->setFont(PreferencesStyle::font(PreferencesStyle::FontRole::Headline, m_bandTitle->font()));
    m_bandTitle->setToolTip(QStringLiteral("Double-click to roll the window up"));
    bandRow->addWidget(m_tickerAccessory, 0, Qt::AlignLeft | Qt::AlignVCenter);
    bandRow->addWidget(m_bandTitle, 1);
    m_layout->addWidget(m_band);

    m_view = new PreferencesView;
    m_layout->addWidget(m_view, 1);
    // The window opens with the page list focused, not the search field: a focused field's
    // blinking caret would wake the application twice a second for as long as it stays open.
    m_view->sidebar()->pageList()->setFocus(Qt::OtherFocusReason);
    connect(m_view, &PreferencesView::rollUpRequested, this, [this] {
        if (!m_isWindowShaded) toggleWindowShade();
    });

    QPointer<PreferencesWindowController> self(this);
    m_clickFilter = new TitleBarClickFilter(
        m_window, [self] { return self ? self->m_band->height() : 0; },
        [self] {
            if (self) self->toggleWindowShade();
        },
        this);
    qApp->installEventFilter(m_clickFilter);

    // Qt reads its image-format plugins the first time any image is decoded (a scroll bar's
    // arrows, a style's check mark); reading them while the window opens keeps that disk
    // work out of the first page switches.
    QImageReader::supportedImageFormats();

    // The window's platform window exists once it is first shown; the frame is read there.
    m_window->installEventFilter(this);

    // Centred once, at creation.
    fitToScreen(true);
}

QSize PreferencesWindowController::expandedMinimumSize() const {
    const QSize standard(kExpandedWidth, kExpandedContentHeight + kBandHeight);
    const QScreen* screen = m_window->screen() ? m_window->screen() : QApplication::primaryScreen();
    if (!screen) return standard;
    return standard.boundedTo(screen->availableGeometry().size() - frameExtent(windowFrame()));
}

QMargins PreferencesWindowController::windowFrame() const { return m_knownWindowFrame.value_or(kEstimatedWindowFrame); }

void PreferencesWindowController::fitToScreen(bool centre) {
    if (m_isWindowShaded) return;
    const QScreen* screen = m_window->screen() ? m_window->screen() : QApplication::primaryScreen();
    if (!screen) return;
    const QSize minimum = expandedMinimumSize();
    m_window->setMinimumSize(minimum);
    const QRect available = screen->availableGeometry();
    const QSize decoration = frameExtent(windowFrame());
    m_window->resize(m_window->size().boundedTo(available.size() - decoration).expandedTo(minimum));
    // A top-level widget's position is its frame's.
    QRect frame(m_window->pos(), m_window->size() + decoration);
    if (centre) frame.moveCenter(available.center());
    // Whole on screen, the top-left corner first when the frame is still too large.
    frame.moveLeft(std::max(available.left(), std::min(frame.left(), available.right() - frame.width() + 1)));
    frame.moveTop(std::max(available.top(), std::min(frame.top(), available.bottom() - frame.height() + 1)));
    m_window->move(frame.topLeft());
}

bool PreferencesWindowController::eventFilter(QObject* watched, QEvent* event) {
    QWindow* platformWindow = m_window->windowHandle();
    if (watched == m_window && event->type() == QEvent::Show && platformWindow)
        platformWindow->installEventFilter(this);  // installing again replaces the earlier one
    // The window manager frames the window as it maps it, and may change the frame later:
    // the frame is read whenever the window is exposed or moved.
    if (watched == platformWindow && (event->type() == QEvent::Expose || event->type() == QEvent::Move))
        QMetaObject::invokeMethod(this, &PreferencesWindowController::noteWindowFrame, Qt::QueuedConnection);
    return QObject::eventFilter(watched, event);
}

void PreferencesWindowController::noteWindowFrame() {
    const QWindow* platformWindow = m_window->windowHandle();
    if (!platformWindow || !platformWindow->isExposed()) return;
    const QMargins frame = platformWindow->frameMargins();
    if (m_knownWindowFrame == frame) return;
    m_knownWindowFrame = frame;
    fitToScreen(false);
}

PreferencesWindowController::~PreferencesWindowController() {
    qApp->removeEventFilter(m_clickFilter);
    m_window->removeEventFilter(this);
    if (QWindow* platformWindow = m_window->windowHandle()) platformWindow->removeEventFilter(this);
    delete m_window;
}

void PreferencesWindowController::bringToFront() {
    if (!m_hasOpened) {
        m_hasOpened = true;
        // Soon after the window first opens, while the user is reading it: the first history
        // card's one-time loading, so the history pages open without it.
        QTimer::singleShot(250, m_window, [] { PreferencesLogItemView::prepareFirstUse(); });
    }
    fitToScreen(false);
    // A minimized window is mapped again by clearing the state; asking for activation alone
    // leaves it minimized (the toolkit holds the request until the window is mapped).
    if (m_window->isMinimized())
        m_window->setWindowState((m_window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    WindowRaiser::shared().present(m_window->winId());
}

void PreferencesWindowController::showPage(const QString& pageNotificationName) {
    // A window opening for the first time goes straight to the page, so the page stored
    // from the last visit is not made just to be replaced.
    if (!m_view->currentPageWidget())
        if (const std::optional<int> page = PreferencesView::pageForRequest(pageNotificationName))
            m_view->selectPage(*page);
    bringToFront();
    MainQueue::async([pageNotificationName] { NotificationCenter::defaultCenter().post(pageNotificationName); });
}

void PreferencesWindowController::showTestWindowPage() { showPage(QStringLiteral("OpenTestWindowPreferences")); }

void PreferencesWindowController::showAboutPage() { showPage(QStringLiteral("OpenAboutPreferences")); }

void PreferencesWindowController::toggleWindowShade() {
    if (!m_window) return;
    if (m_isWindowShaded) rollDown();
    else rollUp();
}

void PreferencesWindowController::rollUp() {
    const QRect frame = m_window->geometry();
    const int titleBarHeight = m_band->height();
    m_expandedFrame = frame;

    // The content leaves the window but lives on, so the pages come back as they were.
    m_expandedContentView = m_view;
    for (int index = m_layout->count() - 1; index > 0; --index) {
        if (QWidget* item = m_layout->itemAt(index)->widget()) item->hide();
    }
    m_isWindowShaded = true;
    m_window->setWindowTitle(QString());
    m_bandTitle->hide();

    delete m_ticker;
    m_ticker = WindowShadeTickerView::make();
    m_tickerAccessory->layout()->addWidget(m_ticker);
    m_tickerAccessory->show();

    const int shadedHeight = std::max(titleBarHeight, kShadedMinimumHeight);
    m_window->setMinimumSize(kShadedMinimumWidth, shadedHeight);
    m_window->setMaximumSize(frame.width(), shadedHeight);
    m_window->setGeometry(frame.x(), frame.y(), frame.width(), shadedHeight);
}

void PreferencesWindowController::rollDown() {
    m_tickerAccessory->hide();
    delete m_ticker;
    m_window->setWindowTitle(windowTitle());
    m_bandTitle->show();
    m_window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    m_window->setMinimumSize(expandedMinimumSize());
    if (m_expandedFrame) m_window->setGeometry(*m_expandedFrame);
    if (m_expandedContentView) {
        for (int index = 1; index < m_layout->count(); ++index) {
            if (QWidget* item = m_layout->itemAt(index)->widget()) item->show();
        }
        m_expandedContentView = nullptr;
    }
    m_isWindowShaded = false;
    // The frame it comes back to may not fit: it hung over an edge, or the screen changed.
    fitToScreen(false);
}

WindowShadeTickerView* PreferencesWindowController::ticker() const { return m_ticker; }
