/*
 * Shows the local Whisper decoding settings as controls bound directly to the shared settings
 * store: language picker, retries spin box, chunking check box and six step sliders described by
 * one spec table. User edits write straight to the store. Every change to one of the nine keys,
 * from anywhere, calls redraw, which fills all controls back from the store with their signals
 * blocked so that filling never writes. The sliders hold whole-step positions, and position and
 * valueAt convert between a position and a stored value. resetToDefaults writes all nine keys and
 * relies on the same change notice to update any open view.
 */
#include "ui/engines/LocalWhisperAdvancedSettingsView.h"

#include "engines/local/LocalWhisperClient.h"
#include "engines/local/LocalWhisperDecodingSettings.h"
#include "platform/Defaults.h"
#include "ui/controls/PreferencesStyle.h"
#include "ui/controls/SectionLayout.h"
#include "ui/controls/SymbolIcon.h"

#include <QCheckBox>
#include <QCollator>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

using PreferencesStyle::NamedColor;
using SectionLayout::smallCaption;

namespace {

// Settings keys: the first three are bound to the picker, spin box and check box, the other six
// are the slider keys listed in sliderSpecs; the filter list built in the constructor is made from
// them, so a new key must be added there to trigger a redraw.
const QString kLanguageKey = QStringLiteral("WhisperLanguage");
const QString kRetriesKey = QStringLiteral("WhisperTemperatureFallbackCount");
const QString kChunkingKey = QStringLiteral("WhisperVoiceActivityChunking");
const QString kTemperatureKey = QStringLiteral("WhisperTemperature");
const QString kNoSpeechKey = QStringLiteral("WhisperNoSpeechThreshold");
const QString kClipKey = QStringLiteral("WhisperWindowClipTime");
const QString kCompressionKey = QStringLiteral("WhisperCompressionRatioThreshold");
const QString kLogProbabilityKey = QStringLiteral("WhisperLogProbabilityThreshold");
const QString kFirstTokenKey = QStringLiteral("WhisperFirstTokenLogProbabilityThreshold");

// A checkable flat tool button whose arrow points right when unchecked and down when checked. It
// starts unchecked; the caller connects toggled to the visibility of the block it opens.
QToolButton* disclosure(const QString& text, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setAccessibleName(text);
    button->setCheckable(true);
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setArrowType(Qt::RightArrow);
    QObject::connect(button, &QToolButton::toggled, button,
                     [button](bool open) { button->setArrowType(open ? Qt::DownArrow : Qt::RightArrow); });
    return button;
}

// Counts the decimal places of a step, at most 6: the smallest n where step·10ⁿ lies within 1e-9
// of a whole number. For 0.25: 0.25 and 2.5 fail, 25 passes, giving 2; for 0.1 the answer is 1.
int decimalsOf(double step) {
    int decimals = 0;
    while (decimals < 6 && std::fabs(step * std::pow(10.0, decimals) - std::round(step * std::pow(10.0, decimals))) > 1e-9)
        ++decimals;
    return decimals;
}

}  // namespace

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid. The order is fixed: the constructor takes specs[0] to specs[5] as temperature, no-speech,
// clipping, repetition, average and first-word thresholds. The defaults here must match the values
// written by resetToDefaults.
const QList<LocalWhisperAdvancedSettingsView::SliderSpec>& LocalWhisperAdvancedSettingsView::sliderSpecs() {
    using Settings = LocalWhisperDecodingSettings;
    const auto spec = [](const QString& key, Settings::Range range, double step, double defaultValue, const char* format) {
        return SliderSpec{key, range.lower, range.upper, step, defaultValue, QString::fromLatin1(format)};
    };
    static const auto* specs = new QList<SliderSpec>{
        spec(kTemperatureKey, Settings::kTemperatureRange, 0.1, 0.0, "%.1f"),
        spec(kNoSpeechKey, Settings::kNoSpeechThresholdRange, 0.05, 0.6, "%.2f"),
        spec(kClipKey, Settings::kWindowClipTimeRange, 0.25, 0.0, "%.2f sec"),
        spec(kCompressionKey, Settings::kCompressionRatioThresholdRange, 0.1, 2.4, "%.1f"),
        spec(kLogProbabilityKey, Settings::kLogProbabilityThresholdRange, 0.1, -1.0, "%.1f"),
        spec(kFirstTokenKey, Settings::kFirstTokenLogProbabilityThresholdRange, 0.1, -1.5, "%.1f"),
    };
    return *specs;
}

