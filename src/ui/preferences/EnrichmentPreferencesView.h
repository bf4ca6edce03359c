#pragma once

#include <QPointer>
#include <QWidget>

#include "ui/controls/PreferencesStyle.h"

class QCheckBox;
class QComboBox;
class QLabel;
#include <QMessageBox>
class QPushButton;
class IconTextLabel;
class Defaults;

// The AI Enrichment page: the automatic switch (on only through a confirmation), the
// sections, the provider, whether the keys allow enrichment, and what it costs and sends.
// The settings are read from the standard store and redrawn on its changes; the keyring
// is asked off the GUI thread when the page appears and on "CredentialsDidChange".
class EnrichmentPreferencesView : public QWidget {
    Q_OBJECT
public:
    explicit EnrichmentPreferencesView(QWidget* parent = nullptr);

    // The values every redraw derives from the settings and the key flags.
    struct Inputs {
        qint64 provider = 0;  // "EnrichmentProvider" as stored
        qint64 engine = 1;    // "TranscriptionEngine"
        bool geminiConnected = false;
        bool openAIConnected = false;
    };
    static bool isEnrichmentAvailable(const Inputs& in);
    static QString selectedEngineName(qint64 engine);
    static QString enrichmentProviderDescription(const Inputs& in);
    static QString priceEstimate(qint64 provider);
    static QString enrichmentReadinessText(const Inputs& in);
    static QString enrichmentChargeNote(const Inputs& in);
    static QString enableWarningMessage(qint64 provider);
    // Red when the transcription itself is free (engines 1 and 4), orange otherwise.
    static PreferencesStyle::NamedColor chargeNoteTone(qint64 engine);

    Inputs inputs() const;
    // The main switch's setter: on asks for confirmation, off writes false at once.
    void setEnrichmentEnabled(bool enabled);
    // Reads both keys off the GUI thread; the page redraws when the answer arrives.
    void refreshProviderConnections();
    void openEnrichmentResultsInLog();
    // The confirmation alert while it is shown.
    QMessageBox* enableWarning() const { return m_enableWarning; }

signals:
    // After each redraw that follows a key lookup (for tests).
    void providerConnectionsRefreshed();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void redraw();
    void chooseProvider(int index);

    bool m_geminiConnected = false;
    bool m_openAIConnected = false;
    quint64 m_lookup = 0;  // the newest key lookup; older answers are dropped

    QCheckBox* m_enabledToggle = nullptr;
    QWidget* m_sectionToggles = nullptr;
    QComboBox* m_providerPicker = nullptr;
    IconTextLabel* m_readiness = nullptr;
    QPushButton* m_openProviders = nullptr;
    QWidget* m_chargePanel = nullptr;
    IconTextLabel* m_chargeNote = nullptr;
    QPointer<QMessageBox> m_enableWarning;
};
