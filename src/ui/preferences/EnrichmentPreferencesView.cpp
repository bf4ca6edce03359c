/*
 * Builds and maintains the AI Enrichment preferences page. Its state lives in settings plus two
 * remembered flags that say whether a Gemini key and an OpenAI key are stored. build creates the
 * widgets once. redraw then reads an Inputs snapshot (provider, engine and the two flags) and sets
 * every widget's text, tone, enabled state and visibility; it runs again on each relevant settings
 * change. The flags are filled asynchronously by refreshProviderConnections, which runs on every
 * show and after credential changes. The text functions take only their arguments, so they can be
 * checked without widgets.
 */
#include "ui/preferences/EnrichmentPreferencesView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include "credentials/CredentialStore.h"
#include "platform/Defaults.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "providers/ProviderCapabilities.h"
#include "transcription/EnrichmentType.h"
#include "ui/controls/BoolSetting.h"
#include "ui/controls/IconTextLabel.h"

using PreferencesStyle::FontRole;
using PreferencesStyle::NamedColor;

namespace {
const QString kEnabledKey = QStringLiteral("EnrichmentEnabled");
const QString kProviderKey = QStringLiteral("EnrichmentProvider");
const QString kEngineKey = QStringLiteral("TranscriptionEngine");

// Presence decides, not the value: a missing key gives the fallback, but a stored 0 stays 0.
qint64 settingOr(const QString& key, qint64 fallback) {
    const Defaults& defaults = Defaults::standard();
    return defaults.object(key).isValid() ? defaults.integer(key) : fallback;
}

// The charge note's panel: a rounded rectangle tinted and outlined in the note's colour.
class TintedPanel : public QWidget {
public:
    explicit TintedPanel(QWidget* parent) : QWidget(parent) {}
    // Calls update at once, so a new tone appears without waiting for an unrelated repaint.
    void setTone(NamedColor tone) {
        m_tone = tone;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor colour = PreferencesStyle::color(m_tone, palette());
        QPainterPath path;
        // The half-pixel inset keeps the one-pixel outline inside the widget, so its edges are not
        // clipped. Both corner radii are 9.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
        // The same colour is used at 8% alpha for the fill and at 35% for the outline, so the tone
        // alone decides both.
        colour.setAlphaF(0.08);
        painter.fillPath(path, colour);
        colour.setAlphaF(0.35);
        painter.setPen(QPen(colour, 1));
        painter.drawPath(path);
    }

private:
    // Stays orange until redraw sets the tone for the first time.
    NamedColor m_tone = NamedColor::Orange;
};

// The accessible name is copied from the text at this moment; a later setText on the label does
// not change it.
QLabel* wrapping(QLabel* label) {
    label->setWordWrap(true);
    label->setAccessibleName(label->text());
    return label;
}

// Starts from the widget's own font in the caption role and changes only the weight, which is
// Normal unless the caller asks otherwise.
QFont captionFont(const QWidget* widget, QFont::Weight weight = QFont::Normal) {
    QFont font = PreferencesStyle::font(FontRole::Caption, widget->font());
    font.setWeight(weight);
    return font;
}
}  // namespace

EnrichmentPreferencesView::EnrichmentPreferencesView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("EnrichmentPreferencesView"));
    // build must run before the connections and the first redraw, because redraw dereferences
    // every widget that build creates.
    build();
    connect(&Defaults::standard(), &Defaults::valueChanged, this, [this](const QString& key) {
        // Only these three keys and keys beginning with "EnrichmentType." trigger a redraw; all
        // other settings changes are ignored.
        if (key == kEnabledKey || key == kProviderKey || key == kEngineKey || key.startsWith(QLatin1String("EnrichmentType.")))
            redraw();
    });
    NotificationCenter::defaultCenter().addObserver(QString::fromLatin1(CredentialStore::kDidChangeNotification), this,
                                                    [this](const Notification&) {
                                                        // The refresh is queued onto the main thread, and
                                                        // the guarded pointer drops it if the view has been
                                                        // destroyed before it runs.
                                                        MainQueue::runOnMain([self = QPointer(this)] {
                                                            if (self) self->refreshProviderConnections();
                                                        });
                                                    });
    // This first redraw uses the key flags as they stand before any lookup. The stored-key answer
    // comes later, through refreshProviderConnections when the view is shown.
    redraw();
}

// ---- Derived values

bool EnrichmentPreferencesView::isEnrichmentAvailable(const Inputs& in) {
    // A named provider needs its own key. Provider 0, or any other value, is treated as Automatic
    // and needs either key. For example, provider 2 with only the Gemini key stored is
    // unavailable.
    if (in.provider == 1) return in.geminiConnected;
    if (in.provider == 2) return in.openAIConnected;
    return in.geminiConnected || in.openAIConnected;
}

