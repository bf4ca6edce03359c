/*
 * Builds two sections of the cost and history page. StoragePrivacySection lays out the export
 * checkbox and its explanation, then a row of folder and delete buttons around a caption about
 * recoverable audio, then a notice label. Its redraw fills all of these from PreferencesView and
 * the shared AudioRecorder whenever one of five change signals fires. UsageStatisticsSection puts
 * five figures into two tinted FigureCards and fills them again on the view's history and totals
 * signals. Each section calls redraw once in its constructor.
 */
#include "ui/preferences/StorageSections.h"

#include "capture/AudioRecorder.h"
#include "history/UsageTracker.h"
#include "ui/controls/FolderLinks.h"
#include "ui/controls/PreferencesStyle.h"
#include "ui/preferences/CostHistoryTexts.h"
#include "ui/preferences/PreferencesView.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

using PreferencesStyle::NamedColor;

StoragePrivacySection::StoragePrivacySection(PreferencesView& view, QWidget* parent) : QWidget(parent), m_view(view) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    stack->addWidget(PreferencesStyle::sectionTitle(QStringLiteral("Storage & Privacy"), this));
    m_export = new QCheckBox(QStringLiteral("Export completed transcriptions as text files"), this);
    m_export->setAccessibleName(m_export->text());
    // A toggle by the user goes straight to the view's setting. The view's change signal then runs
    // redraw, which sets the box again under a signal blocker.
    connect(m_export, &QCheckBox::toggled, this, [this](bool on) { m_view.setExportTranscriptionFiles(on); });
    stack->addWidget(m_export);
    // Left empty here; redraw sets the text from the current export state.
    m_explanation = PreferencesStyle::caption(QString(), this);
    m_explanation->setAccessibleName(QStringLiteral("Export explanation"));
    stack->addWidget(m_explanation);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* openText = new QPushButton(QStringLiteral("Open Exported Text\u2026"), this);
    openText->setAccessibleName(QStringLiteral("Open Exported Text"));
    connect(openText, &QPushButton::clicked, this, [openText] { FolderLinks::openTranscriptionsFolder(openText); });
    row->addWidget(openText);
    m_recoverable = PreferencesStyle::caption(QString(), this);
    m_recoverable->setAccessibleName(QStringLiteral("Recoverable audio"));
    // Stretch 1 gives the caption the row's spare width and pushes the audio buttons to the right
    // end.
    row->addWidget(m_recoverable, 1);
    auto* openAudio = new QPushButton(QStringLiteral("Open Audio\u2026"), this);
    openAudio->setAccessibleName(QStringLiteral("Open Audio"));
    connect(openAudio, &QPushButton::clicked, this, [this] { m_view.openRecoverableRecordingsFolder(); });
    row->addWidget(openAudio);
    m_delete = new QPushButton(QStringLiteral("Delete Recoverable Audio\u2026"), this);
    m_delete->setAccessibleName(QStringLiteral("Delete Recoverable Audio"));
    m_delete->setProperty("destructive", true);
    connect(m_delete, &QPushButton::clicked, this, [this] { m_view.presentDeleteRecoveriesDialog(); });
    row->addWidget(m_delete);
    stack->addLayout(row);

    m_notice = new QLabel(this);
    // Plain text, so a notice is shown exactly as written and is never read as markup.
    m_notice->setTextFormat(Qt::PlainText);
    m_notice->setWordWrap(true);
    m_notice->setAccessibleName(QStringLiteral("Storage notice"));
    stack->addWidget(m_notice);

    AudioRecorder& recorder = AudioRecorder::shared();
    // Two view signals and three recorder signals all lead to the same full redraw, so the order
    // in which they arrive does not matter.
    connect(&view, &PreferencesView::exportTranscriptionFilesChanged, this, &StoragePrivacySection::redraw);
    connect(&view, &PreferencesView::storageNoticeChanged, this, &StoragePrivacySection::redraw);
    connect(&recorder, &AudioRecorder::recoverableRecordingCountChanged, this, &StoragePrivacySection::redraw);
    connect(&recorder, &AudioRecorder::recoverableRecordingBytesChanged, this, &StoragePrivacySection::redraw);
    connect(&recorder, &AudioRecorder::isRecordingChanged, this, &StoragePrivacySection::redraw);
    // Fills every control once now, because no signal has fired yet.
    redraw();
}

