#pragma once

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

class PreferencesView;
class QVBoxLayout;

// The page stack shared by the General page (0), the Providers page (9) and any page id
// without a page of its own. Which sections it shows is decided anew from the selected
// page and engine; it is rebuilt by difference, so a section that stays (the OpenAI key
// between the two OpenAI engines) keeps its widgets and their state, and a section that
// goes is destroyed with everything it holds.
class GeneralProvidersPage : public QWidget {
    Q_OBJECT
public:
    explicit GeneralProvidersPage(PreferencesView& view, QWidget* parent = nullptr);

    // The section names for a page and an engine, in page order.
    static QStringList sectionsFor(int pageID, qint64 engineID);
    // Whether a divider follows the section.
    static bool hasDividerAfter(const QString& section);

    QStringList shownSections() const;
    QWidget* section(const QString& name) const;
    int dividerCount() const;

    // Builds the sections for the current page and engine, keeping those that stay.
    void rebuild();

private:
    QWidget* makeSection(const QString& name);
    // Shows and lays out changed sections at once when the page is on screen.
    void settleLayout();

    struct Entry {
        QString name;
        QPointer<QWidget> section;
        QPointer<QWidget> divider;
    };
    PreferencesView& m_view;
    QVBoxLayout* m_layout;
    QList<Entry> m_entries;
};