QString EnrichmentPreferencesView::selectedEngineName(qint64 engine) {
    // An unknown engine id gets a generic phrase, so the sentences built around it never contain
    // an empty name.
    if (const std::optional<TranscriptionEngineOption> option = TranscriptionEngineOption::find(engine))
        return option->title;
    return QStringLiteral("the selected speech engine");
}

QString EnrichmentPreferencesView::enrichmentProviderDescription(const Inputs& in) {
    if (in.provider == 1) return QStringLiteral("Gemini");
    if (in.provider == 2) return QStringLiteral("OpenAI");
    // The order matters: with both keys stored, the failover phrase is returned before the
    // single-key branches are checked.
    if (in.geminiConnected && in.openAIConnected) return QStringLiteral("Gemini or OpenAI, with automatic failover");
    if (in.geminiConnected) return QStringLiteral("Gemini");
    if (in.openAIConnected) return QStringLiteral("OpenAI");
    return QStringLiteral("an enrichment provider");
}

QString EnrichmentPreferencesView::priceEstimate(qint64 provider) {
    // Every provider value other than 1 or 2 gets the Automatic sentence.
    if (provider == 1)
        return QStringLiteral("Gemini 3.8 Flash list estimate: $0.75/M input tokens and $3.75/M output tokens through "
                              "December 2026.");
    if (provider == 2) return QStringLiteral("GPT-5 mini list estimate: $0.25/M input tokens and $2.00/M output tokens.");
    return QStringLiteral("Automatic uses Gemini or OpenAI. A short enrichment is usually a fraction of one cent; its "
                          "estimated charge appears in Log.");
}

QString EnrichmentPreferencesView::enrichmentReadinessText(const Inputs& in) {
    // For example, provider 1 with the Gemini key stored gives "Ready: after <engine title>
    // finishes, transcript text will be analyzed by Gemini.".
    if (isEnrichmentAvailable(in))
        return QStringLiteral("Ready: after ") + selectedEngineName(in.engine) +
               QStringLiteral(" finishes, transcript text will be analyzed by ") + enrichmentProviderDescription(in) +
               QStringLiteral(".");
    return QStringLiteral("Enrichment is unavailable with this selection. Connect the required Gemini or OpenAI API key "
                          "in Providers.");
}

QString EnrichmentPreferencesView::enrichmentChargeNote(const Inputs& in) {
    // Engines 1 and 4 get the stronger "EXTRA PAID REQUEST" wording, and chargeNoteTone colours
    // the same two engines red, so the two tests must change together.
    if (in.engine == 1 || in.engine == 4)
        return QStringLiteral("EXTRA PAID REQUEST: ") + selectedEngineName(in.engine) +
               QStringLiteral(" transcription is free, but each enrichment sends the finished text to ") +
               enrichmentProviderDescription(in) + QStringLiteral(" and may add a charge. ") + priceEstimate(in.provider);
    return QStringLiteral("Enrichment is a separate text request and may add a charge beyond the transcription cost. ") +
           priceEstimate(in.provider);
}

QString EnrichmentPreferencesView::enableWarningMessage(qint64 provider) {
    // The provider's price sentence is placed between the cost warning and the sentence about what
    // is sent.
    return QStringLiteral("Each completed transcription will trigger a separate Gemini or OpenAI request that may cost "
                          "money. ") +
           priceEstimate(provider) + QStringLiteral(" ") +
           QStringLiteral("Only the finished transcript text is sent; audio is not sent for enrichment.");
}

NamedColor EnrichmentPreferencesView::chargeNoteTone(qint64 engine) {
    return engine == 1 || engine == 4 ? NamedColor::Red : NamedColor::Orange;
}

EnrichmentPreferencesView::Inputs EnrichmentPreferencesView::inputs() const {
    // When unset, provider defaults to 0 (Automatic) and engine to 1, the same engine fallback
    // that EngineSelectionModel::selection uses.
    return Inputs{settingOr(kProviderKey, 0), settingOr(kEngineKey, 1), m_geminiConnected, m_openAIConnected};
}

// ---- Layout

