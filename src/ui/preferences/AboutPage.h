#pragma once

#include <QWidget>

class QLabel;
class SymbolView;

// The About page: the application's icon, name, version and build, a short description,
// the newsletter box, the maker's links, the update check and the credits. Name, version,
// icon and year are read again each time the page is shown.
class AboutPage : public QWidget {
    Q_OBJECT
public:
    explicit AboutPage(QWidget* parent = nullptr);

    // The rights notice for a year, the year written without grouping ("© 2026 …").
    static QString rightsNotice(int year);
    static QString creditsLine();

    void refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* m_icon = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_version = nullptr;
    QLabel* m_rights = nullptr;
};
