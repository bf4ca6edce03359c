/*
 * Lays out the preferences header, pushed to the trailing edge: a LiveBadge naming the active
 * engine, a ticker button that re-emits its click as rollUpRequested, and a light/dark toggle.
 * LiveBadge paints its own capsule, glowing dot and text, and its sizeHint and paintEvent use the
 * same kDot, kPadX, kPadY and kSpacing values, so the measured size and the drawing agree. The
 * header redraws the badge on transcriptionEngineChanged. It redraws the appearance button on
 * appearanceModeChanged and on palette changes, while a click on that button only writes a setting
 * to Defaults.
 */
#include "ui/preferences/PreferencesHeader.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

#include "platform/Defaults.h"
#include "providers/ProviderCapabilities.h"
#include "ui/controls/Appearance.h"
#include "ui/controls/PreferencesStyle.h"
#include "ui/controls/SymbolIcon.h"
#include "ui/preferences/PreferencesPageTable.h"
#include "ui/preferences/PreferencesView.h"

using PreferencesStyle::NamedColor;

namespace {
constexpr int kDot = 24;
constexpr int kPadX = 14;
constexpr int kPadY = 7;
constexpr int kSpacing = 10;
}  // namespace

LiveBadge::LiveBadge(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("LiveBadge"));
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setFont(PreferencesStyle::font(PreferencesStyle::FontRole::Title3, font()));
    QFont bold = font();
    bold.setBold(true);
    setFont(bold);
}

QSize LiveBadge::sizeHint() const {
    const QFontMetrics metrics(font());
    const int textWidth = metrics.horizontalAdvance(text());
    // For 80-point text with a 20-point line height, the size is 28+24+10+80+2 = 144 wide and
    // max(24, 20)+14 = 38 high.
    return QSize(kPadX * 2 + kDot + kSpacing + textWidth + 2, std::max(kDot, metrics.height()) + kPadY * 2);
}

void LiveBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor green = PreferencesStyle::color(NamedColor::Green, palette());
    // The half-pixel inset puts the 1-pixel pen on pixel centres, so the whole outline stays
    // inside the widget.
    const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // A radius of half the height gives fully round ends.
    const qreal radius = capsule.height() / 2;
    QColor fill = green;
    fill.setAlphaF(0.12f);
    painter.setBrush(fill);
    painter.setPen(QPen(green, 1));
    painter.drawRoundedRect(capsule, radius, radius);

    // The dot with its glow: rings of fading colour around a solid circle.
    const QColor live = PreferencesStyle::color(NamedColor::LiveGreen, palette());
    const QPointF centre(kPadX + kDot / 2.0, height() / 2.0);
    painter.setPen(Qt::NoPen);
    // Rings are drawn outermost first, with radii 17 down to 13. Alpha rises inward, from
    // 0.9·0.18·1/5 ≈ 0.032 for ring 5 to 0.162 for ring 1, and the solid dot drawn last covers the
    // centre.
    for (int ring = 5; ring >= 1; --ring) {
        QColor glow = live;
        glow.setAlphaF(0.9f * 0.18f * float(6 - ring) / 5.0f);
        painter.setBrush(glow);
        painter.drawEllipse(centre, kDot / 2.0 + ring, kDot / 2.0 + ring);
    }
    painter.setBrush(live);
    painter.drawEllipse(centre, kDot / 2.0, kDot / 2.0);

    painter.setPen(green);
    painter.setFont(font());
    // The text starts just after the dot, and its width is the widget width minus the same
    // padding, dot and spacing that sizeHint adds.
    const QRect textRect(kPadX + kDot + kSpacing, 0, width() - (kPadX * 2 + kDot + kSpacing), height());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, text());
}