// last is the number of steps across the range, the same formula sliderGroup uses for the slider's
// maximum, so the result always fits the slider. For a range of 0 to 1 with step 0.25, last is 4:
// the value 0.6 gives lround(2.4) = 2, and 3.0 clamps to 4. NaN or infinity maps to 0, the lower
// bound.
int LocalWhisperAdvancedSettingsView::position(const SliderSpec& spec, double value) {
    const int last = int(std::lround((spec.upper - spec.lower) / spec.step));
    if (!std::isfinite(value)) return 0;
    return std::clamp(int(std::lround((value - spec.lower) / spec.step)), 0, last);
}

// Rounds to the step's decimals to drop floating-point noise before the value is stored. With
// lower 0, step 0.1 and position 3, the sum is 0.30000000000000004; the scale is 10, so
// round(3.0000…04)/10 gives 0.3.
double LocalWhisperAdvancedSettingsView::valueAt(const SliderSpec& spec, int position) {
    const double scale = std::pow(10.0, decimalsOf(spec.step));
    return std::round((spec.lower + position * spec.step) * scale) / scale;
}

// The collator uses the default locale and compares names ignoring case. stable_sort keeps the
// client's order for names the collator treats as equal.
QList<QPair<QString, QString>> LocalWhisperAdvancedSettingsView::sortedLanguageRows(const QStringList& codes) {
    QList<QPair<QString, QString>> rows = LocalWhisperClient::languageChoices(codes);
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(rows.begin(), rows.end(),
                     [&](const auto& a, const auto& b) { return collator.compare(a.second, b.second) < 0; });
    return rows;
}

