#pragma once

#include <QWidget>

class PreferencesView;
class QCheckBox;
class QLabel;
class QPushButton;

// "Storage & Privacy" of the Cost & History page: the export setting, the exported text
// and recoverable audio folders, the deletion of recoverable audio and the last notice.
class StoragePrivacySection : public QWidget {
    Q_OBJECT
public:
    explicit StoragePrivacySection(PreferencesView& view, QWidget* parent = nullptr);

    QCheckBox* exportToggle() const { return m_export; }
    QLabel* explanationLabel() const { return m_explanation; }
    QLabel* recoverableLabel() const { return m_recoverable; }
    QPushButton* deleteButton() const { return m_delete; }
    QLabel* noticeLabel() const { return m_notice; }

private:
    void redraw();

    PreferencesView& m_view;
    QCheckBox* m_export;
    QLabel* m_explanation;
    QLabel* m_recoverable;
    QPushButton* m_delete;
    QLabel* m_notice;
};

// "Total Usage Statistics": recordings kept, running totals and this run's cost.
class UsageStatisticsSection : public QWidget {
    Q_OBJECT
public:
    explicit UsageStatisticsSection(PreferencesView& view, QWidget* parent = nullptr);

    // The value label under a figure's title ("TOTAL RECORDINGS", ...).
    QLabel* value(const QString& title) const;

private:
    void redraw();

    PreferencesView& m_view;
    QLabel* m_recordings;
    QLabel* m_cost;
    QLabel* m_session;
    QLabel* m_duration;
    QLabel* m_words;
};