PreferencesHeader::PreferencesHeader(PreferencesView& view, QWidget* parent) : QWidget(parent), m_view(view) {
    setObjectName(QStringLiteral("PreferencesHeader"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(10);
    // The leading stretch pushes every control to the trailing edge.
    layout->addStretch();

    m_badge = new LiveBadge;
    layout->addWidget(m_badge);

    m_ticker = new QToolButton;
    m_ticker->setObjectName(QStringLiteral("TickerButton"));
    m_ticker->setText(QStringLiteral("Ticker"));
    m_ticker->setAccessibleName(QStringLiteral("Ticker"));
    m_ticker->setToolTip(QStringLiteral(
        "Roll The Vellicor into a live titlebar ticker. Double-click the ticker to restore the window."));
    m_ticker->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_ticker->setAutoRaise(true);
    m_ticker->setFocusPolicy(Qt::NoFocus);
    m_ticker->setFont(PreferencesStyle::font(PreferencesStyle::FontRole::Headline, m_ticker->font()));
    m_ticker->setIconSize(QSize(16, 16));
    SymbolIcon::apply(m_ticker, QStringLiteral("rectangle.compress.vertical"), NamedColor::Blue);
    layout->addWidget(m_ticker);

    m_appearance = new QToolButton;
    m_appearance->setObjectName(QStringLiteral("AppearanceButton"));
    m_appearance->setAutoRaise(true);
    m_appearance->setFocusPolicy(Qt::NoFocus);
    m_appearance->setFixedSize(30, 30);
    m_appearance->setIconSize(QSize(20, 20));
    layout->addWidget(m_appearance);

    // The badge opens the Providers page through the view, and the connection uses the view as its
    // context object.
    connect(m_badge, &QAbstractButton::clicked, &m_view, [this] { m_view.selectPage(PreferencesPageTable::Providers); });
    connect(m_ticker, &QToolButton::clicked, this, &PreferencesHeader::rollUpRequested);
    connect(m_appearance, &QToolButton::clicked, this, [this] {
        // The first press from "follow the desktop" fixes the opposite of what is shown.
        const bool dark = PreferencesStyle::isDark(QGuiApplication::palette());
        // Writes 1 when the palette shown is dark and 2 otherwise. The icon is not changed here;
        // it follows later through appearanceModeChanged or a palette change.
        Defaults::standard().set(QStringLiteral("AppearanceMode"), dark ? 1 : 2);
    });
    connect(&m_view, &PreferencesView::transcriptionEngineChanged, this, &PreferencesHeader::refreshBadge);
    connect(&m_view, &PreferencesView::appearanceModeChanged, this, [this] {
        // Appearance::instance may return null, and in that case only the button is redrawn.
        if (Appearance* appearance = Appearance::instance()) appearance->apply();
        refreshAppearanceButton();
    });
    refreshBadge();
    refreshAppearanceButton();
}

// Unknown engine IDs get the short help text with no engine title.
QString PreferencesHeader::liveBadgeHelp(qint64 engineID) {
    if (const std::optional<TranscriptionEngineOption> option = TranscriptionEngineOption::find(engineID))
        return QStringLiteral("Open Providers. The active transcription engine is %1.").arg(option->title);
    return QStringLiteral("Open Providers");
}

void PreferencesHeader::refreshBadge() {
    const qint64 engine = m_view.transcriptionEngine();
    // The badge text is "LIVE: " followed by the engine's short name from PreferencesView.
    m_badge->setText(QStringLiteral("LIVE: ") + PreferencesView::activeEngineShortName(engine));
    m_badge->setAccessibleName(m_badge->text());
    m_badge->setToolTip(liveBadgeHelp(engine));
    // The width of sizeHint depends on the text, so the layout must be told to ask for it again.
    m_badge->updateGeometry();
    m_badge->update();
}

void PreferencesHeader::refreshAppearanceButton() {
    // The application palette is the scheme shown; a widget's own copy follows it later.
    const bool dark = PreferencesStyle::isDark(QGuiApplication::palette());
    // The icon shows the mode a press would switch to: a sun while dark, a moon while light.
    SymbolIcon::apply(m_appearance, dark ? QStringLiteral("sun.max.fill") : QStringLiteral("moon.fill"),
                      dark ? NamedColor::Yellow : NamedColor::Indigo);
    const QString help = dark ? QStringLiteral("Switch to Light Mode") : QStringLiteral("Switch to Dark Mode");
    m_appearance->setToolTip(help);
    m_appearance->setAccessibleName(help);
}

void PreferencesHeader::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Both a local palette change and an application-wide palette change can change the scheme
    // shown, so either one redraws the button.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        refreshAppearanceButton();
}