LocalWhisperAdvancedSettingsView::LocalWhisperAdvancedSettingsView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("LocalWhisperAdvancedSettingsView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QHBoxLayout;
    // The button has no text of its own because the icon and section title beside it carry the
    // visible label; only its accessible name names the section.
    m_disclosure = disclosure(QString(), this);
    m_disclosure->setObjectName(QStringLiteral("advancedDisclosure"));
    m_disclosure->setAccessibleName(QStringLiteral("Advanced Whisper Settings"));
    auto* icon = new SymbolView(QStringLiteral("slider.horizontal.3"), NamedColor::Secondary, 16, this);
    auto* title = PreferencesStyle::sectionTitle(QStringLiteral("Advanced Whisper Settings"), this);
    title->setProperty(SymbolIcon::kSymbolProperty, QStringLiteral("slider.horizontal.3"));
    m_reset = new QPushButton(QStringLiteral("Reset to Defaults"), this);
    m_reset->setObjectName(QStringLiteral("resetToDefaults"));
    m_reset->setAccessibleName(m_reset->text());
    m_reset->setFont(PreferencesStyle::font(PreferencesStyle::FontRole::Caption));
    header->addWidget(m_disclosure);
    header->addWidget(icon);
    header->addWidget(title);
    header->addStretch();
    header->addWidget(m_reset);
    layout->addLayout(header);

    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("advancedContent"));
    auto* content = new QVBoxLayout(m_content);
    content->setContentsMargins(0, 10, 0, 0);
    content->setSpacing(12);
    layout->addWidget(m_content);

    auto* languageRow = new QHBoxLayout;
    auto* languageTitle = new QLabel(QStringLiteral("Spoken language"), m_content);
    m_language = new QComboBox(m_content);
    m_language->setObjectName(QStringLiteral("spokenLanguage"));
    m_language->setAccessibleName(QStringLiteral("Spoken language"));
    languageTitle->setBuddy(m_language);
    // The "auto" row is always first; redraw selects it when no language has been stored.
    m_language->addItem(QStringLiteral("Detect Automatically"), QStringLiteral("auto"));
    for (const auto& [code, name] : sortedLanguageRows(LocalWhisperClient::shared().supportedLanguageCodes()))
        m_language->addItem(name, code);
    languageRow->addWidget(languageTitle);
    languageRow->addStretch();
    languageRow->addWidget(m_language);
    content->addLayout(languageRow);

    // The indexes below depend on the order of the table in sliderSpecs.
    const QList<SliderSpec>& specs = sliderSpecs();
    content->addWidget(sliderGroup(specs[0], QStringLiteral("Temperature"),
                                   QStringLiteral("0.0 is the most repeatable starting point. Higher values make "
                                                  "decoding less predictable."),
                                   m_content));
    auto* retriesRow = new QHBoxLayout;
    m_retriesTitle = new QLabel(m_content);
    m_retriesTitle->setObjectName(QStringLiteral("retriesTitle"));
    m_retries = new QSpinBox(m_content);
    m_retries->setObjectName(QStringLiteral("warmerRetries"));
    m_retries->setAccessibleName(QStringLiteral("Warmer retries"));
    // redraw clamps the stored count to this same range before showing it.
    m_retries->setRange(0, LocalWhisperDecodingSettings::kMostTemperatureFallbacks);
    m_retriesTitle->setBuddy(m_retries);
    retriesRow->addWidget(m_retriesTitle);
    retriesRow->addWidget(m_retries);
    retriesRow->addStretch();
    content->addLayout(retriesRow);
    content->addWidget(smallCaption(QStringLiteral("When confidence checks fail, Whisper can retry at gradually higher "
                                                   "temperatures. Set this to 0 for strictly deterministic decoding."),
                                    m_content));
    content->addWidget(sliderGroup(specs[1], QStringLiteral("No-speech threshold"),
                                   QStringLiteral("Lower values reject more uncertain audio as silence and can miss "
                                                  "quiet words. Higher values preserve more speech but may admit more "
                                                  "hallucinations."),
                                   m_content));
    m_chunking = new QCheckBox(QStringLiteral("Split audio around pauses (experimental)"), m_content);
    m_chunking->setObjectName(QStringLiteral("voiceActivityChunking"));
    m_chunking->setAccessibleName(m_chunking->text());
    content->addWidget(m_chunking);
    content->addWidget(smallCaption(QStringLiteral("Off is recommended for dictation. Turning this on may help long "
                                                   "recordings, but it can miss words after a thinking pause."),
                                    m_content));
    content->addWidget(sliderGroup(specs[2], QStringLiteral("Window-end clipping"),
                                   QStringLiteral("Trims the tail of each long decode window to reduce boundary "
                                                  "hallucinations. Leave at 0 for normal dictation so words are not "
                                                  "clipped."),
                                   m_content));

    // This nested disclosure lives inside m_content, so the thresholds can only be seen while the
    // outer block is open.
    m_thresholdsDisclosure = disclosure(QStringLiteral("Decoder confidence thresholds"), m_content);
    m_thresholdsDisclosure->setObjectName(QStringLiteral("thresholdsDisclosure"));
    content->addWidget(m_thresholdsDisclosure);
    m_thresholds = new QWidget(m_content);
    auto* thresholds = new QVBoxLayout(m_thresholds);
    thresholds->setContentsMargins(0, 8, 0, 0);
    thresholds->setSpacing(10);
    thresholds->addWidget(sliderGroup(specs[3], QStringLiteral("Repetition threshold"),
                                      QStringLiteral("Retries output that appears unusually repetitive. The on-device "
                                                     "Whisper engine's own default is 2.4."),
                                      m_thresholds));
    thresholds->addWidget(sliderGroup(specs[4], QStringLiteral("Average confidence threshold"),
                                      QStringLiteral("Retries a segment when its average token confidence falls below "
                                                     "this value. The on-device Whisper engine's own default is -1.0."),
                                      m_thresholds));
    thresholds->addWidget(sliderGroup(specs[5], QStringLiteral("First-word confidence threshold"),
                                      QStringLiteral("Retries when the opening token is too uncertain. The on-device "
                                                     "Whisper engine's own default is -1.5."),
                                      m_thresholds));
    content->addWidget(m_thresholds);

    auto* formatRow = new QHBoxLayout;
    formatRow->setSpacing(5);
    formatRow->addWidget(new SymbolView(QStringLiteral("waveform"), NamedColor::Secondary, 13, m_content), 0, Qt::AlignTop);
    formatRow->addWidget(
        PreferencesStyle::caption(QStringLiteral("Audio is converted automatically to the 16 kHz mono format Whisper "
                                                 "requires."),
                                  m_content),
        1);
    content->addLayout(formatRow);
    content->addWidget(smallCaption(QStringLiteral("No beam-size setting is offered: the on-device Whisper engine "
                                                   "decodes greedily and does not expose beam search through its "
                                                   "transcription settings."),
                                    m_content));

    // Both blocks start hidden to match their unchecked disclosures; from here on, toggled alone
    // drives their visibility.
    m_content->setVisible(false);
    m_thresholds->setVisible(false);
    connect(m_disclosure, &QToolButton::toggled, m_content, &QWidget::setVisible);
    connect(m_thresholdsDisclosure, &QToolButton::toggled, m_thresholds, &QWidget::setVisible);
    // No redraw call is needed here: each write in resetToDefaults raises valueChanged, which
    // redraws this view.
    connect(m_reset, &QPushButton::clicked, this, [] { resetToDefaults(); });
    // activated fires only for user picks, not for redraw's setCurrentIndex, so filling cannot
    // write the language back. The check box uses clicked for the same reason.
    connect(m_language, &QComboBox::activated, this,
            [this](int row) { Defaults::standard().set(kLanguageKey, m_language->itemData(row).toString()); });
    // valueChanged also fires on programmatic changes, which is why redraw blocks this spin box's
    // signals while it sets the value.
    connect(m_retries, &QSpinBox::valueChanged, this,
            [](int value) { Defaults::standard().set(kRetriesKey, value); });
    connect(m_chunking, &QCheckBox::clicked, this, [](bool on) { Defaults::standard().set(kChunkingKey, on); });

    // Built once and shared by every instance; it holds the three control keys plus every slider
    // key from the spec table.
    static const QStringList keys = [] {
        QStringList all{kLanguageKey, kRetriesKey, kChunkingKey};
        for (const SliderSpec& spec : sliderSpecs()) all << spec.key;
        return all;
    }();
    // The connection's context is this view, so it ends when the view is destroyed. Changes to
    // keys outside the list are ignored.
    connect(&Defaults::standard(), &Defaults::valueChanged, this, [this](const QString& key) {
        if (keys.contains(key)) redraw();
    });
    // First fill: the sliders have been registered in m_sliders by now, so redraw reaches all of
    // them.
    redraw();
}

