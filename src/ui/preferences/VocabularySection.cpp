/*
 * Builds the vocabulary section: a caption with the selected engine's hint, an editor that stores
 * its terms in the settings on every change, and buttons to import and export comma-separated
 * files. The editor's text lives in the PreferencesView: edits are pushed into the view and the
 * settings, and the view's change signal comes back through redrawEditor, which replaces only text
 * that differs. Import merges a file's terms into the stored list, then writes the result to the
 * settings and the view. Export writes the stored list, not the editor text. Both ask the test
 * chooser for a path when one is set, and otherwise show a Qt file dialog.
 */
#include "ui/preferences/VocabularySection.h"

#include "platform/Defaults.h"
#include "platform/Log.h"
#include "ui/controls/PreferencesStyle.h"
#include "ui/preferences/PreferencesView.h"
#include "ui/controls/SymbolIcon.h"
#include "ui/preferences/VocabularyList.h"
#include "platform/PlatformTexts.h"

#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// One chooser is shared by every section and is created on first use; it stays empty, so the real
// dialogs show, until a test sets it.
VocabularySection::FileChooser& fileChooser() {
    static VocabularySection::FileChooser chooser;
    return chooser;
}

QString storedKey() { return QString::fromLatin1(VocabularyList::kSettingsKey); }

// A missing setting reads as an empty list, so an import then merges into nothing and an export
// writes an empty file.
QStringList storedList() { return Defaults::standard().stringArray(storedKey()).value_or(QStringList()); }

// The editor's frame: a 1 px line in the secondary colour at 30 %, drawn inside its edge.
class VocabularyEditor : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;

protected:
    // The base class paints first so the frame lands over the text. The rectangle is shrunk by 1
    // on the right and bottom so a 1 px pen stays inside the viewport: a 100 px wide viewport gets
    // a frame from x 0 to 99.
    void paintEvent(QPaintEvent* event) override {
        QPlainTextEdit::paintEvent(event);
        QPainter painter(viewport());
        QColor line = PreferencesStyle::color(PreferencesStyle::NamedColor::Secondary, palette());
        line.setAlphaF(0.3f);
        painter.setPen(line);
        painter.drawRect(viewport()->rect().adjusted(0, 0, -1, -1));
    }
};

}  // namespace

void VocabularySection::setFileChooserForTesting(FileChooser chooser) { fileChooser() = std::move(chooser); }

VocabularySection::VocabularySection(PreferencesView& view, QWidget* parent) : QWidget(parent), m_view(view) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);
    stack->addWidget(PreferencesStyle::sectionTitle(QStringLiteral("Vellicor Vocabulary"), this));
    stack->addWidget(PreferencesStyle::caption(
        PlatformTexts::onThisSystem(u"The Vellicor sends this list only to the currently Live engine as recognition "
                                    u"hints. It does not add words to Apple Dictation or Voice Control, which have "
                                    u"their own vocabulary."),
        this));
    m_hint = PreferencesStyle::caption(QString(), this);
    m_hint->setAccessibleName(QStringLiteral("Vocabulary hint"));
    stack->addWidget(m_hint);

    m_editor = new VocabularyEditor(this);
    m_editor->setAccessibleName(QStringLiteral("Custom vocabulary"));
    m_editor->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // The frame comes from VocabularyEditor's paintEvent, so the style's frame is turned off.
    m_editor->setFrameShape(QFrame::NoFrame);
    m_editor->setFixedHeight(120);
    m_editor->setTabChangesFocus(true);
    m_editor->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    stack->addWidget(m_editor);
    // Every change stores the list; the text itself stays as typed.
    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = m_editor->toPlainText();
        // If the view announces this change, redrawEditor finds the same text and leaves it alone,
        // so typing does not loop or move the cursor.
        m_view.setVocabInput(text);
        // Stores the trimmed, non-empty lines in typed order, repeats included; the editor text
        // itself is never rewritten here.
        saveVocabularyText(text);
    });

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 4, 0, 0);
    m_import = new QPushButton(QStringLiteral("Import CSV"), this);
    SymbolIcon::apply(m_import, QStringLiteral("square.and.arrow.down"));
    m_import->setAccessibleName(QStringLiteral("Import CSV"));
    connect(m_import, &QPushButton::clicked, this, &VocabularySection::importVocabularyCSV);
    buttons->addWidget(m_import);
    m_export = new QPushButton(QStringLiteral("Export CSV"), this);
    SymbolIcon::apply(m_export, QStringLiteral("square.and.arrow.up"));
    m_export->setAccessibleName(QStringLiteral("Export CSV"));
    connect(m_export, &QPushButton::clicked, this, &VocabularySection::exportVocabularyCSV);
    buttons->addWidget(m_export);
    buttons->addStretch();
    stack->addLayout(buttons);

    const auto redrawHint = [this] { m_hint->setText(VocabularyList::hintText(m_view.transcriptionEngine())); };
    connect(&view, &PreferencesView::transcriptionEngineChanged, this, redrawHint);
    connect(&view, &PreferencesView::vocabInputChanged, this, &VocabularySection::redrawEditor);
    // Both run once here so the hint and the editor are filled before any signal arrives.
    redrawHint();
    redrawEditor();
}

void VocabularySection::redrawEditor() {
    // Only a reload that differs replaces the text, so typing keeps the cursor where it is.
    if (m_editor->toPlainText() != m_view.vocabInput()) m_editor->setPlainText(m_view.vocabInput());
}

void VocabularySection::saveVocabularyText(const QString& text) {
    Defaults::standard().set(storedKey(), VocabularyList::termsFromEditorText(text));
}

void VocabularySection::importVocabularyCSV() {
    const QString path = fileChooser()
                             ? fileChooser()(false)
                             : QFileDialog::getOpenFileName(window(), QStringLiteral("Import CSV"), QDir::homePath(),
                                                            QStringLiteral("Comma-separated text (*.csv);;Plain text (*.txt)"));
    // An empty path is a cancelled panel, and nothing changes.
    if (path.isEmpty()) return;
    importFile(path);
}

bool VocabularySection::importFile(const QString& path) {
    const VocabularyList::CsvReadResult result = VocabularyList::readCsvFile(path);
    // On a read failure the stored list and the editor stay as they were; the reason goes only to
    // the log.
    if (result.error) {
        Log::line(QStringLiteral("Failed to read CSV: ") + *result.error);
        return false;
    }
    // Example: stored ["b", "a"] and a file "a, c" give ["a", "b", "c"], with canonically equal
    // repeats dropped and the stored form kept.
    const QStringList merged = VocabularyList::mergeImported(storedList(), result.terms);
    Defaults::standard().set(storedKey(), merged);
    // Joining by newlines shows one term per line. The editor's resulting textChanged stores the
    // same terms again, leaving the saved list unchanged.
    m_view.setVocabInput(merged.join(QLatin1Char('\n')));
    return true;
}

void VocabularySection::exportVocabularyCSV() {
    const QString path =
        fileChooser() ? fileChooser()(true)
                      : QFileDialog::getSaveFileName(window(), QStringLiteral("Export CSV"),
                                                     QDir::home().filePath(QStringLiteral("vocabulary.csv")),
                                                     QStringLiteral("Comma-separated text (*.csv)"));
    if (path.isEmpty()) return;
    exportFile(path);
}

bool VocabularySection::exportFile(const QString& path) {
    // writeCsvFile returns a message only on failure, so an empty optional means the file was
    // committed.
    if (const std::optional<QString> error = VocabularyList::writeCsvFile(path, storedList())) {
        Log::line(QStringLiteral("Failed to write CSV: ") + *error);
        return false;
    }
    return true;
}