void EnrichmentPreferencesView::build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(18);

    auto* title = new QLabel(QStringLiteral("AI Enrichment"), this);
    QFont titleFont = PreferencesStyle::font(FontRole::Title2, font());
    titleFont.setBold(true);
    title->setFont(titleFont);
    title->setAccessibleName(title->text());
    column->addWidget(title);
    column->addWidget(wrapping(new PreferencesStyle::ToneLabel(
        QStringLiteral("After each completed transcription, generate analysis and save it with the matching entry in Log."),
        NamedColor::Secondary, this)));

    m_enabledToggle = new QCheckBox(QStringLiteral("Generate enrichment automatically"), this);
    m_enabledToggle->setObjectName(QStringLiteral("EnrichmentEnabledToggle"));
    m_enabledToggle->setAccessibleName(m_enabledToggle->text());
    m_enabledToggle->setFont(PreferencesStyle::font(FontRole::Headline, font()));
    // The shown value is always the stored one: a click asks, the store answers.
    connect(m_enabledToggle, &QCheckBox::clicked, this, [this](bool checked) {
        m_enabledToggle->setChecked(Defaults::standard().boolValue(kEnabledKey));
        setEnrichmentEnabled(checked);
    });
    column->addWidget(m_enabledToggle, 0, Qt::AlignLeft);

    m_sectionToggles = new QWidget(this);
    m_sectionToggles->setObjectName(QStringLiteral("EnrichmentSectionToggles"));
    auto* sections = new QVBoxLayout(m_sectionToggles);
    sections->setContentsMargins(0, 0, 0, 0);
    sections->setSpacing(10);
    // Defaults are indexed by the type's integer value: the first two types start on and the rest
    // start off. The array must cover every value in EnrichmentTypes::all.
    static const bool kDefaults[] = {true, true, false, false, false};
    for (EnrichmentType type : EnrichmentTypes::all) {
        auto* box = new QCheckBox(EnrichmentTypes::displayTitle(type), m_sectionToggles);
        box->setObjectName(QStringLiteral("EnrichmentSection.") + EnrichmentTypes::rawValue(type));
        box->setAccessibleName(box->text());
        BoolSetting::bind(box, EnrichmentTypes::settingsKey(type), kDefaults[int(type)]);
        sections->addWidget(box, 0, Qt::AlignLeft);
    }
    column->addWidget(m_sectionToggles);
    column->addWidget(PreferencesStyle::divider(this));

    auto* pickerRow = new QHBoxLayout;
    auto* pickerLabel = new QLabel(QStringLiteral("Enrichment provider"), this);
    m_providerPicker = new QComboBox(this);
    m_providerPicker->setObjectName(QStringLiteral("EnrichmentProviderPicker"));
    m_providerPicker->setAccessibleName(pickerLabel->text());
    pickerLabel->setBuddy(m_providerPicker);
    // Three fixed rows whose text and flags are filled in redraw. The row index equals the stored
    // provider value: 0 Automatic, 1 Gemini, 2 OpenAI.
    m_providerPicker->setModel(new QStandardItemModel(3, 1, m_providerPicker));
    m_providerPicker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // activated fires only on a user's choice, not on the setCurrentIndex in redraw, so redrawing
    // never writes the setting back.
    connect(m_providerPicker, &QComboBox::activated, this, &EnrichmentPreferencesView::chooseProvider);
    pickerRow->addWidget(pickerLabel);
    pickerRow->addWidget(m_providerPicker);
    pickerRow->addStretch();
    column->addLayout(pickerRow);

    // Created empty; redraw supplies the icon, text and tone.
    m_readiness = new IconTextLabel(QStringLiteral("checkmark.shield.fill"), QString(), NamedColor::Green,
                                    captionFont(this, QFont::DemiBold), true, this);
    m_readiness->setObjectName(QStringLiteral("EnrichmentReadiness"));
    column->addWidget(m_readiness);

    m_openProviders = new QPushButton(QStringLiteral("Open Providers and Add an API Key"), this);
    m_openProviders->setObjectName(QStringLiteral("OpenProvidersButton"));
    m_openProviders->setAccessibleName(m_openProviders->text());
    m_openProviders->setDefault(true);  // the prominent, filled look
    m_openProviders->setAutoDefault(false);
    connect(m_openProviders, &QPushButton::clicked, this,
            [] { NotificationCenter::defaultCenter().post(QStringLiteral("OpenProviderPreferences")); });
    column->addWidget(m_openProviders, 0, Qt::AlignLeft);

    auto* automatic = wrapping(new PreferencesStyle::ToneLabel(
        QStringLiteral("Automatic prefers OpenAI when OpenAI transcribed the recording; otherwise it uses Gemini when "
                       "available, then OpenAI. Meta Muse supplies the transcription, but enrichment is a separate "
                       "Gemini or OpenAI text request."),
        NamedColor::Secondary, this));
    automatic->setFont(captionFont(this));
    column->addWidget(automatic);
    column->addWidget(new IconTextLabel(QStringLiteral("bolt.fill"),
                                        QStringLiteral("All selected sections are requested together in one additional "
                                                       "API call for better speed and lower overhead."),
                                        NamedColor::Green, captionFont(this), true, this));
    column->addWidget(new IconTextLabel(QStringLiteral("exclamationmark.triangle.fill"),
                                        QStringLiteral("Enrichment incurs additional provider charges. Token-based "
                                                       "enrichment charges are not included in the audio-duration cost "
                                                       "estimate."),
                                        NamedColor::Orange, captionFont(this), true, this));

    auto* panel = new TintedPanel(this);
    panel->setObjectName(QStringLiteral("EnrichmentChargePanel"));
    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(10, 10, 10, 10);
    QFont callout = PreferencesStyle::font(FontRole::Callout, font());
    callout.setBold(true);
    // Empty until redraw. The panel around it is shown only while enrichment is both enabled and
    // available.
    m_chargeNote = new IconTextLabel(QStringLiteral("dollarsign.circle.fill"), QString(), NamedColor::Orange, callout,
                                     true, panel);
    m_chargeNote->setObjectName(QStringLiteral("EnrichmentChargeNote"));
    panelLayout->addWidget(m_chargeNote);
    // Stored as a plain widget pointer; redraw casts it back to TintedPanel to set the tint.
    m_chargePanel = panel;
    column->addWidget(panel);

    column->addWidget(new IconTextLabel(QStringLiteral("hand.raised.fill"),
                                        QStringLiteral("The completed transcript text is sent to the selected enrichment "
                                                       "provider; the recording itself is not sent for enrichment."),
                                        NamedColor::Secondary, captionFont(this), true, this));

    auto* logNote = new QVBoxLayout;
    logNote->setSpacing(8);
    auto* logText = wrapping(new PreferencesStyle::ToneLabel(
        QStringLiteral("Enrichment never delays or changes the text you paste. When the extra request finishes, its "
                       "result appears beneath the matching transcription in Log."),
        NamedColor::Secondary, this));
    logText->setFont(captionFont(this));
    logNote->addWidget(logText);
    auto* openLog = new QPushButton(QStringLiteral("Open Enrichment Results in Log"), this);
    openLog->setObjectName(QStringLiteral("OpenEnrichmentResultsButton"));
    openLog->setAccessibleName(openLog->text());
    openLog->setAutoDefault(false);
    connect(openLog, &QPushButton::clicked, this, &EnrichmentPreferencesView::openEnrichmentResultsInLog);
    logNote->addWidget(openLog, 0, Qt::AlignLeft);
    column->addLayout(logNote);
    column->addStretch();
}

