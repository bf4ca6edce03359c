#pragma once

#include <QPointer>
#include <QWidget>

class LocalWhisperClient;
class QAbstractButton;
class QButtonGroup;
class QLabel;
class QProgressBar;
class QPushButton;
class SymbolView;
namespace PreferencesStyle {
class ToneLabel;
}

// Where the user chooses the local Whisper model, sees its download size, prepares it and
// follows the preparation. Redrawn from "WhisperModelVariant", the model's installed flag
// and the client's published state; filling it never writes a setting.
class LocalWhisperModelSettingsView : public QWidget {
    Q_OBJECT
public:
    explicit LocalWhisperModelSettingsView(LocalWhisperClient& client, QWidget* parent = nullptr);

    // The stored choice as it is (may name no model of the table).
    static QString selectedVariant();

    QAbstractButton* row(const QString& modelID) const;
    QPushButton* prepareButton() const { return m_prepare; }
    QLabel* detailLabel() const;
    QLabel* storageLabel() const;
    QWidget* readyLabel() const { return m_ready; }
    QProgressBar* progress() const { return m_progress; }
    QLabel* statusLabel() const;

private:
    void redraw();

    QPointer<LocalWhisperClient> m_client;
    QButtonGroup* m_rows;
    QLabel* m_detail;
    QLabel* m_storage;
    QPushButton* m_prepare;
    QWidget* m_ready;
    QWidget* m_progressRow;
    QProgressBar* m_progress;
    QLabel* m_progressText;
    PreferencesStyle::ToneLabel* m_status;
};
