#pragma once

#include <QList>
#include <QString>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QSpinBox;
class QToolButton;

// The nine decoding settings of local Whisper in one collapsible block (closed when made),
// with a nested, closed group for the three decoder thresholds and a reset button in its
// header. Each control is bound to its settings key; filling never writes a setting, and
// sliders store whole steps from their lower bound.
class LocalWhisperAdvancedSettingsView : public QWidget {
    Q_OBJECT
public:
    // One slider of the block: its key, range, step and value format.
    struct SliderSpec {
        QString key;
        double lower;
        double upper;
        double step;
        double defaultValue;
        QString format;  // printf style, as shown beside the title
    };
    static const QList<SliderSpec>& sliderSpecs();
    // The stored value as a slider position: whole steps from the lower bound, clamped.
    static int position(const SliderSpec& spec, double value);
    // The value of a slider position, rounded to the step's precision.
    static double valueAt(const SliderSpec& spec, int position);

    // (code, name) rows of the language picker after "Detect Automatically": the engine's
    // languages sorted by name, case-insensitively in the current locale.
    static QList<QPair<QString, QString>> sortedLanguageRows(const QStringList& codes);

    explicit LocalWhisperAdvancedSettingsView(QWidget* parent = nullptr);

    static void resetToDefaults();

    bool isExpanded() const;
    void setExpanded(bool expanded);
    bool showsDecoderThresholds() const;
    void setShowsDecoderThresholds(bool shown);

    QComboBox* languagePicker() const { return m_language; }
    QSlider* slider(const QString& key) const;
    QLabel* valueLabel(const QString& key) const;
    QSpinBox* retries() const { return m_retries; }
    QLabel* retriesTitle() const { return m_retriesTitle; }
    QCheckBox* chunking() const { return m_chunking; }
    QPushButton* resetButton() const { return m_reset; }

private:
    struct BoundSlider {
        SliderSpec spec;
        QSlider* slider;
        QLabel* value;
    };
    QWidget* sliderGroup(const SliderSpec& spec, const QString& title, const QString& caption, QWidget* parent);
    void redraw();

    QToolButton* m_disclosure;
    QWidget* m_content;
    QToolButton* m_thresholdsDisclosure;
    QWidget* m_thresholds;
    QComboBox* m_language;
    QSpinBox* m_retries;
    QLabel* m_retriesTitle;
    QCheckBox* m_chunking;
    QPushButton* m_reset;
    QList<BoundSlider> m_sliders;
};