void EnrichmentPreferencesView::redraw() {
    const Inputs in = inputs();
    const bool available = isEnrichmentAvailable(in);
    const bool enabled = Defaults::standard().boolValue(kEnabledKey);

    m_enabledToggle->setChecked(enabled);
    m_enabledToggle->setEnabled(available);  // stays shown on when a key goes away
    // The section toggles need both the stored flag and a usable key. For example, enabled with no
    // key leaves them visible but greyed.
    m_sectionToggles->setEnabled(enabled && available);

    auto* model = static_cast<QStandardItemModel*>(m_providerPicker->model());
    // The labels are rebuilt on each redraw, so they follow the key flags. With only the OpenAI
    // key stored, Gemini reads "API key required" and is disabled, while Automatic stays usable.
    const struct {
        QString text;
        bool usable;
    } rows[] = {
        {QStringLiteral("Automatic"), in.geminiConnected || in.openAIConnected},
        {in.geminiConnected ? QStringLiteral("Gemini — Connected") : QStringLiteral("Gemini — API key required"),
         in.geminiConnected},
        {in.openAIConnected ? QStringLiteral("OpenAI — Connected") : QStringLiteral("OpenAI — API key required"),
         in.openAIConnected},
    };
    for (int row = 0; row < 3; ++row) {
        QStandardItem* item = model->item(row);
        // Items are created only when missing, so the same loop serves both the first draw and
        // every later one.
        if (!item) model->setItem(row, item = new QStandardItem);
        item->setText(rows[row].text);
        // The user-role data holds the row number, which is also the provider value that
        // chooseProvider stores.
        item->setData(row, Qt::UserRole);
        // NoItemFlags stops the row from being picked in the popup, but the setCurrentIndex below
        // can still display it as current.
        item->setFlags(rows[row].usable ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags);
    }
    // A choice whose key was removed stays selected; values outside the rows read as automatic.
    m_providerPicker->setCurrentIndex(in.provider == 1 || in.provider == 2 ? int(in.provider) : 0);
    // With neither key stored, the whole picker is disabled.
    m_providerPicker->setEnabled(in.geminiConnected || in.openAIConnected);

    m_readiness->setContent(available ? QStringLiteral("checkmark.shield.fill") : QStringLiteral("exclamationmark.triangle.fill"),
                            enrichmentReadinessText(in), available ? NamedColor::Green : NamedColor::Orange);
    // The providers button is visible only while enrichment is unavailable.
    m_openProviders->setVisible(!available);

    const bool showCharge = enabled && available;
    m_chargePanel->setVisible(showCharge);
    // Text and tone are updated only while the panel is visible; a hidden panel keeps its old
    // content until it is next shown.
    if (showCharge) {
        const NamedColor tone = chargeNoteTone(in.engine);
        m_chargeNote->setContent(QStringLiteral("dollarsign.circle.fill"), enrichmentChargeNote(in), tone);
        // The panel tint uses the same tone as the note's icon and text, so the two always match.
        static_cast<TintedPanel*>(m_chargePanel)->setTone(tone);
    }
}

