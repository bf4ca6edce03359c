/*
 * Draws named SVG symbols from the resource files as icons tinted with a named colour. svgSource
 * caches each file's bytes, renderer caches one parsed QSvgRenderer per symbol and colour with
 * currentColor replaced, and SymbolIconEngine chooses the colour from the application palette at
 * every paint, so an icon follows a look switch without being rebuilt. SymbolView is a fixed
 * square widget that paints one such icon.
 */
#include "ui/controls/SymbolIcon.h"

#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QSvgRenderer>

namespace {

QByteArray svgSource(const QString& symbol) {
    static QHash<QString, QByteArray> cache;  // GUI thread only
    auto found = cache.constFind(symbol);
    if (found != cache.constEnd()) return *found;
    QFile file(QStringLiteral(":/symbols/%1.svg").arg(symbol));
    const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    // A missing or unreadable file is cached as empty too, so it is looked up only once and reads
    // as absent everywhere.
    cache.insert(symbol, bytes);
    return bytes;
}

// The parsed symbol in one colour. Icons repaint often (every card of a long history has
// a few), so each symbol and colour is parsed once. GUI thread only.
QSvgRenderer* renderer(const QString& symbol, const QColor& colour) {
    static auto* renderers = new QHash<QString, QSvgRenderer*>;  // never destroyed
    const QString key = symbol + QLatin1Char('/') + colour.name(QColor::HexArgb);
    // operator[] inserts an empty entry for a new key, which is filled just below.
    QSvgRenderer*& parsed = (*renderers)[key];
    if (!parsed) {
        QByteArray svg = svgSource(symbol);
        svg.replace("currentColor", colour.name(QColor::HexRgb).toLatin1());
        parsed = new QSvgRenderer(svg);
    }
    return parsed;
}

class SymbolIconEngine : public QIconEngine {
public:
    SymbolIconEngine(QString symbol, PreferencesStyle::NamedColor tone) : m_symbol(std::move(symbol)), m_tone(tone) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        // An unknown symbol paints nothing rather than an empty renderer.
        if (svgSource(m_symbol).isEmpty()) return;
        // On a selected row the symbol takes the row's text colour, so it stays visible.
        const QColor colour = mode == QIcon::Selected
                                  ? QGuiApplication::palette().color(QPalette::HighlightedText)
                                  : PreferencesStyle::color(m_tone, QGuiApplication::palette());
        QSvgRenderer* parsed = renderer(m_symbol, colour);
        painter->save();
        // A disabled icon is drawn at 40 % opacity.
        if (mode == QIcon::Disabled) painter->setOpacity(0.4);
        // Keep the symbol's proportions inside the requested square.
        QSizeF size = parsed->defaultSize();
        // A 24 x 16 symbol asked into a 13 x 13 square becomes 13 x 8.67, then is centred.
        size.scale(rect.size(), Qt::KeepAspectRatio);
        QRectF target(QPointF(), size);
        target.moveCenter(QRectF(rect).center());
        parsed->render(painter, target);
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        // The image starts transparent so only the symbol's own strokes are opaque in the pixmap.
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        paint(&painter, QRect(QPoint(), size), mode, state);
        painter.end();
        return QPixmap::fromImage(image);
    }

    // A clone copies only the symbol and tone; the colour is resolved again at each paint.
    QIconEngine* clone() const override { return new SymbolIconEngine(m_symbol, m_tone); }
    QString key() const override { return QStringLiteral("VellicorSymbol"); }

private:
    QString m_symbol;
    PreferencesStyle::NamedColor m_tone;
};

}  // namespace

namespace SymbolIcon {

QIcon icon(const QString& symbol, PreferencesStyle::NamedColor tone) {
    return QIcon(new SymbolIconEngine(symbol, tone));
}

bool exists(const QString& symbol) { return !svgSource(symbol).isEmpty(); }

void apply(QWidget* widget, const QString& symbol, PreferencesStyle::NamedColor tone) {
    widget->setProperty(kSymbolProperty, symbol);
    // Sets the icon through the "icon" property by name, so any widget class that declares that
    // property takes it.
    widget->setProperty("icon", icon(symbol, tone));
}

}  // namespace SymbolIcon

SymbolView::SymbolView(const QString& symbol, PreferencesStyle::NamedColor tone, int size, QWidget* parent)
    : QWidget(parent), m_size(size) {
    setFixedSize(size, size);
    setSymbol(symbol, tone);
}

void SymbolView::setSymbol(const QString& symbol, PreferencesStyle::NamedColor tone) {
    m_symbol = symbol;
    m_tone = tone;
    m_icon = SymbolIcon::icon(symbol, tone);
    setProperty(SymbolIcon::kSymbolProperty, symbol);
    update();
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Disabled mode routes through the engine's 40 % opacity.
    m_icon.paint(&painter, rect(), Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
}
