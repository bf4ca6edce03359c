/*
 * Builds the About page as one centred column: the icon view, a name and version header, a
 * description, the newsletter box, a row of link buttons, the update check and the credits.
 * Helpers here make centred labels, width-capped centred rows and flat link-coloured buttons.
 * Values that can change while the program runs, namely name, version, year and icon, are set by
 * refresh, which runs at the end of construction and on every show. The icon view keeps its
 * drawing and renders again only when the icon or the pixel ratio changes.
 */
#include "ui/preferences/AboutPage.h"

#include <QDate>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include "platform/MainQueue.h"
#include "settings/AppInfo.h"
#include "ui/controls/PreferencesStyle.h"
#include "ui/controls/SymbolIcon.h"
#include "ui/controls/WebLinks.h"
#include "updates/UpdateController.h"

using PreferencesStyle::FontRole;

namespace {

// The application's current icon, drawn at the screen's resolution. The drawing is kept
// until the icon or the resolution changes, so showing the page again costs no rendering.
class AppIconView : public QWidget {
public:
    AppIconView() {
        // A fixed 128 by 128 logical pixels; paintEvent renders at that size times the screen's
        // ratio.
        setFixedSize(128, 128);
        setAccessibleName(QStringLiteral("Application icon"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const QIcon icon = QGuiApplication::windowIcon();
        const qreal ratio = devicePixelRatioF();
        // A null icon counts as key 0, so it compares as one stable value across paints.
        const qint64 key = icon.isNull() ? 0 : icon.cacheKey();
        // Renders only on the first paint, after the icon changes, or on a new ratio: moving the
        // window from a ratio-1 screen to a ratio-2 screen renders anew at 256 by 256 device
        // pixels.
        if (m_drawn.isNull() || key != m_iconKey || ratio != m_drawn.devicePixelRatio()) {
            m_iconKey = key;
            m_drawn = icon.isNull() ? bundledIcon(ratio) : icon.pixmap(size(), ratio);
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The pixmap's own ratio makes it cover the 128-pixel square exactly, whatever its device
        // size.
        painter.drawPixmap(rect(), m_drawn);
    }

private:
    // Without an icon chosen yet, the bundled one, drawn straight from its SVG.
    QPixmap bundledIcon(qreal ratio) const {
        // The image is sized in device pixels (128 × 2 = 256 square at ratio 2) and filled
        // transparent, so areas the SVG leaves uncovered stay see-through.
        QImage image(size() * ratio, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        QSvgRenderer(QStringLiteral(":/icons/AppIconVellicor.svg")).render(&painter);
        painter.end();
        QPixmap pixmap = QPixmap::fromImage(image);
        // With the ratio set, the 256-pixel pixmap reports 128 logical pixels and is drawn without
        // scaling.
        pixmap.setDevicePixelRatio(ratio);
        return pixmap;
    }

    QPixmap m_drawn;
    qint64 m_iconKey = 0;
};

QLabel* centredLabel(const QString& text, FontRole role, bool secondary) {
    // Secondary labels use a ToneLabel in the secondary colour; the others are plain labels.
    QLabel* label = secondary ? new PreferencesStyle::ToneLabel(text, PreferencesStyle::NamedColor::Secondary)
                              : new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setFont(PreferencesStyle::font(role, label->font()));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    // The accessible name repeats the text; callers that change the text later set it again, as
    // refresh does.
    label->setAccessibleName(text);
    return label;
}

// A widget as wide as the page allows, up to `maximumWidth`, centred; wrapping text inside
// gets the height its width needs.
QLayout* centredColumn(QWidget* widget, int maximumWidth) {
    auto* row = new QHBoxLayout;
    // Stretch factors 1, 100 and 1: the widget takes nearly all extra width until its maximum,
    // then both side stretches share what is left equally, keeping it centred.
    row->addStretch(1);
    widget->setMaximumWidth(maximumWidth);
    PreferencesStyle::expandHorizontally(widget);
    row->addWidget(widget, 100);
    row->addStretch(1);
    return row;
}

// A flat button in the link colour of the current look: its own palette keeps only the
// text colour, taken again whenever the look changes.
class LinkButton : public QPushButton {
public:
    explicit LinkButton(const QString& text) : QPushButton(text) { applyLinkColour(); }

protected:
    void changeEvent(QEvent* event) override {
        QPushButton::changeEvent(event);
        // Handles both a palette set on the button and a change of the application's palette, so a
        // switch of light or dark look recolours the text.
        if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
            applyLinkColour();
    }

private:
    void applyLinkColour() {
        // setPalette sends a PaletteChange to this button, which would call back here; the flag
        // stops that recursion.
        if (m_applying) return;
        m_applying = true;
        QPalette own = palette();
        // Only ButtonText is changed, to the Link brush of the current palette; everything else
        // keeps the inherited look.
        own.setBrush(QPalette::ButtonText, own.brush(QPalette::Link));
        setPalette(own);
        m_applying = false;
    }
    bool m_applying = false;
};

QPushButton* linkButton(const QString& label, const QUrl& url) {
    // A single & in a button's text marks a keyboard mnemonic, so each one is doubled: "Privacy &
    // Legal" becomes "Privacy && Legal" and shows one &. The accessible name keeps the original
    // text.
    auto* button = new LinkButton(QString(label).replace(QLatin1Char('&'), QStringLiteral("&&")));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setAccessibleName(label);
    button->setToolTip(url.toString());
    button->setFont(PreferencesStyle::font(FontRole::Callout, button->font()));
    button->setForegroundRole(QPalette::Link);
    // The button is both the sender and the context of the connection, so the lambda's captured
    // pointer is never used after the button is gone.
    QObject::connect(button, &QPushButton::clicked, button, [button, url] { WebLinks::open(url, button); });
    return button;
}

}  // namespace

AboutPage::AboutPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("AboutPage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(30, 30, 30, 30);
    column->setSpacing(20);

    // Kept in m_icon so refresh can ask it to repaint.
    m_icon = new AppIconView;
    column->addWidget(m_icon, 0, Qt::AlignHCenter);

    auto* header = new QVBoxLayout;
    header->setSpacing(5);
    m_name = centredLabel(AppInfo::displayName(), FontRole::LargeTitle, false);
    // Bold is added to the font centredLabel already set, keeping the large title size.
    QFont bold = m_name->font();
    bold.setBold(true);
    m_name->setFont(bold);
    m_name->setObjectName(QStringLiteral("AboutName"));
    header->addWidget(m_name);
    header->addWidget(centredLabel(QStringLiteral("Voice recognition with a choice of speech engines"), FontRole::Title3,
                                   true));
    m_version = centredLabel(AppInfo::versionLine(), FontRole::Callout, true);
    m_version->setObjectName(QStringLiteral("AboutVersion"));
    header->addWidget(m_version);
    column->addLayout(header);

    QLabel* description = centredLabel(
        QStringLiteral("Choose the speech engine that best fits your language, speed, privacy, vocabulary, and cost "
                       "needs—then dictate into any editable field on this computer."),
        FontRole::Body, false);
    column->addLayout(centredColumn(description, 520));

    auto* newsletter = new QGroupBox(QStringLiteral("Stay informed"));
    newsletter->setMaximumWidth(560);
    newsletter->setAccessibleName(QStringLiteral("Stay informed"));
    auto* box = new QVBoxLayout(newsletter);
    box->setSpacing(10);
    box->setContentsMargins(12, 3 + 8, 12, 12);
    auto* pitch = new QLabel(QStringLiteral("Join the Brambleway newsletter for important updates, new releases, beta "
                                            "programs, and occasional offers. You can unsubscribe at any time."));
    pitch->setTextFormat(Qt::PlainText);
    pitch->setWordWrap(true);
    box->addWidget(pitch);
    auto* join = new QPushButton(QStringLiteral("Join the Newsletter…"));
    join->setObjectName(QStringLiteral("JoinNewsletterButton"));
    join->setAccessibleName(QStringLiteral("Join the Newsletter…"));
    join->setDefault(false);
    SymbolIcon::apply(join, QStringLiteral("envelope.badge"), PreferencesStyle::NamedColor::Blue);
    connect(join, &QPushButton::clicked, join,
            [join] { WebLinks::open(WebLinks::newsletter(QStringLiteral("about-page")), join); });
    box->addWidget(join, 0, Qt::AlignLeft);
    column->addLayout(centredColumn(newsletter, 560));

    auto* links = new QHBoxLayout;
    links->setSpacing(12);
    links->addStretch();
    links->addWidget(linkButton(QStringLiteral("Product Website"), WebLinks::productWebsite()));
    links->addWidget(linkButton(QStringLiteral("Support"), WebLinks::support()));
    links->addWidget(linkButton(QStringLiteral("Privacy & Legal"), WebLinks::privacyAndLegal()));
    links->addWidget(linkButton(QStringLiteral("User Manual"), WebLinks::userManual()));
    links->addStretch();
    column->addLayout(links);

    auto* updates = new QPushButton(QStringLiteral("Check for Updates…"));
    updates->setObjectName(QStringLiteral("CheckForUpdatesButton"));
    updates->setAccessibleName(QStringLiteral("Check for Updates…"));
    // Runs after this click returns, so the button never waits for the check.
    connect(updates, &QPushButton::clicked, [] { MainQueue::async([] { UpdateController::shared().checkForUpdates(); }); });
    column->addWidget(updates, 0, Qt::AlignHCenter);

    auto* credits = new QVBoxLayout;
    credits->setSpacing(4);
    // Starts empty; refresh fills in the current year.
    m_rights = centredLabel(QString(), FontRole::Caption, true);
    m_rights->setObjectName(QStringLiteral("AboutRights"));
    credits->addWidget(m_rights);
    // The credits never change, so unlike the name, version and rights notice they are not
    // refreshed.
    credits->addWidget(centredLabel(creditsLine(), FontRole::Caption, true));
    column->addLayout(credits);
    column->addStretch();
    // Fills the name, version, year and icon before the page is first shown.
    refresh();
}

QString AboutPage::rightsNotice(int year) {
    return QStringLiteral("© %1 Brambleway. All rights reserved.").arg(QString::number(year));
}

QString AboutPage::creditsLine() {
    return QStringLiteral("Local Whisper runs on The Vellicor's own on-device Whisper engine for ggml models, and "
                          "on-device speech on PocketSphinx. Updates come the way The Vellicor was installed.");
}

void AboutPage::refresh() {
    // The name and version may have changed while the program ran, the year may have rolled over,
    // and update() lets paintEvent notice a new icon through its cache key.
    m_name->setText(AppInfo::displayName());
    m_name->setAccessibleName(m_name->text());
    m_version->setText(AppInfo::versionLine());
    m_version->setAccessibleName(m_version->text());
    m_rights->setText(rightsNotice(QDate::currentDate().year()));
    m_rights->setAccessibleName(m_rights->text());
    m_icon->update();
}

void AboutPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();
}
