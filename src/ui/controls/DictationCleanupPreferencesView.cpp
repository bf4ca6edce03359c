/*
 * Builds a column of three check boxes followed by a caption note. Each check box is bound through
 * BoolSetting::bind to its own key, with a default of on. The boxes are kept in members so callers
 * can reach them, and reading and writing the store is left to the binding.
 */
#include "ui/controls/DictationCleanupPreferencesView.h"

#include <QCheckBox>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/controls/BoolSetting.h"
#include "ui/controls/PreferencesStyle.h"
#include "platform/PlatformTexts.h"

namespace {
// The box starts without a parent and becomes the view's child when it is added to the column. The
// default true matches the note that the defaults are on.
QCheckBox* boundSwitch(const QString& label, const QString& key) {
    auto* box = new QCheckBox(label);
    box->setAccessibleName(label);
    BoolSetting::bind(box, key, true);
    return box;
}
}  // namespace

DictationCleanupPreferencesView::DictationCleanupPreferencesView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("DictationCleanupPreferencesView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(7);
    m_punctuation = boundSwitch(QStringLiteral("Automatic punctuation and capitalization"),
                                QStringLiteral("AutomaticPunctuation"));
    m_fillers = boundSwitch(QStringLiteral("Remove ums, ahs, and obvious false starts"),
                            QStringLiteral("RemoveFillerWords"));
    m_paragraphs = boundSwitch(QStringLiteral("Format longer dictation into readable paragraphs"),
                               QStringLiteral("FormatParagraphs"));
    // The order of addWidget calls is the order on screen, with the caption last.
    column->addWidget(m_punctuation);
    column->addWidget(m_fillers);
    column->addWidget(m_paragraphs);
    column->addWidget(PreferencesStyle::caption(PlatformTexts::onThisSystem(
        u"Best-experience defaults are on. Verbatim mode overrides these and keeps exactly what was spoken. The "
        u"finished GPT transcript removes standalone filler sounds locally for consistency; live words may briefly "
        u"show them while you speak. Other cleanup varies by provider, and Apple Speech offers the least control.")));
}
