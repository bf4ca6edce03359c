/*
 * Shows a support report as read-only, fixed-width text in a window-modal dialog, and lets the
 * user copy it, save it as a UTF-8 text file or open the support web page. The constructor keeps
 * its own copy of the report in m_report, and copying and saving both use that copy rather than
 * the text view. Saving takes two steps: saveReport opens a file dialog that does not block, and
 * the dialog's fileSelected signal calls finishSave. finishSave writes the file and reports the
 * result through setSaveMessage, in a label that stays hidden until the first save attempt. The
 * outcome of the most recent copy is kept in m_copied and shown in the copy button's text.
 */
#include "ui/diagnostics/SupportReportPreview.h"

#include "delivery/ClipboardManager.h"
#include "ui/controls/PreferencesStyle.h"
#include "ui/controls/WebLinks.h"

#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QUrl>
#include <QVBoxLayout>

using namespace PreferencesStyle;

SupportReportPreview::SupportReportPreview(const QString& report, QWidget* parent) : QDialog(parent), m_report(report) {
    setWindowTitle(QStringLiteral("Review Support Report"));
    // Window-modal blocks input only to the parent window and its ancestors, not to the whole
    // application.
    setWindowModality(Qt::WindowModal);
    setMinimumSize(720, 560);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);

    auto* title = new QLabel(QStringLiteral("Review Support Report"), this);
    QFont titleFont = PreferencesStyle::font(FontRole::Title2, title->font());
    titleFont.setBold(true);
    title->setFont(titleFont);
    layout->addWidget(title);

    auto* explanation = new ToneLabel(QStringLiteral("Nothing is sent automatically. Review the report, then copy or "
                                                     "save it if you choose to contact support."),
                                      NamedColor::Secondary, this);
    explanation->setFont(PreferencesStyle::font(FontRole::Callout, explanation->font()));
    explanation->setWordWrap(true);
    layout->addWidget(explanation);

    m_text = new QPlainTextEdit(this);
    m_text->setReadOnly(true);
    m_text->setPlainText(report);
    m_text->setAccessibleName(QStringLiteral("Support report"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Keeps the system fixed-width family and takes only the point size of the Caption role, which
    // is computed from that same font.
    mono.setPointSizeF(PreferencesStyle::font(FontRole::Caption, mono).pointSizeF());
    m_text->setFont(mono);
    m_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_text->document()->setDocumentMargin(10);
    // Replaces the flags that setReadOnly set, adding keyboard selection so the user can select
    // part of the text with the keyboard as well as the mouse.
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Stretch factor 1 gives the report view all the vertical space left over by the other rows.
    layout->addWidget(m_text, 1);

    m_saveLabel = caption(QString(), this);
    // Stays hidden until setSaveMessage shows it, so no blank line appears before a save attempt.
    m_saveLabel->hide();
    layout->addWidget(m_saveLabel);

    auto* row = new QHBoxLayout;
    m_copyButton = new QPushButton(QStringLiteral("Copy Report"), this);
    // With auto-default off, pressing Return never activates Copy, Save or the link; it goes to
    // Done, which is the dialog's default button.
    m_copyButton->setAutoDefault(false);
    m_copyButton->setAccessibleName(QStringLiteral("Copy Report"));
    connect(m_copyButton, &QPushButton::clicked, this, &SupportReportPreview::copyReport);
    auto* save = new QPushButton(QStringLiteral("Save Report…"), this);
    save->setAutoDefault(false);
    save->setAccessibleName(QStringLiteral("Save Report"));
    connect(save, &QPushButton::clicked, this, &SupportReportPreview::saveReport);
    auto* link = new QPushButton(QStringLiteral("Open Brambleway Support"), this);
    link->setFlat(true);
    link->setAutoDefault(false);
    link->setForegroundRole(QPalette::Link);
    link->setCursor(Qt::PointingHandCursor);
    link->setAccessibleName(QStringLiteral("Open Brambleway Support"));
    // The address comes from supportAddress as a string and is parsed back into a QUrl before
    // WebLinks::open receives it.
    connect(link, &QPushButton::clicked, this, [this] { WebLinks::open(QUrl(supportAddress()), this); });
    auto* done = new QPushButton(QStringLiteral("Done"), this);
    done->setDefault(true);
    done->setAccessibleName(QStringLiteral("Done"));
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    row->addWidget(m_copyButton);
    row->addWidget(save);
    row->addWidget(link);
    row->addStretch(1);
    row->addWidget(done);
    layout->addLayout(row);

    // The chain runs report text → Copy → Save → link → Done, which matches the left-to-right
    // order of the button row.
    setTabOrder(m_text, m_copyButton);
    setTabOrder(m_copyButton, save);
    setTabOrder(save, link);
    setTabOrder(link, done);
    done->setFocus();
}

// Static, so the address can be read without building a dialog.
QString SupportReportPreview::supportAddress() { return WebLinks::support().toString(); }

void SupportReportPreview::copyReport() {
    // Reflects only the latest attempt: a later failed copy sets m_copied back to false and the
    // button text back to "Copy Report".
    m_copied = ClipboardManager::shared().copyText(m_report);
    m_copyButton->setText(m_copied ? QStringLiteral("Copied") : QStringLiteral("Copy Report"));
}

void SupportReportPreview::saveReport() {
    // Allocated on the heap and deleted on close, so the dialog outlives this method; open() shows
    // it window-modal without blocking.
    auto* dialog = new QFileDialog(this, QStringLiteral("Save Support Report"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(QStringLiteral("Plain text (*.txt)"));
    // A name typed without an extension gets ".txt" added, so "notes" is saved as "notes.txt".
    dialog->setDefaultSuffix(QStringLiteral("txt"));
    dialog->selectFile(QStringLiteral("The Vellicor Support Report.txt"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // fileSelected is emitted only when the user accepts, so cancelling never reaches finishSave.
    connect(dialog, &QFileDialog::fileSelected, this, &SupportReportPreview::finishSave);
    dialog->open();
}

void SupportReportPreview::finishSave(const QString& path) {
    if (path.isEmpty()) return;
    // QSaveFile writes to a temporary file and replaces the target only on commit(), so a failure
    // part way through leaves any existing file unchanged.
    QSaveFile file(path);
    const QByteArray bytes = m_report.toUtf8();
    // The checks short-circuit: if open fails, write and commit are skipped. Comparing the written
    // count with bytes.size() treats a partial write as a failure, and errorString describes
    // whichever step failed.
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
        setSaveMessage(QStringLiteral("Saved the report."));
    else
        setSaveMessage(QStringLiteral("The report could not be saved: ") + file.errorString());
}

void SupportReportPreview::setSaveMessage(const QString& message) {
    // Each attempt replaces the previous message; saveMessage() stays empty until the first
    // attempt.
    m_saveMessage = message;
    m_saveLabel->setText(message);
    m_saveLabel->setAccessibleName(message);
    m_saveLabel->show();
}
