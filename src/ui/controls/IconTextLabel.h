#pragma once

#include <QWidget>

#include "ui/controls/PreferencesStyle.h"

class SymbolView;

// A symbol followed by a text in one named colour: the symbol keeps the text's line
// height, the text is plain and may wrap. The symbol name stays readable as the
// widget's "symbol" property.
class IconTextLabel : public QWidget {
    Q_OBJECT
public:
    IconTextLabel(const QString& symbol, const QString& text, PreferencesStyle::NamedColor tone,
                  const QFont& font, bool wraps, QWidget* parent = nullptr);

    void setContent(const QString& symbol, const QString& text, PreferencesStyle::NamedColor tone);
    QString text() const;
    QString symbol() const;
    PreferencesStyle::NamedColor tone() const;
    PreferencesStyle::ToneLabel* label() const { return m_label; }

private:
    SymbolView* m_symbol = nullptr;
    PreferencesStyle::ToneLabel* m_label = nullptr;
};
