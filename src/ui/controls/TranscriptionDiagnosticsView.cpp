/*
 * Shows a history entry's recording diagnostics as a divider, a title row and a stack of
 * selectable lines, all built once in the constructor and then filled by setItem(), which the
 * constructor calls last and which can be called again for another entry. setItem() decides
 * visibility: the whole block hides for an entry without diagnostics, the whisper line hides when
 * its text is empty, and the red warning row and the green no-warning row never show together.
 */
#include "ui/controls/TranscriptionDiagnosticsView.h"

#include "ui/controls/HistoryCardStyle.h"
#include "ui/controls/HistoryCardTexts.h"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

using HistoryCardStyle::Tone;

namespace {
// Each measurement line starts empty, and setItem() fills it; the text wraps and can be selected
// with the mouse but not edited.
QLabel* selectableLine(QWidget* parent, double size, QFont::Weight weight, Tone tone) {
    QLabel* l = HistoryCardStyle::label(QString(), size, weight, tone, parent);
    l->setWordWrap(true);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
}
}  // namespace

TranscriptionDiagnosticsView::TranscriptionDiagnosticsView(const HistoryItem& item, QWidget* parent)
    : HistoryCardBlock(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(6);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    outer->addWidget(divider);
    auto* stack = new QVBoxLayout;
    stack->setSpacing(3);
    outer->addLayout(stack);

    stack->addWidget(HistoryCardStyle::symbolLabel(QStringLiteral("waveform.path.ecg"), QStringLiteral("Recording science"),
                                                   10, QFont::DemiBold, Tone::primary, nullptr, this));
    m_capture = selectableLine(this, 9, QFont::Normal, Tone::secondary);
    m_capture->setAccessibleName(QStringLiteral("Capture measurements"));
    stack->addWidget(m_capture);
    m_whisper = selectableLine(this, 9, QFont::Normal, Tone::secondary);
    m_whisper->setAccessibleName(QStringLiteral("Whisper measurements"));
    stack->addWidget(m_whisper);
    // symbolLabel returns the row that holds both the icon and the text, and writes the text label
    // through the pointer argument; m_warning is used below only after this call has set it.
    m_warningRow = HistoryCardStyle::symbolLabel(QStringLiteral("exclamationmark.triangle.fill"), QString(), 9,
                                                 QFont::DemiBold, Tone::red, &m_warning, this);
    m_warning->setWordWrap(true);
    m_warning->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_warning->setAccessibleName(QStringLiteral("Coverage warning"));
    stack->addWidget(m_warningRow);
    m_coverageRow = HistoryCardStyle::symbolLabel(QStringLiteral("checkmark.circle.fill"),
                                                  QLatin1String(HistoryCardTexts::kNoCoverageWarning), 9, QFont::Normal,
                                                  Tone::green, &m_coverage, this);
    stack->addWidget(m_coverageRow);
    setItem(item);
}

void TranscriptionDiagnosticsView::setItem(const HistoryItem& item) {
    setVisible(item.diagnostics.has_value());
    // With no diagnostics the labels keep the previous entry's texts, but the block is hidden, so
    // they are never seen.
    if (!item.diagnostics) return;
    m_capture->setText(HistoryCardTexts::captureLine(item));
    const QString whisper = HistoryCardTexts::whisperLine(item);
    m_whisper->setText(whisper);
    m_whisper->setVisible(!whisper.isEmpty());
    const std::optional<QString>& warning = item.diagnostics->warning;
    m_warning->setText(warning.value_or(QString()));
    m_warningRow->setVisible(warning.has_value());
    // The no-warning row needs both no warning and analyzedAudioDuration testing true, so an entry
    // whose audio was not analysed shows neither row.
    m_coverageRow->setVisible(!warning && item.diagnostics->analyzedAudioDuration);
}
