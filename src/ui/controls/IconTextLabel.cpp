/*
 * Builds one row holding a symbol and a tone label. setContent keeps the symbol, text, colour,
 * "symbol" property and accessible name in step, and the constructor calls it last. The getters
 * read back from the child widgets, so the widget keeps no second copy of these values.
 */
#include "ui/controls/IconTextLabel.h"

#include <QFontMetrics>
#include <QHBoxLayout>

#include "ui/controls/SymbolIcon.h"

IconTextLabel::IconTextLabel(const QString& symbol, const QString& text, PreferencesStyle::NamedColor tone,
                             const QFont& font, bool wraps, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    // The symbol is sized to the font's line height and aligned to the top, so it sits beside the
    // first line when the text wraps.
    m_symbol = new SymbolView(symbol, tone, QFontMetrics(font).height(), this);
    m_label = new PreferencesStyle::ToneLabel(text, tone, this);
    m_label->setFont(font);
    m_label->setWordWrap(wraps);
    m_label->setTextInteractionFlags(Qt::NoTextInteraction);
    m_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    row->addWidget(m_symbol, 0, Qt::AlignTop);
    row->addWidget(m_label, 1);
    setContent(symbol, text, tone);
}

void IconTextLabel::setContent(const QString& symbol, const QString& text, PreferencesStyle::NamedColor tone) {
    m_symbol->setSymbol(symbol, tone);
    m_label->setText(text);
    m_label->setTone(tone);
    setProperty(SymbolIcon::kSymbolProperty, symbol);
    setAccessibleName(text);
}

QString IconTextLabel::text() const { return m_label->text(); }
QString IconTextLabel::symbol() const { return m_symbol->symbol(); }
PreferencesStyle::NamedColor IconTextLabel::tone() const { return m_label->tone(); }
