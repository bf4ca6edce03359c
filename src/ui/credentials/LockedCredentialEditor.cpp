/*
 * Edits the API key of one provider behind a lock, as a view over a LockedCredentialEditorModel
 * that this widget owns. Each button and edit calls a model slot, and the model's changed signal
 * runs redraw(), which sets every label, visibility and enabled state again from the model alone.
 * Showing the widget asks the model to load the saved mask, and hiding it closes any open removal
 * dialog and relocks. The Remove Key button only sets a flag in the model, and redraw() opens the
 * window-modal confirmation when it sees that flag.
 */
#include "ui/credentials/LockedCredentialEditor.h"

#include "ui/controls/PreferencesStyle.h"
#include "ui/controls/SymbolIcon.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

using PreferencesStyle::NamedColor;
using PreferencesStyle::ToneLabel;

LockedCredentialEditor::LockedCredentialEditor(APICredentialProvider provider, QWidget* parent)
    : QWidget(parent), m_model(new LockedCredentialEditorModel(provider, this)) {
    m_model->setDialogParent(this);
    const QString name = APICredentialProviders::displayName(provider);
    setAccessibleName(name + QStringLiteral(" API key editor"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    // Header: state, masked key, lock button.
    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    // The "key" symbol and the empty texts are placeholders: redraw() at the end of the
    // constructor replaces them.
    m_headerSymbol = new SymbolView(QStringLiteral("key"), NamedColor::Secondary, 16, this);
    m_header = new ToneLabel(QString(), NamedColor::Secondary, this);
    m_mask = new ToneLabel(QString(), NamedColor::Secondary, this);
    m_mask->setTextFormat(Qt::PlainText);
    QFont mono = PreferencesStyle::font(PreferencesStyle::FontRole::Caption);
    // The style hint lets font matching fall back to a fixed-pitch font when no family named
    // "monospace" exists.
    mono.setFamily(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    m_mask->setFont(mono);
    m_mask->setAccessibleName(QStringLiteral("Stored key, masked"));
    m_lockButton = new QPushButton(this);
    header->addWidget(m_headerSymbol);
    header->addWidget(m_header);
    header->addWidget(m_mask);
    header->addStretch();
    header->addWidget(m_lockButton);
    layout->addLayout(header);

    // Unlocked: the key field and its buttons.
    m_unlockedRow = new QWidget(this);
    auto* unlocked = new QVBoxLayout(m_unlockedRow);
    unlocked->setContentsMargins(0, 0, 0, 0);
    unlocked->setSpacing(8);
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    m_field = new QLineEdit(m_unlockedRow);
    m_field->setPlaceholderText(LockedCredentialEditorModel::placeholder(provider));
    m_field->setAccessibleName(name + QStringLiteral(" API key"));
    m_field->setClearButtonEnabled(false);
    m_field->setContextMenuPolicy(Qt::NoContextMenu);  // no "copy" of a hidden key
    m_reveal = new QToolButton(m_unlockedRow);
    m_reveal->setAutoRaise(true);
    m_save = new QPushButton(QStringLiteral("Save"), m_unlockedRow);
    m_save->setAccessibleName(QStringLiteral("Save"));
    m_test = new QPushButton(QStringLiteral("Test"), m_unlockedRow);
    m_test->setAccessibleName(QStringLiteral("Test"));
    m_progress = new QProgressBar(m_unlockedRow);
    // A 0..0 range makes the bar a busy indicator with no percentage; redraw() shows it only while
    // the model is testing.
    m_progress->setRange(0, 0);
    m_progress->setFixedWidth(48);
    m_progress->setTextVisible(false);
    m_progress->setAccessibleName(QStringLiteral("Testing key"));
    row->addWidget(m_field, 1);
    row->addWidget(m_reveal);
    row->addWidget(m_save);
    row->addWidget(m_test);
    row->addWidget(m_progress);
    unlocked->addLayout(row);
    m_remove = new QPushButton(QStringLiteral("Remove Key"), m_unlockedRow);
    m_remove->setAccessibleName(QStringLiteral("Remove Key"));
    m_remove->setFont(PreferencesStyle::font(PreferencesStyle::FontRole::Caption));
    PreferencesStyle::keepRole(m_remove, QPalette::ButtonText, NamedColor::Red);
    unlocked->addWidget(m_remove, 0, Qt::AlignLeft);
    layout->addWidget(m_unlockedRow);

    m_caption = PreferencesStyle::caption(LockedCredentialEditorModel::lockedCaption(), this);
    layout->addWidget(m_caption);
    m_status = new ToneLabel(QString(), NamedColor::Green, this);
    m_status->setTextFormat(Qt::PlainText);  // may carry a keyring or PAM message
    m_status->setWordWrap(true);
    m_status->setFont(PreferencesStyle::font(PreferencesStyle::FontRole::Caption));
    layout->addWidget(m_status);

    // Focus runs lock, field, reveal, save, test, remove; while the unlocked row is hidden its
    // widgets drop out of the chain.
    setTabOrder(m_lockButton, m_field);
    setTabOrder(m_field, m_reveal);
    setTabOrder(m_reveal, m_save);
    setTabOrder(m_save, m_test);
    setTabOrder(m_test, m_remove);

    // The click does not change any widget itself: relock() or unlock() changes the model, and its
    // changed signal redraws.
    connect(m_lockButton, &QPushButton::clicked, this, [this] {
        if (m_model->isUnlocked())
            m_model->relock();
        else
            m_model->unlock();
    });
    // textEdited fires only for user typing, so redraw() writing the draft back into the field
    // does not call setDraft again.
    connect(m_field, &QLineEdit::textEdited, m_model, &LockedCredentialEditorModel::setDraft);
    connect(m_reveal, &QToolButton::clicked, m_model, &LockedCredentialEditorModel::toggleReveal);
    connect(m_save, &QPushButton::clicked, m_model, &LockedCredentialEditorModel::saveDraft);
    connect(m_test, &QPushButton::clicked, m_model, &LockedCredentialEditorModel::testKey);
    // Only the model flag is set here; the dialog itself is opened by redraw() once changed
    // arrives.
    connect(m_remove, &QPushButton::clicked, this, [this] { m_model->setShowingRemoveConfirmation(true); });
    connect(m_model, &LockedCredentialEditorModel::changed, this, &LockedCredentialEditor::redraw);
    redraw();
}

QLabel* LockedCredentialEditor::headerLabel() const { return m_header; }
QLabel* LockedCredentialEditor::maskLabel() const { return m_mask; }
QLabel* LockedCredentialEditor::statusLabel() const { return m_status; }
QLabel* LockedCredentialEditor::lockedCaption() const { return m_caption; }

void LockedCredentialEditor::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The mask is loaded again each time the widget is shown, so a key stored or removed elsewhere
    // is reflected.
    m_model->loadSavedMask();
}

void LockedCredentialEditor::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Rejecting emits finished, whose handler clears the model's confirmation flag. Relocking then
    // makes sure a hidden editor never stays unlocked with a key in the field.
    if (m_confirmation) m_confirmation->reject();
    m_model->relock();
}

void LockedCredentialEditor::redraw() {
    const LockedCredentialEditorModel& model = *m_model;
    // A key counts as stored exactly when the model has a saved mask; this one flag drives the
    // symbol, header text, tone, mask and Remove button.
    const bool stored = model.savedMask().has_value();
    m_headerSymbol->setSymbol(stored ? QStringLiteral("checkmark.shield.fill") : QStringLiteral("key"),
                              stored ? NamedColor::Green : NamedColor::Secondary);
    m_header->setText(stored ? LockedCredentialEditorModel::connectedText()
                             : LockedCredentialEditorModel::notConfiguredText());
    m_header->setTone(stored ? NamedColor::Green : NamedColor::Secondary);
    // The header label carries the symbol name as well, so it can be read without reaching the
    // SymbolView.
    m_header->setProperty(SymbolIcon::kSymbolProperty, m_headerSymbol->symbol());
    m_mask->setVisible(stored);
    m_mask->setText(model.savedMask().value_or(QString()));

    // Three titles: "Lock" while unlocked, otherwise "Unlock" for a stored key and "Unlock to Add"
    // when none is stored.
    const QString lockTitle = model.isUnlocked() ? QStringLiteral("Lock")
                              : stored           ? QStringLiteral("Unlock")
                                                 : QStringLiteral("Unlock to Add");
    m_lockButton->setText(lockTitle);
    m_lockButton->setAccessibleName(lockTitle);

    // The field row and the locked caption are shown exclusively, one or the other.
    m_unlockedRow->setVisible(model.isUnlocked());
    m_caption->setVisible(!model.isUnlocked());
    {
        const QSignalBlocker blocker(m_field);
        m_field->setEchoMode(model.showsCredential() ? QLineEdit::Normal : QLineEdit::Password);
        // The text is replaced only when it differs, because setText moves the cursor and would
        // jump it on every keystroke echoed back through the model.
        if (m_field->text() != model.draft()) m_field->setText(model.draft());
    }
    const QString revealSymbol = model.showsCredential() ? QStringLiteral("eye.slash") : QStringLiteral("eye");
    SymbolIcon::apply(m_reveal, revealSymbol, NamedColor::Secondary);
    const QString revealHelp = model.showsCredential() ? QStringLiteral("Hide Key") : QStringLiteral("Reveal Key");
    m_reveal->setToolTip(revealHelp);
    m_reveal->setAccessibleName(revealHelp);
    m_save->setEnabled(model.canSave());
    m_test->setEnabled(model.canTest());
    m_progress->setVisible(model.isTesting());
    m_remove->setVisible(stored);

    m_status->setVisible(model.statusMessage().has_value());
    m_status->setText(model.statusMessage().value_or(QString()));
    m_status->setTone(model.statusIsError() ? NamedColor::Red : NamedColor::Green);

    // The null check keeps repeated redraws from stacking a second dialog while one is open.
    if (model.showingRemoveConfirmation() && !m_confirmation) presentRemoveConfirmation();
}

void LockedCredentialEditor::presentRemoveConfirmation() {
    const APICredentialProvider provider = m_model->provider();
    m_confirmation = new QMessageBox(QMessageBox::Warning, LockedCredentialEditorModel::removeTitle(provider),
                                     LockedCredentialEditorModel::removeTitle(provider), QMessageBox::NoButton, this);
    m_confirmation->setObjectName(QStringLiteral("RemoveKeyConfirmation"));
    m_confirmation->setTextFormat(Qt::PlainText);
    m_confirmation->setInformativeText(LockedCredentialEditorModel::removeMessage());
    // Cancel is both the default and the escape button, so Return or Escape closes the dialog
    // without removing anything.
    QPushButton* remove = m_confirmation->addButton(QStringLiteral("Remove Key"), QMessageBox::DestructiveRole);
    QPushButton* cancel = m_confirmation->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    m_confirmation->setDefaultButton(cancel);
    m_confirmation->setEscapeButton(cancel);
    m_confirmation->setWindowModality(Qt::WindowModal);
    m_confirmation->setAttribute(Qt::WA_DeleteOnClose);
    // Any way of closing other than the Remove Key button, including Escape and the reject() in
    // hideEvent, counts as declining.
    connect(m_confirmation, &QMessageBox::finished, this, [this, remove] {
        const bool confirmed = m_confirmation && m_confirmation->clickedButton() == remove;
        // The pointer is cleared before the model call, so a redraw triggered by that call sees no
        // dialog open.
        m_confirmation = nullptr;
        if (confirmed)
            m_model->removeKey();
        else
            m_model->setShowingRemoveConfirmation(false);
    });
    // open() returns at once; the answer arrives only through finished.
    m_confirmation->open();
}
