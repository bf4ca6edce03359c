#pragma once

#include <QIcon>
#include <QString>
#include <QWidget>

#include "ui/controls/PreferencesStyle.h"

// Icons of the preferences window: each symbol name maps to a bundled SVG
// (:/symbols/<name>.svg) drawn in a named colour. The colour is taken from the application
// palette each time the icon is drawn, so icons follow appearance changes, and the SVG is
// rendered at the device's pixel size, so icons stay crisp at 1x and 2x.
namespace SymbolIcon {

// The property that keeps a widget's symbol name, for tests and accessibility tools.
inline constexpr const char* kSymbolProperty = "symbol";

QIcon icon(const QString& symbol, PreferencesStyle::NamedColor tone = PreferencesStyle::NamedColor::Secondary);
// True when the symbol has a bundled SVG.
bool exists(const QString& symbol);
// Sets the icon on a button (or any widget with an "icon" property) and records the symbol.
void apply(QWidget* widget, const QString& symbol,
           PreferencesStyle::NamedColor tone = PreferencesStyle::NamedColor::Secondary);

}  // namespace SymbolIcon

// A fixed-size symbol drawn as a label.
class SymbolView : public QWidget {
    Q_OBJECT
public:
    SymbolView(const QString& symbol, PreferencesStyle::NamedColor tone, int size, QWidget* parent = nullptr);
    void setSymbol(const QString& symbol, PreferencesStyle::NamedColor tone);
    QString symbol() const { return m_symbol; }
    QSize sizeHint() const override { return QSize(m_size, m_size); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    PreferencesStyle::NamedColor m_tone;
    QIcon m_icon;
    int m_size;
};
