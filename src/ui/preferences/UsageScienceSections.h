#pragma once

#include <QWidget>

class PreferencesView;
class QGridLayout;
class QLabel;
class QVBoxLayout;

// "Provider Pricing & This Month": the six providers' prices with this month's and
// all-time usage. The month is chosen afresh at every redraw, so it rolls over at the
// first refresh of a new month.
class ProviderPricingSection : public QWidget {
    Q_OBJECT
public:
    explicit ProviderPricingSection(PreferencesView& view, QWidget* parent = nullptr);
    void redraw();

    QLabel* estimateLabel() const { return m_estimate; }
    // Whether the estimate sits under the title (the one-line header did not fit).
    bool estimateIsBelowTitle() const { return m_estimateBelow; }
    QList<QLabel*> monthLabels() const { return m_month; }
    QList<QLabel*> allTimeLabels() const { return m_allTime; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeEstimate();

    QGridLayout* m_header;
    QLabel* m_title;
    QLabel* m_estimate;
    bool m_estimateBelow = false;
    QList<QLabel*> m_month;
    QList<QLabel*> m_allTime;
};

// "Dictation Length Science": per engine name, the longest measured dictation, how many
// were measured and how many carried a completeness warning.
class DictationLengthSection : public QWidget {
    Q_OBJECT
public:
    explicit DictationLengthSection(PreferencesView& view, QWidget* parent = nullptr);
    void redraw();

    // One row widget per engine name, in the shown order.
    QList<QWidget*> rows() const { return m_rows; }
    QLabel* emptyLabel() const { return m_empty; }

private:
    PreferencesView& m_view;
    QLabel* m_empty;
    QVBoxLayout* m_rowStack;
    QList<QWidget*> m_rows;
};
