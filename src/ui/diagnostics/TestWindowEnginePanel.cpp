/*
 * Builds a panel whose controls read and write the shared Defaults store directly: an engine
 * picker, hint and readiness messages, a collapsible capability card, a vocabulary count and one
 * options page per kind of engine. Controls write only on user actions such as activated or a
 * checkbox binding, and fill themselves again when the store emits valueChanged; QSignalBlocker
 * silences programmatic changes while they fill. redraw is the one place that derives what is
 * shown from the stored engine id, the recorder state, the transcribing flag and the saved-key
 * availability. The constructor, both setters and the store and recorder signals all lead into it.
 * engineStored adds a TranscriptionEngineChanged notification, posted only when the stored id
 * differs from the last one the panel saw.
 */
#include "ui/diagnostics/TestWindowEnginePanel.h"

#include "capture/AudioRecorder.h"
#include "diagnostics/TestWindowModel.h"
#include "engines/local/LocalWhisperClient.h"
#include "platform/Defaults.h"
#include "platform/NotificationCenter.h"
#include "platform/PlatformTexts.h"
#include "providers/ProviderCapabilities.h"
#include "ui/controls/BoolSetting.h"
#include "ui/controls/CapabilityViews.h"
#include "ui/controls/DictationCleanupPreferencesView.h"
#include "ui/controls/PreferencesStyle.h"
#include "ui/controls/SymbolIcon.h"
#include "ui/engines/LocalWhisperModelSettingsView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

using namespace PreferencesStyle;

namespace {
// The stored engine id, read by the picker, the capability card, redraw and engineStored.
const QString kEngineKey = QStringLiteral("TranscriptionEngine");

// Scales the inherited point size; for example, 13 pt × 0.88 gives 11.44 pt. The accessible name
// is fixed here, so callers that change the text later must set it again, as redraw does for
// m_hint.
ToneLabel* note(const QString& text, QWidget* parent, qreal scale = 0.88) {
    auto* label = new ToneLabel(text, NamedColor::Secondary, parent);
    QFont f = label->font();
    f.setPointSizeF(f.pointSizeF() * scale);
    label->setFont(f);
    label->setWordWrap(true);
    label->setAccessibleName(text);
    return label;
}
ToneLabel* caption2(const QString& text, QWidget* parent) { return note(text, parent, 0.8); }

QCheckBox* boundToggle(const QString& text, const QString& key, bool fallback, QWidget* parent) {
    auto* box = new QCheckBox(text, parent);
    box->setAccessibleName(text);
    // How the box is tied to `key`, using `fallback` when the key is unset, is left entirely to
    // BoolSetting::bind.
    BoolSetting::bind(box, key, fallback);
    return box;
}

// A picker of tagged choices bound to a stored Int; a stored value without a choice selects nothing.
QComboBox* boundPicker(const QString& name, const QString& key, const QList<std::pair<QString, int>>& choices,
                       QWidget* parent) {
    auto* picker = new QComboBox(parent);
    picker->setAccessibleName(name);
    // Each tag is stored as item data, so selection is matched by stored value rather than by
    // position.
    for (const auto& [title, tag] : choices) picker->addItem(title, tag);
    auto fill = [picker, key] {
        const QSignalBlocker blocker(picker);
        // findData returns −1 for an unknown value, and setCurrentIndex(−1) leaves the picker
        // blank. The blocker silences currentIndexChanged while it refills.
        picker->setCurrentIndex(picker->findData(int(Defaults::standard().integer(key))));
    };
    fill();
    // activated fires only on user choice, so refills in `fill` never write the store. The picker
    // is the context object, so the connection ends with it.
    QObject::connect(picker, &QComboBox::activated, picker,
                     [picker, key](int index) { Defaults::standard().set(key, picker->itemData(index).toInt()); });
    // Reacts only to its own key; `fill` is captured by value, so it stays valid after boundPicker
    // returns.
    QObject::connect(&Defaults::standard(), &Defaults::valueChanged, picker, [fill, key](const QString& changed) {
        if (changed == key) fill();
    });
    return picker;
}

QWidget* labelled(const QString& label, QWidget* control, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* text = new QLabel(label, row);
    // The buddy gives a mnemonic in the label text a control to focus.
    text->setBuddy(control);
    layout->addWidget(text);
    layout->addWidget(control, 1);
    return row;
}
}  // namespace

