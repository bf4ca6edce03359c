#pragma once

#include <QList>
#include <QObject>
#include <optional>

#include "providers/ProviderCapabilities.h"

// The logic of the engine picker, apart from its painting: the rows, the selected id (the
// "TranscriptionEngine" setting), each row's readiness and the choice of an engine. Two
// pickers on two pages stay in step through the setting.
class EngineSelectionModel : public QObject {
    Q_OBJECT
public:
    explicit EngineSelectionModel(QObject* parent = nullptr);

    QList<TranscriptionEngineOption> rows() const { return TranscriptionEngineOption::all(); }
    // The stored engine id (1 when absent); may match no row.
    qint64 selection() const;
    std::optional<EngineReadiness> readiness(qint64 engineID) const;
    int readinessRevision() const { return m_readinessRevision; }

    // Stores the id and posts "TranscriptionEngineChanged" with it, also for the row that is
    // already selected.
    void select(qint64 engineID);

signals:
    void selectionChanged();
    // The rows or their shields may read differently now.
    void rowsChanged();

private:
    void bumpReadiness(bool askEverythingAgain);
    int m_readinessRevision = 0;
};
