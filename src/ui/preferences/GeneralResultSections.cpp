// The General page's closing sections: what happens when a transcription finishes, the
// mascot voice, and the delivery and sound switches.
#include "ui/preferences/GeneralSections.h"
#include "platform/PlatformTexts.h"

#include "capture/AudioRecorder.h"
#include "hotkeys/HotkeyManager.h"
#include "hotkeys/SpeechHotkeyOption.h"
#include "platform/Defaults.h"
#include "ui/controls/BoundControls.h"
#include "ui/controls/PreferencesStyle.h"
#include "ui/controls/SectionLayout.h"
#include "ui/controls/SpeechHotkeyOptionRows.h"
#include "ui/controls/SymbolIcon.h"
#include "ui/preferences/GeneralPageActions.h"
#include "ui/preferences/GeneralPageTexts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using PlatformTexts::onThisSystem;

using PreferencesStyle::NamedColor;
using PreferencesStyle::ToneLabel;
using SectionLayout::column;
using SectionLayout::smallCaption;
using SectionLayout::symbolLine;

namespace {

// Keys read by more than one builder below; the same strings are the names the store watches use.
const QString kLiveResultModeKey = QStringLiteral("LiveResultMode");
const QString kShortcutKey = QStringLiteral("SelectedShortcutIndex");
const QString kVoiceKey = QStringLiteral("NimbletVoiceEnabled");

}  // namespace

