#pragma once

#include <QDialog>
#include <QString>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QPushButton;

// The sheet in which the user reads the support report before copying or saving it.
// Nothing leaves the computer unless the user copies or saves the text.
class SupportReportPreview : public QDialog {
    Q_OBJECT
public:
    explicit SupportReportPreview(const QString& report, QWidget* parent = nullptr);

    QString report() const { return m_report; }
    bool copied() const { return m_copied; }
    std::optional<QString> saveMessage() const { return m_saveMessage; }

    // "Copy Report": the label reads "Copied" only when the clipboard accepted the text.
    void copyReport();
    // "Save Report…": a save dialog that does not block; its answer goes to finishSave.
    void saveReport();
    // The save dialog's answer: an empty path (cancelled) changes nothing.
    void finishSave(const QString& path);

    static QString supportAddress();

private:
    void setSaveMessage(const QString& message);

    QString m_report;
    bool m_copied = false;
    std::optional<QString> m_saveMessage;
    QPlainTextEdit* m_text;
    QLabel* m_saveLabel;
    QPushButton* m_copyButton;
};