// Registers the slider in m_sliders, which redraw, slider and valueLabel all walk, so it must run
// before the first redraw. It writes the stored value on every valueChanged, including
// programmatic ones, so only redraw's signal blocker keeps filling from writing.
QWidget* LocalWhisperAdvancedSettingsView::sliderGroup(const SliderSpec& spec, const QString& title,
                                                       const QString& caption, QWidget* parent) {
    auto* group = new QWidget(parent);
    auto* layout = new QVBoxLayout(group);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto* row = new QHBoxLayout;
    auto* titleLabel = new QLabel(title, group);
    auto* value = new PreferencesStyle::ToneLabel(QString(), NamedColor::Secondary, group);
    QFont mono = PreferencesStyle::font(PreferencesStyle::FontRole::Caption);
    mono.setFamily(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    value->setFont(mono);
    // The slider is named by its key and its value label by key + "Value", so either can be found
    // by name.
    value->setObjectName(spec.key + QStringLiteral("Value"));
    row->addWidget(titleLabel);
    row->addStretch();
    row->addWidget(value);
    layout->addLayout(row);
    auto* slider = new QSlider(Qt::Horizontal, group);
    slider->setObjectName(spec.key);
    slider->setAccessibleName(title);
    // Single and page steps of one position make each key press move exactly one step of the spec.
    slider->setRange(0, int(std::lround((spec.upper - spec.lower) / spec.step)));
    slider->setSingleStep(1);
    slider->setPageStep(1);
    titleLabel->setBuddy(slider);
    layout->addWidget(slider);
    layout->addWidget(smallCaption(caption, group));
    m_sliders.append({spec, slider, value});
    connect(slider, &QSlider::valueChanged, this,
            [spec](int position) { Defaults::standard().set(spec.key, valueAt(spec, position)); });
    return group;
}

// Each control is set inside a QSignalBlocker so its write-back connection does not fire.
void LocalWhisperAdvancedSettingsView::redraw() {
    const Defaults& store = Defaults::standard();
    {
        const QSignalBlocker blocker(m_language);
        // If the stored code is not in the list, findData returns -1 and the picker shows no
        // selection.
        m_language->setCurrentIndex(m_language->findData(store.string(kLanguageKey).value_or(QStringLiteral("auto"))));
    }
    for (const BoundSlider& bound : m_sliders) {
        // A key never written falls back to the spec's default. The label shows the stored number
        // itself, not the snapped step, so a stored 0.63 reads "0.63" while the slider sits on the
        // nearest step.
        const double stored =
            store.object(bound.spec.key).isValid() ? store.doubleValue(bound.spec.key) : bound.spec.defaultValue;
        const QSignalBlocker blocker(bound.slider);
        bound.slider->setValue(position(bound.spec, stored));
        // The format is printf style: for the clipping slider, 0.25 becomes "0.25 sec".
        bound.value->setText(QString::asprintf(bound.spec.format.toUtf8().constData(), stored));
    }
    // Five retries applies when the key has never been written, the same count resetToDefaults
    // stores.
    const qint64 retries = store.object(kRetriesKey).isValid() ? store.integer(kRetriesKey) : 5;
    {
        const QSignalBlocker blocker(m_retries);
        m_retries->setValue(int(std::clamp<qint64>(retries, 0, LocalWhisperDecodingSettings::kMostTemperatureFallbacks)));
    }
    m_retriesTitle->setText(QStringLiteral("Warmer retries: %1").arg(retries));
    const QSignalBlocker blocker(m_chunking);
    m_chunking->setChecked(store.boolValue(kChunkingKey));
}

// Each set may raise valueChanged, so every open view redraws once per key. The language, chunking
// and retry values are written explicitly because they have no spec entry.
void LocalWhisperAdvancedSettingsView::resetToDefaults() {
    Defaults& store = Defaults::standard();
    store.set(kLanguageKey, QStringLiteral("auto"));
    store.set(kTemperatureKey, 0.0);
    store.set(kRetriesKey, 5);
    store.set(kCompressionKey, 2.4);
    store.set(kLogProbabilityKey, -1.0);
    store.set(kFirstTokenKey, -1.5);
    store.set(kNoSpeechKey, 0.6);
    store.set(kClipKey, 0.0);
    store.set(kChunkingKey, false);
}

// The expanded states are the disclosures' checked states; setting them emits toggled, which shows
// or hides the matching block.
bool LocalWhisperAdvancedSettingsView::isExpanded() const { return m_disclosure->isChecked(); }
void LocalWhisperAdvancedSettingsView::setExpanded(bool expanded) { m_disclosure->setChecked(expanded); }
bool LocalWhisperAdvancedSettingsView::showsDecoderThresholds() const { return m_thresholdsDisclosure->isChecked(); }
void LocalWhisperAdvancedSettingsView::setShowsDecoderThresholds(bool shown) { m_thresholdsDisclosure->setChecked(shown); }

// A linear search of the registered sliders. It returns null for any key that is not a slider key,
// including the language, retries and chunking keys; valueLabel below behaves the same way.
QSlider* LocalWhisperAdvancedSettingsView::slider(const QString& key) const {
    for (const BoundSlider& bound : m_sliders)
        if (bound.spec.key == key) return bound.slider;
    return nullptr;
}

QLabel* LocalWhisperAdvancedSettingsView::valueLabel(const QString& key) const {
    for (const BoundSlider& bound : m_sliders)
        if (bound.spec.key == key) return bound.value;
    return nullptr;
}