TestWindowEnginePanel::TestWindowEnginePanel(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    m_provider = new QComboBox(this);
    m_provider->setAccessibleName(QStringLiteral("Provider"));
    // Item data is the engine id as an int, so redraw can select by id whatever order all()
    // returns.
    for (const TranscriptionEngineOption& option : TranscriptionEngineOption::all())
        m_provider->addItem(option.title, int(option.id));
    // activated, not currentIndexChanged, so redraw's programmatic selection never writes the
    // engine back.
    connect(m_provider, &QComboBox::activated, this, &TestWindowEnginePanel::writeEngine);
    layout->addWidget(labelled(QStringLiteral("Provider"), m_provider, this));

    m_hint = note(QString(), this);
    layout->addWidget(m_hint);
    layout->addWidget(caption2(PlatformTexts::onThisSystem(u"This is The Vellicor's vocabulary for the Live engine. It "
                                                           u"does not change Apple Dictation or Voice Control "
                                                           u"vocabulary."),
                               this));

    m_detailsToggle = new QToolButton(this);
    m_detailsToggle->setText(QStringLiteral("Pros, limits, languages, and cost"));
    m_detailsToggle->setAccessibleName(m_detailsToggle->text());
    m_detailsToggle->setCheckable(true);
    m_detailsToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_detailsToggle->setArrowType(Qt::RightArrow);
    m_detailsToggle->setAutoRaise(true);
    QFont toggleFont = PreferencesStyle::font(FontRole::Caption, m_detailsToggle->font());
    toggleFont.setWeight(QFont::DemiBold);
    m_detailsToggle->setFont(toggleFont);
    layout->addWidget(m_detailsToggle);
    m_details = new QWidget(this);
    // Starts collapsed; the toggle handler below flips both the arrow and this visibility.
    m_details->setVisible(false);
    auto* detailsLayout = new QVBoxLayout(m_details);
    detailsLayout->setContentsMargins(0, 4, 0, 0);
    // Seeded with the engine stored now; redraw passes each later engine through setEngine.
    m_capabilities = new ProviderCapabilitySummaryView(Defaults::standard().integer(kEngineKey), m_details);
    detailsLayout->addWidget(m_capabilities);
    layout->addWidget(m_details);
    connect(m_detailsToggle, &QToolButton::toggled, this, [this](bool open) {
        m_detailsToggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        m_details->setVisible(open);
    });

    m_readiness = new QWidget(this);
    auto* readiness = new QVBoxLayout(m_readiness);
    readiness->setContentsMargins(0, 0, 0, 0);
    auto* readinessRow = new QHBoxLayout;
    readinessRow->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle"), NamedColor::Orange, 14, m_readiness),
                            0, Qt::AlignTop);
    m_readinessText = warning(QString(), m_readiness);
    readinessRow->addWidget(m_readinessText, 1);
    readiness->addLayout(readinessRow);
    auto* providers = new QPushButton(QStringLiteral("Open full provider settings…"), m_readiness);
    providers->setAccessibleName(QStringLiteral("Open full provider settings"));
    providers->setFont(PreferencesStyle::font(FontRole::Caption, providers->font()));
    providers->setAutoDefault(false);
    connect(providers, &QPushButton::clicked, this,
            [] { NotificationCenter::defaultCenter().post(QStringLiteral("OpenProviderPreferences")); });
    readiness->addWidget(providers, 0, Qt::AlignLeft);
    layout->addWidget(m_readiness);

    auto* vocabularyRow = new QHBoxLayout;
    vocabularyRow->addWidget(new SymbolView(QStringLiteral("text.book.closed"), NamedColor::Secondary, 14, this));
    m_vocabulary = new QLabel(this);
    QFont vocabularyFont = PreferencesStyle::font(FontRole::Caption, m_vocabulary->font());
    vocabularyFont.setWeight(QFont::DemiBold);
    m_vocabulary->setFont(vocabularyFont);
    vocabularyRow->addWidget(m_vocabulary);
    vocabularyRow->addStretch(1);
    auto* editVocabulary = new QPushButton(QStringLiteral("Edit Vocabulary…"), this);
    editVocabulary->setAccessibleName(QStringLiteral("Edit Vocabulary"));
    editVocabulary->setFont(PreferencesStyle::font(FontRole::Caption, editVocabulary->font()));
    editVocabulary->setAutoDefault(false);
    connect(editVocabulary, &QPushButton::clicked, this,
            [] { NotificationCenter::defaultCenter().post(QStringLiteral("OpenAudioVocabularyPreferences")); });
    vocabularyRow->addWidget(editVocabulary);
    layout->addLayout(vocabularyRow);
    layout->addWidget(caption2(QStringLiteral("Vocabulary is edited once in Audio & Vocabulary, then used here by the "
                                              "currently Live engine."),
                               this));

    // The options of each engine, one page per kind; an engine without options shows an empty page.
    m_options = new QWidget(this);
    auto* optionsLayout = new QVBoxLayout(m_options);
    optionsLayout->setContentsMargins(0, 0, 0, 0);
    // Index 0 is a null placeholder for "no options", so page indexes match m_optionIndex and the
    // names in optionsShown. redraw's loop starts at 1 to skip it.
    m_optionPages << nullptr;  // none
    // Each page is added in the order of the indexes redraw() chooses from.
    auto addOptionPage = [this, optionsLayout](QWidget** page) {
        *page = new QWidget(m_options);
        auto* layout = new QVBoxLayout(*page);
        layout->setContentsMargins(0, 0, 0, 0);
        optionsLayout->addWidget(*page);
        m_optionPages << *page;
        return layout;
    };

    QWidget* modePage = nullptr;
    // Index 1: the dictation style picker, the cleanup view and the mode note.
    QVBoxLayout* modeLayout = addOptionPage(&modePage);
    m_mode = boundPicker(QStringLiteral("Dictation style"), QStringLiteral("TranscriptionMode"),
                         {{QStringLiteral("Smart: natural punctuation and cleanup"), 0},
                          {QStringLiteral("Verbatim: preserve spoken words"), 1}},
                         modePage);
    modeLayout->addWidget(labelled(QStringLiteral("Dictation style"), m_mode, modePage));
    m_cleanup = new DictationCleanupPreferencesView(modePage);
    modeLayout->addWidget(m_cleanup);
    m_modeNote = caption2(QString(), modePage);
    modeLayout->addWidget(m_modeNote);

    QWidget* offlineSpeechPage = nullptr;
    // Index 2: the automatic punctuation toggle and its note.
    QVBoxLayout* offlineSpeechLayout = addOptionPage(&offlineSpeechPage);
    offlineSpeechLayout->addWidget(boundToggle(PlatformTexts::onThisSystem(u"Ask Apple Speech for automatic punctuation"),
                                       QStringLiteral("AutomaticPunctuation"), true, offlineSpeechPage));
    offlineSpeechLayout->addWidget(note(PlatformTexts::onThisSystem(u"Apple's recognition hints and punctuation are suggestions, not a "
                                                            u"guaranteed dictionary or paragraph formatter."),
                                offlineSpeechPage));

    QWidget* metaPage = nullptr;
    // Index 3: the speaker labelling toggle and its note.
    QVBoxLayout* metaLayout = addOptionPage(&metaPage);
    metaLayout->addWidget(boundToggle(QStringLiteral("Label different speakers"),
                                      QStringLiteral("MetaDiarizationEnabled"), false, metaPage));
    metaLayout->addWidget(note(QStringLiteral("Meta vocabulary hints and speaker labels require working API access and "
                                              "billing."),
                               metaPage));

    QWidget* whisperPage = nullptr;
    // Index 4: the Whisper output, sound description and silence options and the model settings.
    QVBoxLayout* whisperLayout = addOptionPage(&whisperPage);
    m_whisperOutput = boundPicker(QStringLiteral("Whisper output"), QStringLiteral("WhisperOutputMode"),
                                  {{QStringLiteral("Keep spoken language"), 0},
                                   {QStringLiteral("Translate speech to English"), 1}},
                                  whisperPage);
    whisperLayout->addWidget(labelled(QStringLiteral("Whisper output"), m_whisperOutput, whisperPage));
    QCheckBox* sounds = boundToggle(QStringLiteral("Include descriptions of sounds"),
                                    QStringLiteral("WhisperIncludeSoundDescriptions"), false, whisperPage);
    sounds->setToolTip(QStringLiteral("Keep labels such as [bell], [music], and [applause] in Local Whisper results."));
    whisperLayout->addWidget(sounds);
    QCheckBox* silence = boundToggle(QStringLiteral("Reduce text invented during silence"),
                                     QStringLiteral("WhisperHallucinationProtection"), true, whisperPage);
    silence->setToolTip(QStringLiteral("Reject brief noise-only recordings and trim outer silence without dropping "
                                       "words after a thinking pause."));
    whisperLayout->addWidget(silence);
    whisperLayout->addWidget(new LocalWhisperModelSettingsView(LocalWhisperClient::shared(), whisperPage));
    layout->addWidget(m_options);

    // Seeded from the store so that the first engineStored call posts only if the id has really
    // changed since construction.
    m_shownEngine = Defaults::standard().integer(kEngineKey);
    connect(&Defaults::standard(), &Defaults::valueChanged, this, [this](const QString& key) {
        // An engine change goes through engineStored, which redraws as well. Vocabulary, mode and
        // any key starting with "WhisperModel" only redraw, and all other keys are ignored.
        if (key == kEngineKey) engineStored();
        else if (key == QLatin1String("CustomVocabulary") || key == QLatin1String("TranscriptionMode") ||
                 key.startsWith(QLatin1String("WhisperModel")))
            redraw();
    });
    // Keeps the picker's enabled state in step with recording.
    connect(&AudioRecorder::shared(), &AudioRecorder::isRecordingChanged, this, &TestWindowEnginePanel::redraw);
    redraw();
}

