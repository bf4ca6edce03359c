#pragma once

#include "credentials/LockedCredentialEditorModel.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QToolButton;
class SymbolView;
namespace PreferencesStyle {
class ToneLabel;
}

// The view of one provider's locked key editor: a header with the key's state and the
// lock button; while unlocked, the key field with reveal, Save, Test and Remove Key; the
// status line. It loads the masked key when shown and locks when hidden.
class LockedCredentialEditor : public QWidget {
    Q_OBJECT
public:
    explicit LockedCredentialEditor(APICredentialProvider provider, QWidget* parent = nullptr);

    LockedCredentialEditorModel& model() { return *m_model; }

    // For tests and tools.
    QLineEdit* keyField() const { return m_field; }
    QPushButton* lockButton() const { return m_lockButton; }
    QToolButton* revealButton() const { return m_reveal; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* testButton() const { return m_test; }
    QPushButton* removeButton() const { return m_remove; }
    QLabel* headerLabel() const;
    QLabel* maskLabel() const;
    QLabel* statusLabel() const;
    QLabel* lockedCaption() const;
    QMessageBox* removeConfirmation() const { return m_confirmation; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void redraw();
    void presentRemoveConfirmation();

    LockedCredentialEditorModel* m_model;
    SymbolView* m_headerSymbol;
    PreferencesStyle::ToneLabel* m_header;
    PreferencesStyle::ToneLabel* m_mask;
    QPushButton* m_lockButton;
    QWidget* m_unlockedRow;
    QLineEdit* m_field;
    QToolButton* m_reveal;
    QPushButton* m_save;
    QPushButton* m_test;
    QProgressBar* m_progress;
    QPushButton* m_remove;
    QLabel* m_caption;
    PreferencesStyle::ToneLabel* m_status;
    QMessageBox* m_confirmation = nullptr;
};