void StoragePrivacySection::redraw() {
    const bool exporting = m_view.exportTranscriptionFiles();
    {
        const QSignalBlocker blocker(m_export);  // filling the control never writes the setting
        m_export->setChecked(exporting);
    }
    m_explanation->setText(CostHistoryTexts::exportExplanation(exporting));
    const AudioRecorder& recorder = AudioRecorder::shared();
    m_recoverable->setText(
        CostHistoryTexts::recoverableAudioLine(recorder.recoverableRecordingCount(), recorder.recoverableRecordingBytes()));
    // Deleting needs at least one recoverable recording and no recording in progress. For example,
    // 3 recordings while recording leaves the button disabled.
    m_delete->setEnabled(recorder.recoverableRecordingCount() > 0 && !recorder.isRecording());
    const std::optional<QString> notice = m_view.storageNotice();
    // An absent notice hides the label, so it leaves no empty line in the stack.
    m_notice->setText(notice.value_or(QString()));
    m_notice->setVisible(notice.has_value());
}

namespace {

// A figure card: the secondary colour at 8 % behind rounded corners.
class FigureCard : public QWidget {
public:
    // The layout is created in the initializer list so addFigure can append to it. The card
    // expands horizontally to share its row.
    explicit FigureCard(QWidget* parent) : QWidget(parent), m_stack(new QVBoxLayout(this)) {
        m_stack->setContentsMargins(8, 8, 8, 8);
        m_stack->setSpacing(6);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }

    QLabel* addFigure(const QString& title, PreferencesStyle::FontRole valueFont, NamedColor tone) {
        // The first figure gets no gap. Each later figure gets an extra 4 px above its heading.
        if (m_stack->count() > 0) m_stack->addSpacing(4);
        auto* heading = new PreferencesStyle::ToneLabel(title, NamedColor::Secondary, this);
        QFont small = heading->font();
        // Headings use a fixed 8 pt bold, whatever font the value uses.
        small.setPointSizeF(8);
        small.setBold(true);
        heading->setFont(small);
        m_stack->addWidget(heading);
        auto* value = new PreferencesStyle::ToneLabel(QString(), tone, this);
        value->setFont(PreferencesStyle::font(valueFont, value->font()));
        value->setAccessibleName(title);
        // The title also becomes the object name, which is how UsageStatisticsSection::value finds
        // this label.
        value->setObjectName(title);
        m_stack->addWidget(value);
        return value;
    }

protected:
    // Fills a rectangle with 6 px rounded corners in the secondary colour at alpha 0.08, with no
    // outline. The child labels paint on top of it.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = PreferencesStyle::color(NamedColor::Secondary, palette());
        fill.setAlphaF(0.08f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()), 6, 6);
    }

private:
    QVBoxLayout* m_stack;
};

}  // namespace

UsageStatisticsSection::UsageStatisticsSection(PreferencesView& view, QWidget* parent) : QWidget(parent), m_view(view) {
    using PreferencesStyle::FontRole;
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    stack->addWidget(PreferencesStyle::sectionTitle(QStringLiteral("Total Usage Statistics"), this));
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    auto* left = new FigureCard(this);
    m_recordings = left->addFigure(QStringLiteral("TOTAL RECORDINGS"), FontRole::Headline, NamedColor::Primary);
    m_cost = left->addFigure(QStringLiteral("TOTAL COST"), FontRole::Headline, NamedColor::Green);
    m_session = left->addFigure(QStringLiteral("SESSION COST"), FontRole::Body, NamedColor::Primary);
    auto* right = new FigureCard(this);
    m_duration = right->addFigure(QStringLiteral("TOTAL DURATION"), FontRole::Headline, NamedColor::Primary);
    m_words = right->addFigure(QStringLiteral("TOTAL WORDS"), FontRole::Headline, NamedColor::Primary);
    // Both cards have stretch 1, so each takes half of the row's width.
    row->addWidget(left, 1, Qt::AlignTop);
    row->addWidget(right, 1, Qt::AlignTop);
    stack->addLayout(row);

    // Any of the four view signals redraws all five figures.
    for (auto signal : {&PreferencesView::historyChanged, &PreferencesView::totalCostChanged,
                        &PreferencesView::totalDurationChanged, &PreferencesView::totalWordsChanged})
        connect(&view, signal, this, &UsageStatisticsSection::redraw);
    redraw();
}

// findChild searches all descendants by object name. It returns null for a title that was never
// added, e.g. "TOTAL COST" is found but "TOTAL" is not.
QLabel* UsageStatisticsSection::value(const QString& title) const { return findChild<QLabel*>(title); }

void UsageStatisticsSection::redraw() {
    // The recording count is the number of history entries the view holds.
    m_recordings->setText(QString::number(m_view.history().size()));
    m_cost->setText(UsageTracker::formatCost(m_view.totalCost()));
    // This run's usage lives in memory only; it is read afresh at each drawing.
    m_session->setText(UsageTracker::formatCost(
        CostHistoryTexts::totalCost(UsageTracker::providerSummaries(UsageTracker::sessionUsage()))));
    m_duration->setText(UsageTracker::formatDuration(m_view.totalDuration()));
    m_words->setText(CostHistoryTexts::totalWords(m_view.totalWords()));
}