void TestWindowEnginePanel::writeEngine(int index) {
    // Only stores the id; the store's valueChanged then drives engineStored and redraw, which
    // select the picker from the store.
    Defaults::standard().set(kEngineKey, m_provider->itemData(index).toInt());
}

void TestWindowEnginePanel::engineStored() {
    // One notification per change of the stored id, whoever stored it.
    const qint64 engine = Defaults::standard().integer(kEngineKey);
    // Storing the same id again posts nothing, whether the picker or other code stored it.
    if (engine != m_shownEngine) {
        m_shownEngine = engine;
        NotificationCenter::defaultCenter().post(QStringLiteral("TranscriptionEngineChanged"), QVariant::fromValue(engine));
    }
    redraw();
}

void TestWindowEnginePanel::setTranscribing(bool transcribing) {
    m_transcribing = transcribing;
    redraw();
}

void TestWindowEnginePanel::setSavedKeyAvailability(const QHash<QString, bool>& availability) {
    m_keys = availability;
    redraw();
}

void TestWindowEnginePanel::redraw() {
    const Defaults& store = Defaults::standard();
    const qint64 engine = store.integer(kEngineKey);
    {
        const QSignalBlocker blocker(m_provider);
        // Blocked so that selecting the stored engine emits no signals; an id with no item leaves
        // the picker blank.
        m_provider->setCurrentIndex(m_provider->findData(int(engine)));
    }
    // Switching engine is blocked while recording or while the page reports a transcription in
    // progress.
    m_provider->setEnabled(!AudioRecorder::shared().isRecording() && !m_transcribing);

    m_capabilities->setEngine(engine);
    m_hint->setText(TestWindowModel::vocabularyHintText(engine));
    m_hint->setAccessibleName(m_hint->text());
    // Only engine 4 shows its hint in the orange tone.
    m_hint->setTone(engine == 4 ? NamedColor::Orange : NamedColor::Secondary);

    const std::optional<QString> readiness = TestWindowModel::testReadinessMessage(engine, m_keys, store);
    m_readinessText->setText(readiness.value_or(QString()));
    m_readinessText->setAccessibleName(readiness.value_or(QString()));
    // The warning row and its settings button are hidden whenever testReadinessMessage returns no
    // value.
    m_readiness->setVisible(readiness.has_value());

    // Always the plural wording; for example, a count of 1 reads "1 vocabulary entries".
    m_vocabulary->setText(QString::number(TestWindowModel::vocabularyCount(store)) +
                          QStringLiteral(" vocabulary entries"));
    m_vocabulary->setAccessibleName(m_vocabulary->text());

    const qint64 mode = store.integer(QStringLiteral("TranscriptionMode"));
    // Tag 0 of the style picker: cleanup options appear only in that mode, and the note text below
    // switches on the same value.
    m_cleanup->setVisible(mode == 0);
    m_modeNote->setText(mode == 0 ? QStringLiteral("Smart mode usually supplies periods and commas. Speak naturally; "
                                                   "you generally do not need to say punctuation names.")
                                  : QStringLiteral("Verbatim keeps more of your spoken wording. Test literal "
                                                   "punctuation commands before relying on them."));
    m_modeNote->setAccessibleName(m_modeNote->text());
    // Engines 0, 3 and 5 share page 1, engine 1 uses page 2, engine 2 uses page 3 and engine 4
    // uses page 4. Any other id gives 0, which hides every page.
    switch (engine) {
    case 0:
    case 3:
    case 5: m_optionIndex = 1; break;
    case 1: m_optionIndex = 2; break;
    case 2: m_optionIndex = 3; break;
    case 4: m_optionIndex = 4; break;
    default: m_optionIndex = 0; break;
    }
    // Starts at 1 to skip the null placeholder; exactly one page is visible unless the index is 0.
    for (int i = 1; i < m_optionPages.size(); ++i) m_optionPages[i]->setVisible(i == m_optionIndex);
}

QString TestWindowEnginePanel::readinessMessage() const {
    // Visibility is checked relative to the panel, so the result is correct even before the panel
    // itself is shown.
    return m_readiness->isVisibleTo(this) ? m_readinessText->text() : QString();
}
QString TestWindowEnginePanel::hintText() const { return m_hint->text(); }
QString TestWindowEnginePanel::vocabularySummaryText() const { return m_vocabulary->text(); }
bool TestWindowEnginePanel::detailsExpanded() const { return m_detailsToggle->isChecked(); }

QString TestWindowEnginePanel::optionsShown() const {
    // Indexed by m_optionIndex, which redraw keeps in the range 0 to 4, matching these five
    // entries.
    static const char* names[] = {"", "mode", "apple", "meta", "whisper"};
    return QString::fromLatin1(names[m_optionIndex]);
}
