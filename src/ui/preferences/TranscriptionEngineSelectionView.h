#pragma once

#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QWidget>

#include "providers/ProviderCapabilities.h"

class QLabel;
class QVBoxLayout;
class SymbolView;
class EngineSelectionModel;

// One row of the engine picker: shield, radio mark, title and summary; the selected row is
// tinted green and carries the engine's capability details.
class EngineRowView : public QAbstractButton {
    Q_OBJECT
public:
    explicit EngineRowView(qint64 engineID, QWidget* parent = nullptr);

    qint64 engineID() const { return m_engineID; }
    bool isSelectedRow() const { return m_selected; }
    SymbolView* shield() const { return m_shield; }
    SymbolView* radioMark() const { return m_radio; }
    QLabel* titleLabel() const { return m_title; }
    QWidget* details() const { return m_details; }

    void redraw(const TranscriptionEngineOption& option, bool selected, const std::optional<EngineReadiness>& readiness);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    qint64 m_engineID;
    bool m_selected = false;
    SymbolView* m_shield = nullptr;
    SymbolView* m_radio = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_summary = nullptr;
    QVBoxLayout* m_column = nullptr;
    QPointer<QWidget> m_details;
    TranscriptionEngineOption m_shownOption;
};

// The engine picker: the six catalogue rows and the shield legend. Choosing a row stores
// the engine and announces it (EngineSelectionModel).
class TranscriptionEngineSelectionView : public QWidget {
    Q_OBJECT
public:
    explicit TranscriptionEngineSelectionView(QWidget* parent = nullptr);

    EngineSelectionModel* model() const { return m_model; }
    QList<EngineRowView*> rows() const { return m_rows; }
    EngineRowView* row(qint64 engineID) const;

private:
    void redraw();

    EngineSelectionModel* m_model = nullptr;
    QList<EngineRowView*> m_rows;
};
