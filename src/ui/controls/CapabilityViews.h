#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include "providers/ProviderCapabilities.h"
#include "ui/controls/PreferencesStyle.h"

// One explained text of an engine: its section title (empty for the footer), its symbol,
// the symbol's colour and the text.
struct CapabilityItem {
    QString title;
    QString symbol;
    PreferencesStyle::NamedColor tone;
    QString text;
    bool operator==(const CapabilityItem&) const = default;
};

namespace Capabilities {
// The six items of the full details, the last one the privacy and cost footer.
QList<CapabilityItem> detailItems(const TranscriptionEngineOption& option);
// The five items of the compact card (no controls, no titles); empty for an unknown engine.
QList<CapabilityItem> summaryItems(qint64 engineID);
}  // namespace Capabilities

// The full capability texts of one engine, shown under the picker's selected row.
class CapabilityDetailsView : public QWidget {
    Q_OBJECT
public:
    explicit CapabilityDetailsView(const TranscriptionEngineOption& option, QWidget* parent = nullptr);
};

// The compact card of one engine's texts; empty for an id without a row.
class ProviderCapabilitySummaryView : public QWidget {
    Q_OBJECT
public:
    explicit ProviderCapabilitySummaryView(qint64 engineID, QWidget* parent = nullptr);
    qint64 engine() const { return m_engine; }
    void setEngine(qint64 engineID);

private:
    void rebuild();
    qint64 m_engine;
};