namespace GeneralSections {

QWidget* resultModeSection() {
    auto* section = new QWidget;
    section->setObjectName(QStringLiteral("resultModeSection"));
    QVBoxLayout* layout = column(section, 6);
    layout->addWidget(PreferencesStyle::sectionTitle(QStringLiteral("When Vellicor finishes"), section));
    BoundChoiceGroup::Choices choices;
    // The choice values 0–2 are the stored LiveResultMode values, and resultModeLabel gives their
    // labels.
    for (int mode = 0; mode <= 2; ++mode) choices.append({mode, GeneralPageTexts::resultModeLabel(mode)});
    auto* picker = new BoundChoiceGroup(kLiveResultModeKey, choices, BoundChoiceGroup::Style::segmented,
                                        QStringLiteral("When Vellicor finishes"), section);
    picker->setObjectName(QStringLiteral("resultModePicker"));
    picker->setMaximumWidth(420);
    layout->addWidget(picker);
    auto* explanation = PreferencesStyle::caption(QString(), section);
    explanation->setObjectName(QStringLiteral("resultModeExplanation"));
    layout->addWidget(explanation);
    ToneLabel* info = nullptr;
    // symbolLine hands back its text label through the last argument, so info is valid only after
    // this call.
    layout->addWidget(symbolLine(QStringLiteral("info.circle"), QString(), NamedColor::Secondary, section, &info));
    info->setText(GeneralPageTexts::dictationInfoNote());

    // Text and button share one block, so a single setVisible shows or hides the whole warning.
    auto* warningBlock = new QWidget(section);
    warningBlock->setObjectName(QStringLiteral("functionKeyWarning"));
    QVBoxLayout* warningLayout = column(warningBlock, 6);
    ToneLabel* warning = nullptr;
    warningLayout->addWidget(symbolLine(QStringLiteral("exclamationmark.triangle"), QString(), NamedColor::Orange, warningBlock,
                                        &warning));
    warning->setObjectName(QStringLiteral("functionKeyWarningText"));
    auto* useDefault = new QPushButton(GeneralPageTexts::useDefaultShortcutButtonTitle(), warningBlock);
    useDefault->setObjectName(QStringLiteral("useDefaultShortcut"));
    useDefault->setAccessibleName(useDefault->text());
    useDefault->setFont(PreferencesStyle::font(PreferencesStyle::FontRole::Caption));
    warningLayout->addWidget(useDefault, 0, Qt::AlignLeft);
    layout->addWidget(warningBlock);

    // Captures widget pointers by value. All of them are descendants of section, and the
    // connections below use section as their context, so those calls stop when the section is
    // destroyed.
    const auto redraw = [=] {
        const qint64 mode = Defaults::standard().integer(kLiveResultModeKey);
        explanation->setText(GeneralPageTexts::resultModeExplanation(mode));
        // The block shows only while the stored preset is 4; the result mode changes only its text
        // and button.
        warningBlock->setVisible(Defaults::standard().integer(kShortcutKey) == 4);
        // Keys another shortcut holds would leave a dead hotkey: no one-click way to them.
        const bool defaultHeld = speechHotkeyKeysHeld(SpeechHotkeyOption::defaultId);
        warning->setText(GeneralPageTexts::functionKeyWarning(mode, defaultHeld));
        useDefault->setVisible(GeneralPageTexts::functionKeyWarningOffersButton(mode, defaultHeld));
    };
    // The hotkey-manager signals also trigger a redraw, because whether the default keys are held
    // can change without any setting changing.
    DefaultsBinding::watch(section, {kLiveResultModeKey, kShortcutKey}, redraw);
    QObject::connect(&HotkeyManager::shared(), &HotkeyManager::desktopBindingChanged, section, redraw);
    QObject::connect(&HotkeyManager::shared(), &HotkeyManager::registrationSucceededChanged, section, redraw);
    QObject::connect(&HotkeyManager::shared(), &HotkeyManager::registrationMessageChanged, section, redraw);
    // Only a user's choice resyncs ShowLiveTranscription; a change to LiveResultMode made
    // elsewhere only redraws this section.
    QObject::connect(picker, &BoundChoiceGroup::userChose, section,
                     [](int mode) { GeneralPageActions::syncShowLiveTranscription(mode); });
    // This writes SelectedShortcutIndex, one of the watched keys, so the section redraws after the
    // click.
    QObject::connect(useDefault, &QPushButton::clicked, section,
                     [] { GeneralPageActions::useControlOptionSpaceShortcut(); });
    return section;
}

QWidget* voiceSection() {
    auto* section = new QWidget;
    section->setObjectName(QStringLiteral("voiceSection"));
    QVBoxLayout* layout = column(section, 8);
    auto* row = new QHBoxLayout;
    auto* toggle = new BoundToggle(QStringLiteral("Nimblet voice"), kVoiceKey, false, section);
    toggle->setObjectName(QStringLiteral("voiceToggle"));
    toggle->setFont(PreferencesStyle::font(PreferencesStyle::FontRole::Headline));
    auto* test = new QPushButton(QStringLiteral("Test Voice"), section);
    test->setObjectName(QStringLiteral("testVoice"));
    test->setAccessibleName(test->text());
    row->addWidget(toggle);
    row->addStretch();
    row->addWidget(test);
    layout->addLayout(row);
    layout->addWidget(PreferencesStyle::caption(
        onThisSystem(u"An opt-in, on-device voice for Pathwell guidance and future Nimblet messages. It uses the Mac's installed voices and sends no speech text to a provider."),
        section));

    AudioRecorder* recorder = &AudioRecorder::shared();
    // Test Voice needs the voice setting on and no recording running. A recording starting or
    // stopping re-evaluates it through isRecordingChanged.
    auto redraw = [test, recorder] {
        test->setEnabled(Defaults::standard().boolValue(kVoiceKey) && !recorder->isRecording());
    };
    DefaultsBinding::watch(section, {kVoiceKey}, redraw);
    QObject::connect(recorder, &AudioRecorder::isRecordingChanged, section, redraw);
    // Speaking or silencing follows the user's toggling, not every store write.
    QObject::connect(toggle, &BoundToggle::userToggled, section,
                     [](bool enabled) { GeneralPageActions::voiceToggleChanged(enabled); });
    QObject::connect(test, &QPushButton::clicked, section, [] { GeneralPageActions::testVoice(); });
    return section;
}

QWidget* actionsSection() {
    auto* section = new QWidget;
    section->setObjectName(QStringLiteral("actionsSection"));
    QVBoxLayout* layout = column(section, 10);
    layout->addWidget(PreferencesStyle::sectionTitle(QStringLiteral("Actions & Feedback"), section));
    auto* paste = new BoundToggle(
        QStringLiteral("Automatically paste text at current cursor location (in a text field or text area)"),
        QStringLiteral("AutoPaste"), true, section);
    paste->setObjectName(QStringLiteral("autoPaste"));
    layout->addWidget(paste);
    auto* clipboard =
        new BoundToggle(QStringLiteral("Keep finished transcription on clipboard"), QStringLiteral("CopyToClipboard"), true, section);
    clipboard->setObjectName(QStringLiteral("copyToClipboard"));
    layout->addWidget(clipboard);
    auto* explanation = new ToneLabel(QString(), NamedColor::Secondary, section);
    explanation->setObjectName(QStringLiteral("feedbackExplanation"));
    explanation->setWordWrap(true);
    QFont small = PreferencesStyle::font(PreferencesStyle::FontRole::Caption);
    // The explanation is drawn one point smaller than a normal caption.
    small.setPointSizeF(small.pointSizeF() - 1);
    explanation->setFont(small);
    layout->addWidget(explanation);
    // "&&": a single ampersand would mark a shortcut letter.
    auto* sounds = new BoundToggle(QStringLiteral("Play chimes && sounds during recording states"),
                                   QStringLiteral("PlaySoundEffects"), true, section);
    // The accessible name uses a single ampersand because it is never parsed for a shortcut
    // letter.
    sounds->setAccessibleName(QStringLiteral("Play chimes & sounds during recording states"));
    sounds->setObjectName(QStringLiteral("playSoundEffects"));
    layout->addWidget(sounds);
    // All three inputs of feedbackExplanation are watched and reread on each change, including
    // LiveResultMode, which the result-mode section's picker writes.
    DefaultsBinding::watch(
        section, {kLiveResultModeKey, QStringLiteral("AutoPaste"), QStringLiteral("CopyToClipboard")}, [explanation] {
            const Defaults& store = Defaults::standard();
            explanation->setText(GeneralPageTexts::feedbackExplanation(store.integer(kLiveResultModeKey),
                                                                       store.boolValue(QStringLiteral("AutoPaste")),
                                                                       store.boolValue(QStringLiteral("CopyToClipboard"))));
        });
    return section;
}

}  // namespace GeneralSections