// ---- Actions

void EnrichmentPreferencesView::setEnrichmentEnabled(bool enabled) {
    // Turning enrichment off needs no confirmation and writes the setting at once.
    if (!enabled) {
        Defaults::standard().set(kEnabledKey, false);
        return;
    }
    // Only one confirmation can be open at a time; clicks while it is open do nothing.
    if (m_enableWarning) return;
    auto* alert = new QMessageBox(QMessageBox::Warning, QStringLiteral("Enable Paid AI Enrichment?"),
                                  enableWarningMessage(inputs().provider), QMessageBox::NoButton, this);
    alert->setObjectName(QStringLiteral("EnableEnrichmentAlert"));
    alert->setTextFormat(Qt::PlainText);
    // The alert is window-modal and shown with open(), so this call returns at once and the answer
    // arrives through the signals connected below.
    alert->setWindowModality(Qt::WindowModal);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* cancel = alert->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    QPushButton* enable = alert->addButton(QStringLiteral("Enable Enrichment"), QMessageBox::AcceptRole);
    cancel->setObjectName(QStringLiteral("CancelButton"));
    enable->setObjectName(QStringLiteral("EnableEnrichmentButton"));
    // Cancel is both the default and the escape button, so pressing Enter or Esc declines.
    alert->setDefaultButton(cancel);
    alert->setEscapeButton(cancel);
    connect(alert, &QMessageBox::buttonClicked, this, [enable](QAbstractButton* button) {
        // Only the Enable button writes true. That settings change then runs redraw, which checks
        // the box.
        if (button == enable) Defaults::standard().set(kEnabledKey, true);
    });
    // Clearing the reference on finished lets the next click open a new confirmation.
    connect(alert, &QMessageBox::finished, this, [this] { m_enableWarning.clear(); });
    m_enableWarning = alert;
    alert->open();
}

void EnrichmentPreferencesView::refreshProviderConnections() {
    // Each lookup takes a new number, and an answer whose number is no longer the latest is
    // dropped, so a slower, older lookup cannot overwrite a newer one.
    const quint64 lookup = ++m_lookup;
    // Whether the keys are stored, asked without a dialog of the keyring.
    CredentialStore::shared().requestPresence(
        {APICredentialProvider::gemini, APICredentialProvider::openAI},
        [self = QPointer(this), lookup](const CredentialStore::Presences& presences) {
            if (!self || lookup != self->m_lookup) return;
            // Any presence other than stored counts as not connected.
            self->m_geminiConnected = presences.at(APICredentialProvider::gemini) == SecretStore::Presence::stored;
            self->m_openAIConnected = presences.at(APICredentialProvider::openAI) == SecretStore::Presence::stored;
            self->redraw();
            // The signal is emitted after redraw, so listeners see widgets that are already
            // updated.
            emit self->providerConnectionsRefreshed();
        });
}

void EnrichmentPreferencesView::openEnrichmentResultsInLog() {
    NotificationCenter::defaultCenter().post(QStringLiteral("OpenLogPreferences"));
}

void EnrichmentPreferencesView::chooseProvider(int index) {
    // The combo row index is stored directly as the provider value, relying on the fixed row order
    // set up in build.
    Defaults::standard().set(kProviderKey, qint64(index));
}

void EnrichmentPreferencesView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Every show rechecks the keys, so a key added on another page is picked up when the user
    // returns.
    refreshProviderConnections();
}
