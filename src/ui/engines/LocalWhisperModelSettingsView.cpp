/*
 * Lets the user pick a local Whisper model, see its size and prepare it. Each radio row stores its
 * model ID in the settings on click, and the prepare button asks the client to prepare the stored
 * variant. The client's preparation signals and any change to the variant or to an installed flag
 * all call redraw. redraw rebuilds the checked row, texts, button title, Ready badge, progress row
 * and status from the stored variant, that variant's installed flag and the client's state, with
 * the group's signals blocked.
 */
#include "ui/engines/LocalWhisperModelSettingsView.h"

#include "engines/local/LocalWhisperClient.h"
#include "engines/local/LocalWhisperModelOption.h"
#include "platform/Defaults.h"
#include "platform/PlatformTexts.h"
#include "ui/controls/BoundControls.h"
#include "ui/controls/LongNameLabel.h"
#include "ui/controls/PreferencesStyle.h"
#include "ui/controls/SymbolIcon.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

using PlatformTexts::onThisSystem;

using PreferencesStyle::NamedColor;
using PreferencesStyle::ToneLabel;

namespace {
const QString kVariantKey = QString::fromLatin1(LocalWhisperModelOption::kVariantKey);
}

// The client is held through a QPointer, so if the client is destroyed, the prepare button does
// nothing and redraw treats it as not preparing and having no message.
LocalWhisperModelSettingsView::LocalWhisperModelSettingsView(LocalWhisperClient& client, QWidget* parent)
    : QWidget(parent), m_client(&client), m_rows(new QButtonGroup(this)) {
    setObjectName(QStringLiteral("LocalWhisperModelSettingsView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(9);
    layout->addWidget(PreferencesStyle::sectionTitle(QStringLiteral("Local Whisper Model"), this));

    auto* rows = new QWidget(this);
    rows->setAccessibleName(QStringLiteral("Whisper model"));
    auto* rowsLayout = new QVBoxLayout(rows);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(4);
    // One row per table entry, tagged with its ID in the "modelID" property; row() and redraw
    // match rows by this property.
    for (const LocalWhisperModelOption& option : LocalWhisperModelOption::all()) {
        auto* radio = new QRadioButton(option.title + QStringLiteral(" — ") + option.downloadSize, rows);
        radio->setAccessibleName(radio->text());
        radio->setProperty("modelID", option.id);
        m_rows->addButton(radio);
        rowsLayout->addWidget(radio);
    }
    layout->addWidget(rows);

    m_detail = PreferencesStyle::caption(QString(), this);
    m_detail->setObjectName(QStringLiteral("modelDetail"));
    layout->addWidget(m_detail);
    auto* storageRow = new QHBoxLayout;
    storageRow->setSpacing(5);
    storageRow->addWidget(new SymbolView(QStringLiteral("internaldrive"), NamedColor::Secondary, 13, this), 0, Qt::AlignTop);
    m_storage = PreferencesStyle::caption(QString(), this);
    m_storage->setObjectName(QStringLiteral("storageNote"));
    m_storage->setProperty(SymbolIcon::kSymbolProperty, QStringLiteral("internaldrive"));
    storageRow->addWidget(m_storage, 1);
    layout->addLayout(storageRow);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(9);
    m_prepare = new QPushButton(this);
    m_prepare->setObjectName(QStringLiteral("prepareModel"));
    // setDefault gives the button its prominent look, and autoDefault false keeps it from becoming
    // the default for Enter when it has focus.
    m_prepare->setDefault(true);  // the prominent button of the block
    m_prepare->setAutoDefault(false);
    actions->addWidget(m_prepare);
    m_ready = new QWidget(this);
    m_ready->setObjectName(QStringLiteral("modelReady"));
    auto* readyLayout = new QHBoxLayout(m_ready);
    readyLayout->setContentsMargins(0, 0, 0, 0);
    readyLayout->setSpacing(4);
    readyLayout->addWidget(new SymbolView(QStringLiteral("checkmark.circle.fill"), NamedColor::Green, 13, m_ready));
    auto* readyText = new ToneLabel(QStringLiteral("Ready"), NamedColor::Green, m_ready);
    QFont semibold = PreferencesStyle::font(PreferencesStyle::FontRole::Caption);
    semibold.setWeight(QFont::DemiBold);
    readyText->setFont(semibold);
    readyText->setProperty(SymbolIcon::kSymbolProperty, QStringLiteral("checkmark.circle.fill"));
    readyLayout->addWidget(readyText);
    actions->addWidget(m_ready);
    actions->addStretch();
    layout->addLayout(actions);

    m_progressRow = new QWidget(this);
    auto* progressLayout = new QHBoxLayout(m_progressRow);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    m_progress = new QProgressBar(m_progressRow);
    // A 0–0 range makes the bar an indeterminate busy indicator, since no percentage is reported.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedWidth(60);
    m_progress->setAccessibleName(QStringLiteral("Preparing"));
    m_progressText = new QLabel(m_progressRow);
    m_progressText->setTextFormat(Qt::PlainText);
    m_progressText->setWordWrap(true);
    m_progressText->setFont(PreferencesStyle::font(PreferencesStyle::FontRole::Caption));
    progressLayout->addWidget(m_progress);
    progressLayout->addWidget(m_progressText, 1);
    layout->addWidget(m_progressRow);
    m_status = new LongNameLabel(QString(), NamedColor::Secondary, this);  // it may name the cache folder
    m_status->setObjectName(QStringLiteral("modelStatus"));
    m_status->setFont(PreferencesStyle::font(PreferencesStyle::FontRole::Caption));
    layout->addWidget(m_status);
    layout->addWidget(PreferencesStyle::caption(
        onThisSystem(u"The model is downloaded once. After preparation, recordings and transcripts stay on this Mac and there is no per-minute API charge."),
        this));

    // buttonClicked comes from user clicks, not from redraw's setChecked, so filling never writes
    // the variant.
    connect(m_rows, &QButtonGroup::buttonClicked, this, [](QAbstractButton* button) {
        Defaults::standard().set(kVariantKey, button->property("modelID").toString());
    });
    // Prepares the stored variant, which may name no row if the setting holds an unknown ID.
    connect(m_prepare, &QPushButton::clicked, this, [this] {
        if (m_client) m_client->prepareModel(selectedVariant());
    });
    connect(&client, &LocalWhisperClient::isPreparingChanged, this, &LocalWhisperModelSettingsView::redraw);
    connect(&client, &LocalWhisperClient::statusMessageChanged, this, &LocalWhisperModelSettingsView::redraw);
    connect(&client, &LocalWhisperClient::preparationFailedChanged, this, &LocalWhisperModelSettingsView::redraw);
    // The installed flag of whichever model is chosen may change too.
    connect(&Defaults::standard(), &Defaults::valueChanged, this, [this](const QString& key) {
        // Any model's installed flag triggers a redraw, which is simpler than tracking which flag
        // belongs to the current variant.
        if (key == kVariantKey || key.startsWith(QStringLiteral("WhisperModelInstalled."))) redraw();
    });
    redraw();
}

QString LocalWhisperModelSettingsView::selectedVariant() {
    // "base" is used when no variant has ever been stored.
    return Defaults::standard().string(kVariantKey).value_or(QStringLiteral("base"));
}

// Returns null when no row carries that ID.
QAbstractButton* LocalWhisperModelSettingsView::row(const QString& modelID) const {
    for (QAbstractButton* button : m_rows->buttons())
        if (button->property("modelID").toString() == modelID) return button;
    return nullptr;
}

QLabel* LocalWhisperModelSettingsView::detailLabel() const { return m_detail; }
QLabel* LocalWhisperModelSettingsView::storageLabel() const { return m_storage; }
QLabel* LocalWhisperModelSettingsView::statusLabel() const { return m_status; }

void LocalWhisperModelSettingsView::redraw() {
    const QString variant = selectedVariant();
    {
        const QSignalBlocker blocker(m_rows);
        // An exclusive group will not uncheck its checked button, so exclusivity is turned off
        // while the rows are set; this lets every row end up unchecked when the stored ID matches
        // none.
        m_rows->setExclusive(false);
        for (QAbstractButton* button : m_rows->buttons())
            button->setChecked(button->property("modelID").toString() == variant);
        m_rows->setExclusive(true);
    }
    const LocalWhisperModelOption option = LocalWhisperModelOption::named(variant);
    m_detail->setText(option.detail);
    m_storage->setText(option.downloadSize +
                       onThisSystem(u" download. macOS may use additional storage after optimizing the Core ML model for this Mac."));
    const bool installed = Defaults::standard().boolValue(LocalWhisperModelOption::installedKey(variant));
    const bool preparing = m_client && m_client->isPreparing();
    const QString title = installed ? QStringLiteral("Prepare Again") : QStringLiteral("Download & Prepare");
    // A single '&' would mark a mnemonic and vanish from "Download & Prepare", so it is doubled
    // for display. The accessible name keeps the plain title.
    m_prepare->setText(QString(title).replace(QLatin1Char('&'), QStringLiteral("&&")));  // no shortcut letter
    m_prepare->setAccessibleName(title);
    m_prepare->setEnabled(!preparing);
    // The Ready badge shows only for an installed model that is not being prepared again.
    m_ready->setVisible(installed && !preparing);

    const QString message = m_client ? m_client->statusMessage() : QString();
    m_progressRow->setVisible(preparing);
    // While preparing, the progress row shows the client's message, or a fixed text when that
    // message is empty.
    m_progressText->setText(message.isEmpty() ? QStringLiteral("Preparing Local Whisper…") : message);
    // The status line is hidden while the progress row carries the message, and hidden when there
    // is no message. It turns red when the client reports a failed preparation.
    m_status->setVisible(!preparing && !message.isEmpty());
    m_status->setText(message);
    m_status->setTone(m_client && m_client->preparationFailed() ? NamedColor::Red : NamedColor::Secondary);
}
