#pragma once

#include "diagnostics/SpeechHealthStatus.h"
#include "platform/SystemSettingsLinks.h"

#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <optional>

#include <QFileDialog>
class QGridLayout;
class QGroupBox;
class QLabel;
class QPushButton;
class QVBoxLayout;
#include "ui/diagnostics/SupportReportPreview.h"
class SymbolView;

namespace PreferencesStyle {
class ToneLabel;
}

// The Speech Health page: what the application can verify about the microphone, the
// engines, the hotkey and the paste keystroke, the desktop's settings tools, the word-list
// export and the support report. It changes no setting. Values of other processes (the
// sound server, the recognizer's model, the keyring) are read off the GUI thread.
class SpeechHealthPreferencesView : public QWidget {
    Q_OBJECT
public:
    explicit SpeechHealthPreferencesView(QWidget* parent = nullptr);

    // "Refresh Status": reads every row again.
    void refreshStatus();
    // "Export Vocabulary…": a message, or a save dialog whose answer goes to finishVocabularyExport.
    void exportVocabulary();
    void finishVocabularyExport(const QString& path, const QStringList& terms);
    // "Generate Support Report…": builds a fresh report and shows it in the preview.
    void generateSupportReport();

    // For tests and accessibility tools: the value shown for a row label.
    QString rowValue(const QString& label) const;
    std::optional<QString> vocabularyExportMessage() const { return m_exportMessage; }
    bool hasSystemFacts() const { return m_facts.has_value(); }
    SupportReportPreview* supportReportPreview() const { return m_preview; }
    QFileDialog* vocabularyExportDialog() const { return m_exportDialog; }

signals:
    // The background reads of a refresh have arrived and are shown.
    void systemFactsShown();
    // A report has been built and its preview opened.
    void supportReportShown();

private:
    QGroupBox* addGroup(QVBoxLayout* page, const QString& title, QVBoxLayout** content);
    QLabel* addRow(QGridLayout* grid, const QString& label);
    // A button that opens a settings pane, shown only where a tool for it is installed.
    QPushButton* settingsButton(const QString& text, SystemSettingsLinks::Pane pane);
    void redrawApplicationRows();
    void redrawSystemRows();
    void readSystemFacts();
    void setRow(const QString& label, const QString& value);

    QHash<QString, QLabel*> m_rows;
    std::optional<SpeechHealthSystemFacts> m_facts;
    quint64 m_factsRequest = 0;
    std::optional<QString> m_exportMessage;
    QLabel* m_captureError;
    QWidget* m_captureErrorBlock;
    QWidget* m_releaseBlock;
    SymbolView* m_verdictSymbol;
    PreferencesStyle::ToneLabel* m_verdictText;
    QLabel* m_exportMessageLabel;
    QPushButton* m_reportButton;
    QPointer<SupportReportPreview> m_preview;
    QPointer<QFileDialog> m_exportDialog;
};
